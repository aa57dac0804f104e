// How long the user has not touched keyboard or mouse, for the automatic
// away status. Thread-safe.
#pragma once

#include <cstdint>

// Milliseconds since the session's last keyboard or mouse input, read from
// the X11 screen-saver extension; -1 when the system cannot tell (no
// display, no extension, or a failed query), which changes no presence.
int32_t GetIdleMilliseconds();

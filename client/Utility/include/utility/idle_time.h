// How long the user has not touched keyboard or mouse, for the automatic
// away status. Thread-safe.
#pragma once

#include <cstdint>

// Milliseconds since the session's last keyboard or mouse input, read from
// the X11 screen-saver extension; 0 where there is no display or the
// extension is missing (the user then never counts as idle).
int32_t GetIdleMilliseconds();

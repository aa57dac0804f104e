// The client's log handle. It is open from sign-in to sign-out; lines
// written outside that time go out through the empty handle (0). Whoever
// opens and closes the client log sets it here. Thread-safe.
#pragma once

#include "platform/log.h"

platform::LogHandle ClientLog();
void SetClientLog(platform::LogHandle handle);

// A line of text at level 1 in the client log, naming the file and line it
// was written from.
#define OVIK_CLIENT_LOG(text) ::platform::Write_LogW(ClientLog(), 1, 1, __FILE__, __LINE__, L"%ls", text)

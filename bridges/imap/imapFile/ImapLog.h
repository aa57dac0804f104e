// The checker's module log: one log file ("IMap" in the log folder) shared
// by every session of the process, open while at least one session lives.
// Thread-safe.
#pragma once

#include "platform/log.h"

namespace vortel {

// A session that is created takes a reference; the last one released closes
// the log.
void AcquireImapLog();
void ReleaseImapLog();
// 0 while no session holds the log: lines are then dropped.
platform::LogHandle ImapLogHandle();

} // namespace vortel

// Every line names the part of the checker that wrote it (session or socket).
#define VORTEL_LOG(file, level, kind, ...)                                              \
    do {                                                                                \
        if (::platform::LogHandle handle_ = ::vortel::ImapLogHandle())                    \
            ::platform::Write_LogA(handle_, (level), (kind), (file), __LINE__, __VA_ARGS__); \
    } while (0)

// Windows names them "imapFile\CImapSession" and "imapFile\CImapTcp"; source
// paths here use "/". The log file is the log folder + "IMap" (Windows
// appends "\IMap").
#define VORTEL_SESSION_FILE "imapFile/CImapSession"
#define VORTEL_TCP_FILE "imapFile/CImapTcp"

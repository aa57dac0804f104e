// The utility layer's log: one file per log handle in the log folder, one
// line per call with time, level, kind, source file and line. Thread-safe.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {

// 0 means "no log open"; writes through it go to standard error when the
// global level lets them through, so nothing is lost before a log exists.
using LogHandle = int;

enum LogLevel { LOG_ERROR = 1, LOG_TRACE = 2, LOG_DEBUG = 3 };
enum LogKind { LOG_INFO = 0, LOG_FAIL = 1 };

// Opens (appending) "<path>.log"; the file rolls over to "<path>.1.log" when
// it passes a few MiB. Returns 0 when the file cannot be opened.
LogHandle CreateLogW(const std::wstring& path);
LogHandle CreateLogA(const std::string& path);
void CloseLog(LogHandle handle);

// Lines whose level is above this are dropped; 1 keeps only errors.
void SetLevel(int level);
int GetLevel();

// printf-style formats. On Linux a wide format names wide arguments with %ls
// and narrow ones with %s.
void Write_LogW(LogHandle handle, int level, int kind, const char* file, int line, const wchar_t* format, ...);
void Write_LogA(LogHandle handle, int level, int kind, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// The file a handle writes to (empty for 0 or an unknown handle); for tests.
std::string LogFilePath(LogHandle handle);

// Opens a log file that only its user may read, for appending (or emptied
// first with `truncate`): a new file is created 0600 and an existing one is
// made 0600, whatever the umask. Every log writer opens its files through
// this, rolled-over and trimmed files included. nullptr when it cannot.
std::FILE* OpenPrivateLogFile(const std::string& path, bool truncate = false);

} // namespace platform

// The failed pointer check every caller logs the same way.
#define OVIK_LOG_PV(handle) ::platform::Write_LogW((handle), 1, 1, __FILE__, __LINE__, L"p = v")

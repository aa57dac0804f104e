// The service's log file (servicelog.txt beside the program): each line is
// formatted, appended and the file closed again, with no time stamp. The
// writers take no lock; O_APPEND keeps each write whole. Thread-safe.
#pragma once

#include <string>

namespace ovikservice {

// Set once at start, before anything is logged; empty drops every line.
void SetServiceLogPath(const std::string& path);
std::string ServiceLogPath();

// Narrow format: at most 500 bytes of formatted text.
void LogA(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Wide format (%ls for wide arguments): at most 255 characters, written as UTF-8.
void LogW(const wchar_t* format, ...);

} // namespace ovikservice

// The relay's own log file, Brisel.txt beside the host program: one line per
// call, prefixed with the local time, cut to its last 4 MiB at start. While
// the relay runs, a file that would grow past 4 MiB becomes the previous file
// (Brisel.1.txt, replacing an older one) and a fresh file is started. The
// files are the user's only (0600). Every line is written, whole; the lines
// of one thread in the order it logged them. A line is formatted by the
// thread that logs it and stamped with that moment; one writer thread
// writes the lines to the file in blocks, so no relay thread waits on the
// disk. Lines of different threads keep the order they were handed over
// in, which for a thread that gathers lines over a run of packets is not
// always the order of the calls.
// Passwords never reach it: callers pass protocol text through RedactSecrets.
// Thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

void OpenRelayLog(const std::string& path);
// Writes out every line logged so far and closes the file.
void CloseRelayLog();
std::string RelayLogPath();

// printf-style, narrow UTF-8; the message part is cut to 500 characters.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same for a line already in parts, joined as written (no formatting,
// no cut beyond the 500 characters).
void LogText(std::initializer_list<std::string_view> parts);

// Logs protocol text: the line is head + packet + tail, with the packet's
// secrets redacted. The head may come in parts, joined as written.
void LogPacket(std::initializer_list<std::string_view> head, std::string_view packet, std::string_view tail);

// One line per packet, all with the same head and tail, queued together.
void LogPackets(std::initializer_list<std::string_view> head, const std::vector<std::string_view>& packets,
                std::string_view tail);

// While one lives on a thread, the lines that thread logs gather in it and
// reach the writer together: on Commit, when it holds a few hundred, and
// when it goes. A thread that logs several lines per packet then takes the
// writer's lock once per run of packets instead of once per line. A second
// one on the same thread adds nothing (the first keeps gathering). Around
// anything that may wait long, Pause (which commits) and Resume, so the
// lines logged meanwhile are not held back. One thread.
struct LineBatch;
class LogDeferral {
public:
    LogDeferral();
    ~LogDeferral();
    LogDeferral(const LogDeferral&) = delete;
    LogDeferral& operator=(const LogDeferral&) = delete;

    void Commit();
    void Pause();
    void Resume();

private:
    LineBatch* m_lines; // null when another deferral on this thread gathers
};

// The previous file of a log that rolled over: "Brisel.txt" -> "Brisel.1.txt".
std::string PreviousLogPath(const std::string& path);

// Cuts a file larger than 4 MiB to its last 4 MiB through the side file
// path + ".ovik", which is made (empty) whenever the log is a regular file. 0 trimmed,
// 1 the side file cannot be made or written whole (the log is left as it
// was), 2 nothing done.
int TrimLogFile(const std::string& path);

// Replaces the contents of pwd, password and sso elements with "***", so a
// logged packet shows its shape but never a secret.
std::string RedactSecrets(std::string_view xml);
// The same for the part of a packet a log line can show: the first few
// kilobytes, with an element cut off at the end hidden whole.
std::string RedactForLog(std::string_view xml);

// The time prefix "%d-%02d-%02d:%02d-%02d-%02d".
std::string LogTimeStamp();

} // namespace brisel

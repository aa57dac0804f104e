// The history manager's own log: one line per call, no time stamps, in the
// GBK code page. At start the file is cut to its last 512 KiB, so it never
// grows without bound across runs.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// Any thread: Write takes the log's lock around formatting and writing.
class CLogFile {
public:
    static constexpr size_t kKeepBytes = 524288;
    static constexpr size_t kMaxLineChars = 1023;

    // A name without "/" lies in the log folder; a path is used as given.
    // Trims the file (see above); a file that cannot be opened is left alone.
    CLogFile(const std::wstring& name, int threshold);

    // Appends one line (cut to kMaxLineChars characters) when `level` is not
    // above the threshold; dropped when the file cannot be opened.
    void Write(int level, const wchar_t* format, ...);

    const std::wstring& Path() const { return m_path; }

private:
    void Trim();

    std::wstring m_path;
    int m_threshold;
    std::mutex m_lock;
};

// The program's log, "history.log" with threshold 6.
CLogFile& HistoryLog();

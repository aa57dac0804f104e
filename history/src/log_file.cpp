#include "history/log_file.h"

#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// GBK bytes of a line; a character GBK cannot hold becomes "?", so the rest
// of the line and its line end are still written.
std::string ToGbk(const std::wstring& text)
{
    std::string out;
    for (const wchar_t ch : text) {
        std::string bytes;
        if (platform::ConvertCharset(platform::W2UTF8(std::wstring_view(&ch, 1)), "UTF-8", "GBK", bytes))
            out += bytes;
        else
            out += '?';
    }
    return out;
}

} // namespace

CLogFile::CLogFile(const std::wstring& name, int threshold) : m_threshold(threshold)
{
    m_path = name.find(L'/') == std::wstring::npos ? platform::GetIMLogDir() + name : name;
    Trim();
}

void CLogFile::Trim()
{
    namespace fs = std::filesystem;
    const fs::path log(platform::W2UTF8(m_path));
    std::ifstream in(log, std::ios::binary);
    if (!in)
        return;
    std::error_code error;
    const uintmax_t size = fs::file_size(log, error);
    if (error || size < kKeepBytes)
        return;
    // Copy the tail to a side file, then move it over the log. The side
    // file is made only for a log that is cut, so no empty one is left
    // beside a short log; a copy that fails is removed and the log kept
    // whole, never replaced by a part of its tail.
    const fs::path side = log.string() + ".ovik";
    std::FILE* out = platform::OpenPrivateLogFile(side.string(), true);
    if (!out)
        return;
    in.seekg(static_cast<std::streamoff>(size - kKeepBytes));
    std::vector<char> block(32768);
    bool written = true;
    while (in && written) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const size_t count = static_cast<size_t>(in.gcount());
        written = std::fwrite(block.data(), 1, count, out) == count;
    }
    written = std::fclose(out) == 0 && written;
    in.close();
    if (!written) {
        fs::remove(side, error);
        return;
    }
    fs::rename(side, log, error);
    if (error)
        fs::remove(side, error);
}

void CLogFile::Write(int level, const wchar_t* format, ...)
{
    if (level > m_threshold)
        return;
    std::lock_guard guard(m_lock);
    wchar_t buffer[kMaxLineChars + 1];
    va_list args;
    va_start(args, format);
    const int written = std::vswprintf(buffer, kMaxLineChars + 1, format, args);
    va_end(args);
    // vswprintf fails on an over-long line; keep what fits, as a cut line.
    if (written < 0)
        buffer[kMaxLineChars] = L'\0';
    std::FILE* out = platform::OpenPrivateLogFile(platform::W2UTF8(m_path));
    if (!out)
        return;
    const std::string line = ToGbk(buffer) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
}

CLogFile& HistoryLog()
{
    static CLogFile log(L"history.log", 6);
    return log;
}

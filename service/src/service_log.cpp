#include "service/service_log.h"

#include "platform/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>

namespace ovikservice {
namespace {

std::mutex g_pathMutex; // guards the path only, never a write
std::string g_path;

void append(const char* text, size_t size)
{
    std::string path = ServiceLogPath();
    if (path.empty() || size == 0)
        return;
    // The log names accounts and folders: readable by the user only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t written = ::write(fd, text, size);
    ::close(fd);
}

} // namespace

void SetServiceLogPath(const std::string& path)
{
    std::lock_guard lock(g_pathMutex);
    g_path = path;
}

std::string ServiceLogPath()
{
    std::lock_guard lock(g_pathMutex);
    return g_path;
}

void LogA(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, 501, format, args);
    va_end(args);
    if (n < 0)
        return;
    // A text carries its own line break where it has one; one without is
    // followed on the same line by the next.
    append(buffer, std::min<size_t>(static_cast<size_t>(n), 500));
}

void LogW(const wchar_t* format, ...)
{
    // Cleared first: a format that fails before writing anything leaves
    // nothing to be read as text.
    wchar_t buffer[256] = {};
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, 256, format, args);
    va_end(args);
    // vswprintf reports -1 when the text was cut; keep what fits.
    buffer[255] = L'\0';
    size_t length = n < 0 ? std::wcslen(buffer) : static_cast<size_t>(n);
    // Wide text is written in UTF-8 like every other line of the log, not in
    // a local code page, so both writers' lines read alike.
    std::string text = platform::W2UTF8(std::wstring_view(buffer, length));
    if (text.size() > 510)
        text.resize(510);
    append(text.data(), text.size());
}

} // namespace ovikservice

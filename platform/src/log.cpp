/*
 * Writes formatted log lines to files that callers address by a handle. CreateLogA opens a file
 * and enters it in a registry; the two Write functions drop lines above the current level, format
 * the rest and pass it to emitLine, which adds time and source, flushes, and rolls the file over
 * once it has grown too big. The registry's mutex covers only the map and each file has its own
 * for writing, so a slow write to one log does not hold up the others. A line for a handle not in
 * the registry, 0 included, goes to stderr.
 */
#include "platform/log.h"

#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

constexpr long kRollOverBytes = 4L * 1024 * 1024;

struct LogFile {
    std::string path;
    // Guarded by the mutex below. Null once CloseLog has run or reopening after a roll-over
    // failed; path is not changed after CreateLogA has set it.
    std::FILE* file = nullptr;
    std::mutex mutex;
};

struct Registry {
    std::mutex mutex;
    // Shared, so a writer that found its log just before CloseLog erased it still holds a valid
    // object.
    std::map<LogHandle, std::shared_ptr<LogFile>> logs;
    LogHandle next = 1;
};

Registry& registry()
{
    // Never destroyed, so code that logs during static destruction still finds a working registry.
    static Registry* r = new Registry; // lives until the process ends
    return *r;
}

// The highest level still written: with the starting value 1, a line of level 2 is dropped.
std::atomic<int> g_level{1};

std::shared_ptr<LogFile> find(LogHandle handle)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.logs.find(handle);
    return it == r.logs.end() ? nullptr : it->second;
}

std::string timestamp()
{
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

const char* baseName(const char* file)
{
    if (!file)
        return "";
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

void emitLine(LogHandle handle, int level, int kind, const char* file, int line, const std::string& text)
{
    if (level > g_level.load(std::memory_order_relaxed))
        return;
    // The line is put together before the file's lock is taken, which keeps the lock short. Two
    // threads may therefore write in a slightly different order than their times say.
    std::string out = timestamp();
    char head[160];
    // A long file name is cut to fit head; the text is added separately and keeps its full length.
    std::snprintf(head, sizeof head, " [%d/%d] %s:%d ", level, kind, baseName(file), line);
    out += head;
    out += text;
    if (out.empty() || out.back() != '\n')
        out += '\n';

    auto log = find(handle);
    if (!log) {
        std::fwrite(out.data(), 1, out.size(), stderr);
        return;
    }
    std::lock_guard lock(log->mutex);
    // CloseLog may have run between find and the lock; the line is then dropped.
    if (!log->file)
        return;
    std::fwrite(out.data(), 1, out.size(), log->file);
    std::fflush(log->file);
    // The file is open for appending, so after the flush the position is its end and counts what
    // earlier runs wrote. The test follows the write, so a file may pass the limit by its last
    // line.
    if (std::ftell(log->file) > kRollOverBytes) {
        std::fclose(log->file);
        // Cuts the ".log" that CreateLogA added: "im.log" becomes "im.1.log". The rename replaces
        // an earlier file of that name, so one older file is kept per log.
        std::string older = log->path.substr(0, log->path.size() - 4) + ".1.log";
        std::rename(log->path.c_str(), older.c_str());
        log->file = OpenPrivateLogFile(log->path);
    }
}

std::string formatA(const char* format, va_list args)
{
    va_list copy;
    // Measuring uses up a va_list, so it works on a copy and leaves args for the real formatting
    // below.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return format;
    // One more byte than the text, for the NUL vsnprintf writes; the resize below takes it off
    // again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::wstring formatW(const wchar_t* format, va_list args)
{
    // vswprintf cannot report the needed size; grow until it fits.
    std::vector<wchar_t> buf(512);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), format, copy);
        va_end(copy);
        if (n >= 0)
            return std::wstring(buf.data(), static_cast<size_t>(n));
        // A negative result can also mean a character that cannot be converted, which no size
        // cures, so growth has to end. From 512 the buffer grows fourfold up to 2097152
        // characters; if that fails as well, the bare format is logged.
        if (buf.size() >= (1u << 20))
            return format;
        buf.resize(buf.size() * 4);
    }
}

} // namespace

LogHandle CreateLogA(const std::string& path)
{
    if (path.empty())
        return 0;
    auto log = std::make_shared<LogFile>();
    log->path = path + ".log";
    log->file = OpenPrivateLogFile(log->path);
    if (!log->file)
        return 0;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    LogHandle handle = r.next++;
    r.logs.emplace(handle, std::move(log));
    return handle;
}

LogHandle CreateLogW(const std::wstring& path) { return CreateLogA(W2UTF8(path)); }

void CloseLog(LogHandle handle)
{
    std::shared_ptr<LogFile> log;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.logs.find(handle);
        if (it == r.logs.end())
            return;
        log = it->second;
        r.logs.erase(it);
    }
    // Waits for a writer in the middle of a line. The registry's lock is already released, so
    // other logs carry on meanwhile.
    std::lock_guard lock(log->mutex);
    if (log->file)
        std::fclose(log->file);
    // Tells a writer that still holds this log that the file is gone.
    log->file = nullptr;
}

void SetLevel(int level) { g_level.store(level); }
int GetLevel() { return g_level.load(); }

void Write_LogW(LogHandle handle, int level, int kind, const char* file, int line, const wchar_t* format, ...)
{
    // Tested before formatting, so a line that is not wanted costs little; emitLine tests again.
    if (level > g_level.load(std::memory_order_relaxed) || !format)
        return;
    va_list args;
    va_start(args, format);
    std::wstring text = formatW(format, args);
    va_end(args);
    emitLine(handle, level, kind, file, line, W2UTF8(text));
}

void Write_LogA(LogHandle handle, int level, int kind, const char* file, int line, const char* format, ...)
{
    if (level > g_level.load(std::memory_order_relaxed) || !format)
        return;
    va_list args;
    va_start(args, format);
    std::string text = formatA(format, args);
    va_end(args);
    emitLine(handle, level, kind, file, line, text);
}

std::FILE* OpenPrivateLogFile(const std::string& path, bool truncate)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    // An older file may have been made with a wider mode. (Only its owner
    // can change that; a file of someone else's is theirs to read anyway.)
    struct stat st {};
    // The 0600 given to open counts only for a file it creates. Anything but a regular file, such
    // as a device, keeps its mode.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    std::FILE* file = ::fdopen(fd, truncate ? "w" : "a");
    // On success the stream owns the descriptor and fclose closes it; only after a failure is it
    // still ours to close.
    if (!file)
        ::close(fd);
    return file;
}

std::string LogFilePath(LogHandle handle)
{
    auto log = find(handle);
    return log ? log->path : std::string();
}

} // namespace platform

#include "relay_log.h"

#include "platform/process.h"
#include "platform/text.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>
#include <cctype>
#include <string>
#include <vector>

namespace brisel {
namespace {

constexpr long kKeepBytes = 4L * 1024 * 1024;
constexpr size_t kMaxMessageChars = 500;

// Lines are formatted by the caller and written by one writer thread, so a
// relaying thread never waits for the disk; the writer flushes after every
// batch, so other processes see each line within moments.
// Byte length of the first `maxChars` code points of UTF-8 text.
size_t utf8Prefix(const char* text, size_t length, size_t maxChars)
{
    size_t chars = 0;
    for (size_t i = 0; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars)
                return i;
            ++chars;
        }
    }
    return length;
}

struct LogEntry {
    std::string head;   // text before the packet (already formatted)
    std::string packet; // protocol text, redacted when written; may be empty
    std::string tail;
};

// Stamp, then head + redacted packet + tail, cut to 500 characters.
void appendLine(std::string& out, const LogEntry& entry)
{
    std::string text = entry.head;
    if (!entry.packet.empty())
        text += RedactForLog(entry.packet);
    text += entry.tail;
    out += LogTimeStamp();
    out += ' ';
    out.append(text, 0, utf8Prefix(text.data(), text.size(), kMaxMessageChars));
}

// Lines waiting for the writer; a producer that finds this many waits for
// the writer, so a flood of packets cannot grow memory without bound.
constexpr size_t kMaxPendingLines = 4096;

struct LogWriter {
    std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable space;
    std::vector<LogEntry> pending;
    std::string path;
    std::FILE* file = nullptr;
    bool stop = false;
    std::thread thread;

    void run()
    {
        std::vector<LogEntry> batch;
        std::string text;
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [this] { return stop || !pending.empty(); });
            batch.swap(pending);
            space.notify_all();
            std::FILE* out = file;
            bool stopping = stop;
            lock.unlock();
            text.clear();
            for (const LogEntry& entry : batch)
                appendLine(text, entry);
            if (out && !text.empty()) {
                std::fwrite(text.data(), 1, text.size(), out);
                std::fflush(out);
            }
            batch.clear();
            lock.lock();
            if (stopping && pending.empty())
                return;
        }
    }

    ~LogWriter() { close(); }

    void close()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        cv.notify_all();
        space.notify_all();
        if (thread.joinable())
            thread.join();
        if (file)
            std::fclose(file);
        file = nullptr;
    }
};

std::mutex g_logMutex; // guards g_writer's replacement
std::unique_ptr<LogWriter> g_writer;


} // namespace

std::string LogTimeStamp()
{
    // The text changes once a second; make it once a second.
    thread_local std::time_t cachedAt = -1;
    thread_local std::string cached;
    std::time_t now = std::time(nullptr);
    if (now != cachedAt) {
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d-%02d-%02d:%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
        cached = buf;
        cachedAt = now;
    }
    return cached;
}

int TrimLogFile(const std::string& path)
{
    std::FILE* log = std::fopen(path.c_str(), "rb");
    if (!log)
        return 2;
    std::string sidePath = path + ".ovik";
    std::fseek(log, 0, SEEK_END);
    long size = std::ftell(log);
    if (size <= kKeepBytes - 1) {
        std::fclose(log);
        return 2;
    }
    std::FILE* side = std::fopen(sidePath.c_str(), "wb");
    if (!side) {
        std::fclose(log);
        return 1;
    }
    std::fseek(log, size - kKeepBytes, SEEK_SET);
    std::vector<char> block(32768);
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), log)) > 0)
        std::fwrite(block.data(), 1, n, side);
    std::fclose(log);
    std::fclose(side);
    std::remove(path.c_str());
    std::rename(sidePath.c_str(), path.c_str());
    return 0;
}

void OpenRelayLog(const std::string& path)
{
    std::lock_guard lock(g_logMutex);
    if (g_writer)
        g_writer->close();
    auto writer = std::make_unique<LogWriter>();
    writer->path = path.empty() ? corvan::CurrentExecutableDir() + "Brisel.txt" : path;
    TrimLogFile(writer->path);
    writer->file = std::fopen(writer->path.c_str(), "a");
    LogWriter* raw = writer.get();
    writer->thread = std::thread([raw] { raw->run(); });
    g_writer = std::move(writer);
}

void CloseRelayLog()
{
    std::lock_guard lock(g_logMutex);
    if (g_writer)
        g_writer->close();
}

std::string RelayLogPath()
{
    std::lock_guard lock(g_logMutex);
    return g_writer ? g_writer->path : std::string();
}

namespace {

void push(LogEntry&& entry)
{
    std::lock_guard lock(g_logMutex);
    if (!g_writer)
        return;
    bool wasEmpty;
    {
        std::unique_lock writerLock(g_writer->mutex);
        g_writer->space.wait(writerLock, [] { return g_writer->stop || g_writer->pending.size() < kMaxPendingLines; });
        if (g_writer->stop)
            return;
        wasEmpty = g_writer->pending.empty();
        g_writer->pending.push_back(std::move(entry));
    }
    // The writer sleeps only on an empty queue: wake it only then.
    if (wasEmpty)
        g_writer->cv.notify_one();
}

} // namespace

void WriteLog(const char* format, ...)
{
    char buf[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t length = std::min(static_cast<size_t>(n), sizeof buf - 1);
    push(LogEntry{std::string(buf, length), {}, {}});
}

void LogPacket(std::string head, std::string_view packet, const char* tail)
{
    // A line shows at most 500 characters: the rest of the packet is not copied.
    packet = packet.substr(0, utf8Prefix(packet.data(), packet.size(), kMaxMessageChars));
    push(LogEntry{std::move(head), std::string(packet), tail ? tail : ""});
}

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` at `pos` starts with `word` (ASCII, any letter case).
bool startsWithNoCase(std::string_view text, size_t pos, std::string_view word)
{
    if (pos + word.size() > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (asciiLower(text[pos + i]) != word[i])
            return false;
    }
    return true;
}

// The secret tag whose start tag begins at `lt` ('<'), or empty.
std::string_view secretTagAt(std::string_view text, size_t lt)
{
    for (std::string_view tag : {std::string_view("password"), std::string_view("pwd"), std::string_view("sso")}) {
        if (!startsWithNoCase(text, lt + 1, tag))
            continue;
        size_t after = lt + 1 + tag.size();
        char next = after < text.size() ? text[after] : '>';
        if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n')
            return tag;
    }
    return {};
}

} // namespace

std::string RedactSecrets(std::string_view xml)
{
    std::string out;
    out.reserve(xml.size());
    size_t pos = 0;
    while (pos < xml.size()) {
        size_t lt = xml.find('<', pos);
        while (lt != std::string_view::npos && secretTagAt(xml, lt).empty())
            lt = xml.find('<', lt + 1);
        if (lt == std::string_view::npos) {
            out.append(xml.substr(pos));
            break;
        }
        std::string_view tag = secretTagAt(xml, lt);
        size_t headEnd = xml.find('>', lt);
        if (headEnd == std::string_view::npos) {
            out.append(xml.substr(pos, lt - pos));
            out.append("<").append(tag).append(">***");
            break;
        }
        out.append(xml.substr(pos, headEnd + 1 - pos));
        if (xml[headEnd - 1] == '/') { // <pwd/>: nothing inside
            pos = headEnd + 1;
            continue;
        }
        out.append("***");
        // The matching end tag, in any letter case.
        size_t close = headEnd;
        for (;;) {
            close = xml.find("</", close);
            if (close == std::string_view::npos || startsWithNoCase(xml, close + 2, tag))
                break;
            close += 2;
        }
        if (close == std::string_view::npos)
            break; // never closed: hide the rest
        pos = close;
    }
    return out;
}

std::string RedactForLog(std::string_view xml)
{
    // A line shows at most 500 characters of text.
    return RedactSecrets(xml.substr(0, utf8Prefix(xml.data(), xml.size(), kMaxMessageChars)));
}

} // namespace brisel

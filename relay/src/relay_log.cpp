#include "relay_log.h"

#include "platform/log.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisel {
namespace {

constexpr long kKeepBytes = 4L * 1024 * 1024;
constexpr size_t kMaxMessageChars = 500;

// Byte length of the first `maxChars` code points of UTF-8 text.
size_t utf8Prefix(const char* text, size_t length, size_t maxChars)
{
    // A code point takes at least one byte: short text needs no count.
    if (length <= maxChars)
        return length;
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

void appendRedacted(std::string& out, std::string_view xml);

// Appends the time prefix; the text changes once a second, so it is made
// once a second.
void appendTimeStamp(std::string& out)
{
    thread_local std::time_t cachedAt = -1;
    thread_local char cached[64];
    thread_local size_t cachedLength = 0;
    std::time_t now = std::time(nullptr);
    if (now != cachedAt) {
        std::tm tm{};
        localtime_r(&now, &tm);
        int n = std::snprintf(cached, sizeof cached, "%d-%02d-%02d:%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cachedLength = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof cached - 1);
        cachedAt = now;
    }
    out.append(cached, cachedLength);
}

} // namespace

// Lines waiting for the writer, kept as one run of bytes and one record per
// line, so logging a line allocates nothing once the buffers have grown: the
// writer swaps the filled buffers for its emptied ones.
struct LineRecord {
    uint32_t head;   // text before the packet (already formatted)
    uint32_t packet; // protocol text, redacted when written; may be empty
    uint32_t tail;
};

struct LineBatch {
    std::string bytes;
    std::vector<LineRecord> lines;
    size_t omitted = 0; // packet lines refused while this batch gathered

    void clear()
    {
        bytes.clear();
        lines.clear();
        omitted = 0;
    }
};

namespace {

// Stamp, then head + redacted packet + tail, cut to 500 characters.
void appendLines(std::string& out, const LineBatch& batch)
{
    const char* at = batch.bytes.data();
    for (const LineRecord& line : batch.lines) {
        appendTimeStamp(out);
        out += ' ';
        size_t start = out.size();
        out.append(at, line.head);
        at += line.head;
        if (line.packet)
            appendRedacted(out, std::string_view(at, line.packet));
        at += line.packet;
        out.append(at, line.tail);
        at += line.tail;
        size_t length = out.size() - start;
        if (length > kMaxMessageChars)
            out.resize(start + utf8Prefix(out.data() + start, length, kMaxMessageChars));
    }
}

// Lines waiting for the writer; a producer that finds this many waits for
// the writer, so a flood of packets cannot grow memory without bound.
constexpr size_t kMaxPendingLines = 4096;
// A writer woken by a line lets more gather for a moment before it writes,
// so a steady stream costs one wake-up per batch rather than one per line.
constexpr size_t kBatchLines = 512;
constexpr auto kGatherTime = std::chrono::milliseconds(2);
// Buffers that grew beyond this for a burst of long lines are given back.
constexpr size_t kKeepBufferBytes = 1024 * 1024;
// Lines that show packets, at most this many each second; the rest are
// counted, and a line gives their number about once a second. A flood of
// packets then neither makes the writer the relay's bottleneck nor rolls
// the earlier lines (the logins, the errors) out of both files within
// moments. Other lines are always written.
constexpr size_t kPacketLinesPerSecond = 500;
constexpr auto kOmittedReportEvery = std::chrono::seconds(1);

// The monotonic second, read from the clock's coarse form: asked for every
// packet line, it must cost next to nothing, and a second's budget needs no
// finer time.
int64_t coarseSecond()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec);
}

// Lines are formatted by the caller and written by one writer thread, so a
// relaying thread never waits for the disk; the writer flushes after every
// batch, so other processes see each line within moments.
// One writer for the process, reopened by OpenRelayLog; every member but
// `thread` is guarded by `mutex`.
struct LogWriter {
    enum class State { Writing, Idle, Gathering };

    std::mutex mutex;
    std::condition_variable cv;    // the writer waits for lines
    std::condition_variable space; // producers wait for room
    LineBatch pending;
    State state = State::Writing;
    bool open = false; // lines are accepted
    bool stop = false;
    std::string path;
    std::FILE* file = nullptr;
    uint64_t size = 0; // bytes in `file`; the writer's own while it runs
    std::thread thread;

    // The packet-line budget, taken without the lock: the second it counts
    // (on `clock`, null: the system clock), the lines it let through, and
    // the lines refused since the last report of them.
    std::atomic<const platform::Clock*> clock{nullptr};
    std::atomic<int64_t> budgetSecond{std::numeric_limits<int64_t>::min()};
    std::atomic<size_t> budgetUsed{0};
    std::atomic<size_t> omitted{0};

    // How many of `count` packet lines may be written now; the others are
    // counted as omitted.
    size_t admitPacketLines(size_t count, LineBatch* deferred)
    {
        const platform::Clock* c = clock.load(std::memory_order_relaxed);
        const int64_t second = c ? c->nowMs() / 1000 : coarseSecond();
        int64_t counted = budgetSecond.load(std::memory_order_relaxed);
        // Spent for this second: refused with reads alone, and counted in
        // the thread's batch when it has one, so a flood does not make
        // every relaying thread write the same shared counters per line.
        if (second == counted && budgetUsed.load(std::memory_order_relaxed) >= kPacketLinesPerSecond) {
            if (deferred)
                deferred->omitted += count;
            else
                addOmitted(count);
            return 0;
        }
        if (second != counted && budgetSecond.compare_exchange_strong(counted, second))
            budgetUsed.store(0);
        const size_t used = budgetUsed.fetch_add(count);
        const size_t admitted = used >= kPacketLinesPerSecond ? 0 : std::min(count, kPacketLinesPerSecond - used);
        if (admitted < count)
            addOmitted(count - admitted);
        return admitted;
    }

    // Counts refused lines; the first since the last report wakes an idle
    // writer, which then reports them within about a second.
    void addOmitted(size_t count)
    {
        if (omitted.fetch_add(count) != 0)
            return;
        std::lock_guard lock(mutex);
        if (state == State::Idle) {
            state = State::Writing;
            cv.notify_one();
        }
    }

    void run()
    {
        LineBatch batch;
        std::string text;
        auto lastOmittedReport = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        for (;;) {
            if (pending.lines.empty() && !stop) {
                state = State::Idle;
                // Omitted lines are reported even when nothing else comes.
                if (omitted.load() == 0)
                    cv.wait(lock, [this] { return stop || !pending.lines.empty() || omitted.load() != 0; });
                else
                    cv.wait_for(lock, kOmittedReportEvery, [this] { return stop || !pending.lines.empty(); });
            }
            if (!stop && pending.lines.size() < kBatchLines) {
                state = State::Gathering;
                cv.wait_for(lock, kGatherTime, [this] { return stop || pending.lines.size() >= kBatchLines; });
            }
            state = State::Writing;
            std::swap(batch, pending);
            space.notify_all();
            std::FILE* out = file;
            bool stopping = stop;
            lock.unlock();
            text.clear();
            const auto now = std::chrono::steady_clock::now();
            if (omitted.load() != 0 && (stopping || now - lastOmittedReport >= kOmittedReportEvery)) {
                lastOmittedReport = now;
                char line[96];
                int n = std::snprintf(line, sizeof line, "报文日志过多，%zu行未记录\n", omitted.exchange(0));
                appendTimeStamp(text);
                text += ' ';
                text.append(line, static_cast<size_t>(std::max(n, 0)));
            }
            appendLines(text, batch);
            if (out && !text.empty()) {
                // Only the writer touches the file while it runs (close()
                // joins it first), so it may replace the file here.
                if (size > 0 && size + text.size() > static_cast<uint64_t>(kKeepBytes)) {
                    out = rollOver(out);
                    std::lock_guard relock(mutex);
                    file = out;
                }
                if (out) {
                    size += std::fwrite(text.data(), 1, text.size(), out);
                    std::fflush(out);
                }
            }
            batch.clear();
            if (batch.bytes.capacity() > kKeepBufferBytes)
                batch.bytes = std::string();
            if (text.capacity() > kKeepBufferBytes)
                text = std::string();
            lock.lock();
            if (stopping && pending.lines.empty())
                return;
        }
    }

    ~LogWriter() { close(); }

    // The file that was filling up becomes the previous one (replacing an
    // older previous file) and a fresh one is started, so the log never takes
    // more than twice the bytes the start-up trim keeps.
    std::FILE* rollOver(std::FILE* full)
    {
        std::fclose(full);
        std::rename(path.c_str(), PreviousLogPath(path).c_str());
        size = 0;
        return platform::OpenPrivateLogFile(path);
    }

    // Writes out what is pending, then joins the writer and closes the file.
    void close()
    {
        {
            std::lock_guard lock(mutex);
            open = false;
            stop = true;
        }
        cv.notify_all();
        space.notify_all();
        if (thread.joinable())
            thread.join();
        clock = nullptr; // the relay that owned it is gone
        std::lock_guard lock(mutex);
        if (file)
            std::fclose(file);
        file = nullptr;
        pending.clear();
    }

    // Adds one line per packet, each cut to what a line can show. A thread
    // that holds a LogDeferral gathers its lines there instead.
    // `packetLines`: lines that show packets, under the budget.
    void push(std::initializer_list<std::string_view> head, const std::string_view* packets, size_t count,
              std::string_view tail, bool packetLines);

    // Moves the lines of `batch` to the pending ones, waiting for room as
    // needed, and empties it.
    void submit(LineBatch& batch)
    {
        if (batch.omitted != 0)
            addOmitted(batch.omitted);
        bool wake = false;
        {
            std::unique_lock lock(mutex);
            const char* at = batch.bytes.data();
            size_t next = 0;
            while (next < batch.lines.size()) {
                if (pending.lines.size() >= kMaxPendingLines) {
                    if (wake) // the writer must run to make room
                        cv.notify_one();
                    wake = false;
                    space.wait(lock, [this] { return !open || pending.lines.size() < kMaxPendingLines; });
                }
                if (!open)
                    break;
                const size_t room = kMaxPendingLines - pending.lines.size();
                const size_t end = std::min(batch.lines.size(), next + room);
                size_t bytes = 0;
                for (size_t i = next; i < end; ++i) {
                    const LineRecord& line = batch.lines[i];
                    bytes += size_t{line.head} + line.packet + line.tail;
                }
                pending.bytes.append(at, bytes);
                pending.lines.insert(pending.lines.end(), batch.lines.begin() + static_cast<ptrdiff_t>(next),
                                     batch.lines.begin() + static_cast<ptrdiff_t>(end));
                at += bytes;
                next = end;
                // Wake a sleeping writer at once, a gathering one when its batch is full.
                if (state == State::Idle || (state == State::Gathering && pending.lines.size() >= kBatchLines)) {
                    state = State::Writing;
                    wake = true;
                }
            }
        }
        batch.clear();
        if (batch.bytes.capacity() > kKeepBufferBytes)
            batch.bytes = std::string();
        if (wake)
            cv.notify_one();
    }
};

// Appends one line per packet to `batch`, each packet cut to what a line
// can show.
void addLines(LineBatch& batch, std::initializer_list<std::string_view> head, const std::string_view* packets,
              size_t count, std::string_view tail)
{
    for (size_t i = 0; i < count; ++i) {
        std::string_view packet = packets[i];
        packet = packet.substr(0, utf8Prefix(packet.data(), packet.size(), kMaxMessageChars));
        size_t headLength = 0;
        for (std::string_view part : head) {
            batch.bytes.append(part);
            headLength += part.size();
        }
        batch.bytes.append(packet);
        batch.bytes.append(tail);
        batch.lines.push_back({static_cast<uint32_t>(headLength), static_cast<uint32_t>(packet.size()),
                               static_cast<uint32_t>(tail.size())});
    }
}

// The lines of the thread's LogDeferral, if it holds one.
thread_local LineBatch* t_deferred = nullptr;

// A deferral hands its lines on once it holds this many, so what a thread
// keeps back stays small and reaches the file soon.
constexpr size_t kDeferredLines = 256;

void LogWriter::push(std::initializer_list<std::string_view> head, const std::string_view* packets, size_t count,
                     std::string_view tail, bool packetLines)
{
    if (packetLines)
        count = admitPacketLines(count, t_deferred);
    if (count == 0)
        return;
    if (LineBatch* deferred = t_deferred) {
        addLines(*deferred, head, packets, count, tail);
        if (deferred->lines.size() >= kDeferredLines)
            submit(*deferred);
        return;
    }
    thread_local LineBatch lines;
    addLines(lines, head, packets, count, tail);
    submit(lines);
}

std::mutex g_logMutex; // serialises opening and closing
LogWriter g_writer;

} // namespace

LogDeferral::LogDeferral()
    : m_lines(t_deferred ? nullptr : new LineBatch)
{
    if (m_lines)
        t_deferred = m_lines;
}

LogDeferral::~LogDeferral()
{
    if (!m_lines)
        return;
    Commit();
    if (t_deferred == m_lines)
        t_deferred = nullptr;
    delete m_lines;
}

void LogDeferral::Commit()
{
    if (m_lines && (!m_lines->lines.empty() || m_lines->omitted != 0))
        g_writer.submit(*m_lines);
}

void LogDeferral::Pause()
{
    Commit();
    if (m_lines && t_deferred == m_lines)
        t_deferred = nullptr;
}

void LogDeferral::Resume()
{
    if (m_lines && !t_deferred)
        t_deferred = m_lines;
}

std::string LogTimeStamp()
{
    std::string stamp;
    appendTimeStamp(stamp);
    return stamp;
}

std::string PreviousLogPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + ".1";
    return path.substr(0, dot) + ".1" + path.substr(dot);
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
    std::FILE* side = platform::OpenPrivateLogFile(sidePath, true);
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

void OpenRelayLog(const std::string& path, const platform::Clock* clock)
{
    std::lock_guard lock(g_logMutex);
    g_writer.close();
    std::string file = path.empty() ? platform::CurrentExecutableDir() + "Brisel.txt" : path;
    TrimLogFile(file);
    {
        std::lock_guard writerLock(g_writer.mutex);
        g_writer.path = file;
        g_writer.file = platform::OpenPrivateLogFile(file);
        g_writer.size = 0;
        if (g_writer.file && std::fseek(g_writer.file, 0, SEEK_END) == 0) {
            long at = std::ftell(g_writer.file);
            g_writer.size = at > 0 ? static_cast<uint64_t>(at) : 0;
        }
        g_writer.stop = false;
        g_writer.open = true;
        g_writer.clock = clock;
        g_writer.budgetSecond = std::numeric_limits<int64_t>::min();
        g_writer.budgetUsed = 0;
        g_writer.omitted = 0;
        g_writer.state = LogWriter::State::Writing;
    }
    g_writer.thread = std::thread([] { g_writer.run(); });
}

void CloseRelayLog()
{
    std::lock_guard lock(g_logMutex);
    g_writer.close();
}

std::string RelayLogPath()
{
    std::lock_guard lock(g_logMutex);
    std::lock_guard writerLock(g_writer.mutex);
    return g_writer.path;
}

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
    std::string_view none;
    g_writer.push({std::string_view(buf, length)}, &none, 1, {}, false);
}

void LogText(std::initializer_list<std::string_view> parts)
{
    std::string_view none;
    g_writer.push(parts, &none, 1, {}, true);
}

void LogPacket(std::initializer_list<std::string_view> head, std::string_view packet, std::string_view tail)
{
    // A line shows at most 500 characters: the rest of the packet is not copied.
    g_writer.push(head, &packet, 1, tail, true);
}

void LogPackets(std::initializer_list<std::string_view> head, const std::vector<std::string_view>& packets,
                std::string_view tail)
{
    g_writer.push(head, packets.data(), packets.size(), tail, true);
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
    // Every secret tag starts with p or s: most tags are ruled out by one look.
    char first = lt + 1 < text.size() ? asciiLower(text[lt + 1]) : '\0';
    if (first != 'p' && first != 's')
        return {};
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

void appendRedacted(std::string& out, std::string_view xml)
{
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
}

} // namespace

std::string RedactSecrets(std::string_view xml)
{
    std::string out;
    out.reserve(xml.size());
    appendRedacted(out, xml);
    return out;
}

std::string RedactForLog(std::string_view xml)
{
    // A line shows at most 500 characters of text.
    return RedactSecrets(xml.substr(0, utf8Prefix(xml.data(), xml.size(), kMaxMessageChars)));
}

} // namespace brisel

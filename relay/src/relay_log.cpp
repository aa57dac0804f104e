#include "relay_log.h"

#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

// Whole lines as they go into the file (time prefix, message, cut), back to
// back, and where each ends, so the writer can start a fresh file between
// two lines. A thread formats its lines into one of these and hands it to
// the writer whole; the writer gives the emptied buffers back, so logging a
// line allocates nothing once the buffers have grown.
struct LineBatch {
    std::string bytes;
    std::vector<uint32_t> ends; // offset just past each line

    bool empty() const { return ends.empty(); }
    void clear()
    {
        bytes.clear();
        ends.clear();
    }
};

namespace {

void appendRedacted(std::string& out, std::string_view xml);

// Appends one line: stamp, then head + redacted packet + tail, the message
// part cut to 500 characters. The packet is cut to what a line can show
// before it is looked at, so a large one costs no more than a short one.
void appendLine(LineBatch& batch, std::initializer_list<std::string_view> head, std::string_view packet,
                std::string_view tail)
{
    std::string& out = batch.bytes;
    appendTimeStamp(out);
    out += ' ';
    const size_t start = out.size();
    for (std::string_view part : head)
        out.append(part);
    if (!packet.empty())
        appendRedacted(out, packet.substr(0, utf8Prefix(packet.data(), packet.size(), kMaxMessageChars)));
    out.append(tail);
    const size_t length = out.size() - start;
    if (length > kMaxMessageChars)
        out.resize(start + utf8Prefix(out.data() + start, length, kMaxMessageChars));
    batch.ends.push_back(static_cast<uint32_t>(out.size()));
}

// A thread hands its lines to the writer once they hold this many bytes, so
// what a thread keeps back stays small and reaches the file soon.
constexpr size_t kHandOverBytes = 64 * 1024;
// Room a batch is made with: the hand-over size and one more line of any
// length (500 characters of at most 4 bytes, the stamp, a head), so a batch
// never grows once made.
constexpr size_t kBatchRoom = kHandOverBytes + 8 * 1024;
// Bytes waiting for the writer; a producer that finds this many waits for
// the writer, so a flood of packets cannot grow memory without bound (the
// writer may hold as much again while it writes). Kept small, so the lines
// are still in the cache when the writer copies them to the file.
constexpr size_t kMaxPendingBytes = 1024 * 1024;
// Handed-over batches waiting; small ones are copied onto the last instead.
constexpr size_t kMaxPendingBatches = 256;
constexpr size_t kCopyBelowBytes = 4096;
// A writer woken by a line lets more gather for a moment before it writes,
// so a steady stream costs one wake-up and one write per block rather than
// one per line.
constexpr size_t kBlockBytes = 256 * 1024;
constexpr auto kGatherTime = std::chrono::milliseconds(2);
// Emptied batches kept for logging threads: enough for what may be pending
// and being written at once, so a flood allocates nothing; fewer once the
// writer has had nothing to do for a while. A batch that grew beyond its
// room for one long run of lines is freed instead.
constexpr size_t kSpareBatches = 2 * kMaxPendingBytes / kHandOverBytes + 4;
constexpr size_t kIdleSpareBatches = 4;
constexpr auto kIdleTime = std::chrono::seconds(2);

LineBatch newBatch()
{
    LineBatch batch;
    batch.bytes.reserve(kBatchRoom);
    batch.ends.reserve(kBatchRoom / 64);
    return batch;
}

// Writes all the parts, in order, with as few calls as the file allows;
// returns the bytes written (fewer only when the file refuses them).
size_t writeAll(int fd, std::vector<iovec>& parts)
{
    size_t written = 0;
    size_t first = 0;
    while (first < parts.size()) {
        const int count = static_cast<int>(std::min<size_t>(parts.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd, parts.data() + first, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
        for (size_t left = static_cast<size_t>(n); left > 0;) {
            iovec& part = parts[first];
            const size_t taken = std::min(left, part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;
            if (part.iov_len == 0)
                ++first;
        }
        while (first < parts.size() && parts[first].iov_len == 0)
            ++first;
    }
    parts.clear();
    return written;
}

// Lines are formatted by the thread that logs them and written by one
// writer thread, so a relaying thread never waits for the disk; the writer
// writes each block straight to the file, so other processes see each line
// within moments. One writer for the process, reopened by OpenRelayLog;
// every member but `thread` is guarded by `mutex`.
struct LogWriter {
    enum class State { Writing, Idle, Gathering };

    std::mutex mutex;
    std::condition_variable cv;    // the writer waits for lines
    std::condition_variable space; // producers wait for room
    std::vector<LineBatch> pending; // in the order they were handed over
    size_t pendingBytes = 0;
    std::vector<LineBatch> spare; // emptied buffers for producers
    State state = State::Writing;
    bool open = false; // lines are accepted
    bool stop = false;
    std::string path;
    std::FILE* file = nullptr;
    uint64_t size = 0; // bytes in `file`; the writer's own while it runs
    bool rolls = false; // `file` is a regular file, rolled over at 4 MiB
    std::vector<iovec> parts; // the writer's own
    std::thread thread;

    // Enough is waiting to be worth a write of its own.
    bool blockReady() const { return pendingBytes >= kBlockBytes || pending.size() >= kMaxPendingBatches; }

    void run()
    {
        std::vector<LineBatch> writing;
        std::unique_lock lock(mutex);
        for (;;) {
            if (pending.empty() && !stop) {
                state = State::Idle;
                // The buffers a flood needed are given back once it is over.
                if (!cv.wait_for(lock, kIdleTime, [this] { return stop || !pending.empty(); })) {
                    if (spare.size() > kIdleSpareBatches)
                        spare.resize(kIdleSpareBatches);
                    cv.wait(lock, [this] { return stop || !pending.empty(); });
                }
            }
            if (!stop && !blockReady()) {
                state = State::Gathering;
                cv.wait_for(lock, kGatherTime, [this] { return stop || blockReady(); });
            }
            state = State::Writing;
            std::swap(writing, pending);
            pendingBytes = 0;
            space.notify_all();
            std::FILE* out = file;
            const bool stopping = stop;
            lock.unlock();
            out = writeBatches(out, writing);
            lock.lock();
            if (out != file)
                file = out;
            for (LineBatch& batch : writing)
                giveBack(batch);
            writing.clear();
            if (stopping && pending.empty())
                return;
        }
    }

    // Writes the lines of `batches`, in order, in as few calls as the
    // file allows, starting a fresh file between two lines wherever the
    // current one would pass 4 MiB. Returns the file now written to. Only
    // the writer touches the file while it runs (close() joins it first),
    // so it may replace the file here.
    std::FILE* writeBatches(std::FILE* out, const std::vector<LineBatch>& batches)
    {
        uint64_t planned = size; // the file's size once `parts` are written
        auto flush = [&] {
            if (out && !parts.empty())
                size += writeAll(::fileno(out), parts);
            parts.clear();
            planned = size;
        };
        for (const LineBatch& batch : batches) {
            size_t from = 0; // bytes taken
            size_t line = 0; // the first line not taken
            while (out && line < batch.ends.size()) {
                const uint64_t room = !rolls ? UINT64_MAX
                                      : planned < static_cast<uint64_t>(kKeepBytes) ? kKeepBytes - planned
                                                                                    : 0;
                // The lines that fit, or the first alone in an empty file.
                size_t end = batch.ends.size();
                if (batch.ends.back() - from > room) {
                    auto past = std::upper_bound(batch.ends.begin() + static_cast<ptrdiff_t>(line),
                                                 batch.ends.end(), from + room);
                    end = static_cast<size_t>(past - batch.ends.begin());
                }
                if (end == line) {
                    if (planned > 0) {
                        flush();
                        out = rollOver(out);
                        planned = size;
                        continue;
                    }
                    end = line + 1;
                }
                const size_t to = batch.ends[end - 1];
                parts.push_back({const_cast<char*>(batch.bytes.data() + from), to - from});
                planned += to - from;
                from = to;
                line = end;
            }
        }
        flush();
        return out;
    }

    ~LogWriter() { close(); }

    // The file that was filling up becomes the previous one (replacing an
    // older previous file) and a fresh one is started, so the log never takes
    // more than twice the bytes the start-up trim keeps.
    std::FILE* rollOver(std::FILE* full)
    {
        std::fclose(full);
        // The older previous file goes first: a rename over an existing file
        // makes some file systems (ext4) start writing the renamed file out
        // at once, which would hold up the writer on every roll-over.
        const std::string previous = PreviousLogPath(path);
        std::remove(previous.c_str());
        std::rename(path.c_str(), previous.c_str());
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
        std::lock_guard lock(mutex);
        if (file)
            std::fclose(file);
        file = nullptr;
        pending.clear();
        pendingBytes = 0;
    }

    // An emptied batch of the pool, or a new one.
    LineBatch takeSpare()
    {
        if (spare.empty())
            return newBatch();
        LineBatch batch = std::move(spare.back());
        spare.pop_back();
        return batch;
    }

    // Gives a thread's buffer to the pool, if the pool has room for it.
    void giveBack(LineBatch& batch)
    {
        batch.clear();
        if (spare.size() < kSpareBatches && batch.bytes.capacity() >= kHandOverBytes
            && batch.bytes.capacity() <= kBatchRoom)
            spare.push_back(std::move(batch));
        batch = LineBatch();
    }

    // For a thread about to log a run of lines: a buffer of the pool.
    void lend(LineBatch& batch)
    {
        std::lock_guard lock(mutex);
        batch = takeSpare();
    }

    // Hands the lines of `batch` to the writer, waiting for room as needed,
    // and leaves it empty. A large batch is handed over as it is, a small
    // one copied into a waiting block. `more`: the thread goes on logging,
    // so it gets a buffer of the pool in place of one it handed over;
    // otherwise it keeps none beyond a small one, so a thread that has gone
    // quiet holds no block.
    void submit(LineBatch& batch, bool more)
    {
        if (batch.empty()) {
            if (!more && batch.bytes.capacity() > kCopyBelowBytes) {
                std::lock_guard lock(mutex);
                giveBack(batch);
            }
            return;
        }
        bool wake = false;
        {
            std::unique_lock lock(mutex);
            if (pendingBytes >= kMaxPendingBytes || pending.size() >= kMaxPendingBatches) {
                // The writer must run to make room.
                if (state != State::Writing) {
                    state = State::Writing;
                    cv.notify_one();
                }
                space.wait(lock, [this] {
                    return !open || (pendingBytes < kMaxPendingBytes && pending.size() < kMaxPendingBatches);
                });
            }
            if (!open) {
                batch.clear();
            } else if (batch.bytes.size() < kCopyBelowBytes) {
                pendingBytes += batch.bytes.size();
                if (pending.empty()
                    || pending.back().bytes.size() + batch.bytes.size() > pending.back().bytes.capacity())
                    pending.push_back(takeSpare());
                LineBatch& last = pending.back();
                const uint32_t offset = static_cast<uint32_t>(last.bytes.size());
                last.bytes.append(batch.bytes);
                for (uint32_t end : batch.ends)
                    last.ends.push_back(offset + end);
                batch.clear();
                if (!more && batch.bytes.capacity() > kCopyBelowBytes)
                    giveBack(batch);
            } else {
                pendingBytes += batch.bytes.size();
                pending.push_back(std::move(batch));
                batch = more ? takeSpare() : LineBatch();
            }
            // Wake a sleeping writer at once, a gathering one when a block is full.
            if (state == State::Idle || (state == State::Gathering && blockReady())) {
                state = State::Writing;
                wake = true;
            }
        }
        if (wake)
            cv.notify_one();
    }
};

// The lines of the thread's LogDeferral, if it holds one.
thread_local LineBatch* t_deferred = nullptr;

std::mutex g_logMutex; // serialises opening and closing
LogWriter g_writer;

// Formats one line per packet into the thread's deferral, or into a batch
// of the thread's own that goes to the writer at once; either is handed
// over whenever it holds enough for a block.
void push(std::initializer_list<std::string_view> head, const std::string_view* packets, size_t count,
          std::string_view tail)
{
    // Lines that come one at a time from a quiet thread gather in a small
    // buffer of its own; a run of many (a deferral's, a long LogPackets)
    // in a buffer of the pool.
    constexpr size_t kManyLines = 16;
    thread_local LineBatch own;
    LineBatch* deferred = t_deferred;
    LineBatch& lines = deferred ? *deferred : own;
    if ((deferred || count >= kManyLines) && lines.bytes.capacity() < kHandOverBytes && lines.empty())
        g_writer.lend(lines);
    for (size_t i = 0; i < count; ++i) {
        appendLine(lines, head, packets[i], tail);
        if (lines.bytes.size() >= kHandOverBytes)
            g_writer.submit(lines, true);
    }
    if (!deferred)
        g_writer.submit(own, false);
}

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
    if (m_lines)
        g_writer.submit(*m_lines, false);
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

// The last 4 MiB go to the side file first and the side file then takes the
// log's name in one rename, so a copy that cannot be written whole (a full
// disk) leaves the log as it was and the unfinished side file is removed.
int TrimLogFile(const std::string& path)
{
    std::FILE* log = std::fopen(path.c_str(), "rb");
    if (!log)
        return 2;
    // A log that is not a file of its own (a device, a pipe) is never cut
    // and gets no side file.
    struct stat st {};
    if (::fstat(::fileno(log), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(log);
        return 2;
    }
    const std::string sidePath = path + ".ovik";
    std::FILE* side = platform::OpenPrivateLogFile(sidePath, true);
    if (!side) {
        std::fclose(log);
        return 1;
    }
    std::fseek(log, 0, SEEK_END);
    const long size = std::ftell(log);
    if (size <= kKeepBytes - 1) {
        std::fclose(log);
        std::fclose(side);
        return 2;
    }
    bool whole = std::fseek(log, size - kKeepBytes, SEEK_SET) == 0;
    std::vector<char> block(32768);
    // 128 blocks of 32 KiB: the last 4 MiB exactly, even should the log grow
    // meanwhile.
    long copied = 0;
    while (whole && copied < kKeepBytes) {
        const size_t want = static_cast<size_t>(std::min<long>(kKeepBytes - copied, static_cast<long>(block.size())));
        const size_t n = std::fread(block.data(), 1, want, log);
        whole = n == want && std::fwrite(block.data(), 1, n, side) == n;
        copied += static_cast<long>(n);
    }
    std::fclose(log);
    whole = std::fclose(side) == 0 && whole;
    if (!whole || std::rename(sidePath.c_str(), path.c_str()) != 0) {
        std::remove(sidePath.c_str());
        return 1;
    }
    return 0;
}

// Lines are written in UTF-8, the encoding of every text file on this
// platform, not in a Chinese ANSI code page; text that cannot be decoded
// shows U+FFFD instead of failing the conversion, so no line is lost to it
// and "转换字符出错\n" has no place.
void OpenRelayLog(const std::string& path)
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
        // Only a file of its own is rolled over: a log sent to a device or a
        // pipe (/dev/null, say) is written on, never renamed.
        struct stat st {};
        g_writer.rolls = g_writer.file && ::fstat(::fileno(g_writer.file), &st) == 0 && S_ISREG(st.st_mode);
        if (g_writer.file && std::fseek(g_writer.file, 0, SEEK_END) == 0) {
            long at = std::ftell(g_writer.file);
            g_writer.size = at > 0 ? static_cast<uint64_t>(at) : 0;
        }
        g_writer.stop = false;
        g_writer.open = true;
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
    push({std::string_view(buf, length)}, &none, 1, {});
}

void LogText(std::initializer_list<std::string_view> parts)
{
    std::string_view none;
    push(parts, &none, 1, {});
}

void LogPacket(std::initializer_list<std::string_view> head, std::string_view packet, std::string_view tail)
{
    push(head, &packet, 1, tail);
}

void LogPackets(std::initializer_list<std::string_view> head, const std::vector<std::string_view>& packets,
                std::string_view tail)
{
    push(head, packets.data(), packets.size(), tail);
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
    const size_t at = lt + 1;
    const char first = at < text.size() ? asciiLower(text[at]) : '\0';
    std::string_view tag;
    if (first == 's' && startsWithNoCase(text, at, "sso"))
        tag = "sso";
    else if (first == 'p' && startsWithNoCase(text, at, "pwd"))
        tag = "pwd";
    else if (first == 'p' && startsWithNoCase(text, at, "password"))
        tag = "password";
    else
        return {};
    const size_t after = at + tag.size();
    const char next = after < text.size() ? text[after] : '>';
    if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n')
        return tag;
    return {};
}

// The first '<' at or after `from` that opens a secret element, and its
// tag; npos when there is none.
size_t findSecret(std::string_view xml, size_t from, std::string_view& tag)
{
    for (size_t lt = xml.find('<', from); lt != std::string_view::npos; lt = xml.find('<', lt + 1)) {
        tag = secretTagAt(xml, lt);
        if (!tag.empty())
            return lt;
    }
    return std::string_view::npos;
}

void appendRedacted(std::string& out, std::string_view xml)
{
    size_t pos = 0;
    while (pos < xml.size()) {
        std::string_view tag;
        const size_t lt = findSecret(xml, pos, tag);
        if (lt == std::string_view::npos) {
            out.append(xml.substr(pos));
            break;
        }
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

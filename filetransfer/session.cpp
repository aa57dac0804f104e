#include "session.h"

#include "filetransfer/ferrin.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrin {

namespace {

const char* kSource = "Session";

// --- log and clock ----------------------------------------------------------

std::mutex g_logMutex;
std::atomic<platform::LogHandle> g_log{0};
std::atomic<platform::Clock*> g_clock{nullptr};
// A peer that stops answering chunk requests while the connection stays
// open would otherwise hold the file's window slots and leave the transfer
// waiting for ever with nothing reported: after this long without an answer
// the file is refused and its error raised.
std::atomic<int64_t> g_requestTimeoutMs{60000};

// --- socket watcher ---------------------------------------------------------

// Starts a session's parser thread the first time its socket has data, so a
// session on which nothing ever arrives costs no thread. One per process;
// thread-safe (its list is guarded by its mutex).
class SocketWatcher {
public:
    ~SocketWatcher() { shutdown(); }

    void add(CFTSession* session)
    {
        std::lock_guard lock(m_mutex);
        // The thread starts with the first session, not when the library is
        // loaded: a process that never moves a file runs no watcher.
        if (!m_thread.joinable() && !m_stop) {
            m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            m_thread = std::thread([this] { run(); });
        }
        m_sessions.push_back({session, ++m_serial});
        wakeLocked();
    }

    // After this returns the watcher no longer touches the session.
    void remove(CFTSession* session)
    {
        std::lock_guard lock(m_mutex);
        m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                        [session](const Watched& w) { return w.session == session; }),
                         m_sessions.end());
        wakeLocked();
    }

    void shutdown()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            wakeLocked();
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        m_wakeFd = -1;
    }

private:
    void wakeLocked()
    {
        if (m_wakeFd >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        }
    }

    void run()
    {
        while (true) {
            std::vector<pollfd> fds;
            std::vector<Watched> watched;
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
                fds.push_back({m_wakeFd, POLLIN, 0});
                // poll has no 64-socket cap as a select set has: every
                // session waiting for its first data is watched.
                for (const Watched& w : m_sessions) {
                    fds.push_back({w.session->socket(), POLLIN, 0});
                    watched.push_back(w);
                }
            }
            int ready = ::poll(fds.data(), fds.size(), 1000);
            if (ready <= 0)
                continue;
            if (fds[0].revents) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
            }
            // One session is served per pass, the first readable one in the
            // order of registration; another that is readable is served by
            // the next pass, which finds it ready at once.
            std::lock_guard lock(m_mutex);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                // The session may have left the list while we polled, and a
                // new one may stand at its address with its descriptor's
                // number: only the same registration counts.
                const Watched& w = watched[i - 1];
                auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&w](const Watched& s) {
                    return s.session == w.session && s.serial == w.serial;
                });
                if (it == m_sessions.end())
                    continue;
                m_sessions.erase(it);
                w.session->parser().Start();
                break;
            }
        }
    }

    // A session and the number of its registration.
    struct Watched {
        CFTSession* session;
        uint64_t serial;
    };
    std::mutex m_mutex;
    std::vector<Watched> m_sessions;
    uint64_t m_serial = 0;
    std::thread m_thread;
    int m_wakeFd = -1;
    bool m_stop = false;
};

// Lives from library load to unload.
struct Library {
    SocketWatcher watcher;
    ~Library()
    {
        watcher.shutdown();
        closeLog();
    }
} g_library;

} // namespace

platform::LogHandle logHandle()
{
    return g_log.load();
}

void openLog()
{
    std::lock_guard lock(g_logMutex);
    if (g_log)
        return;
    platform::SetLevel(3);
    g_log = platform::CreateLogW(platform::GetIMLogDir() + L"Ferrin");
}

void closeLog()
{
    std::lock_guard lock(g_logMutex);
    if (g_log)
        platform::CloseLog(g_log.exchange(0));
}

platform::Clock& clock()
{
    platform::Clock* c = g_clock.load();
    return c ? *c : platform::Clock::system();
}

void setClock(platform::Clock* c)
{
    g_clock = c;
}

int64_t requestTimeoutMs()
{
    return g_requestTimeoutMs;
}

void setRequestTimeoutMs(int64_t ms)
{
    g_requestTimeoutMs = ms;
}

// --- moving a finished file ---------------------------------------------------

namespace {

int copyNoReplace(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); // umask applies
    if (out < 0) {
        int e = errno;
        ::close(in);
        return e;
    }
    std::vector<char> buf(1 << 20);
    int error = 0;
    while (true) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
        if (error)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && !error)
        error = errno;
    if (error)
        ::unlink(to.c_str());
    return error;
}

} // namespace

int moveIntoPlace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    FT_LOG(kSource, 3, 1, "rename %s failed", from.c_str());
    FT_LOG(kSource, 3, 1, "result : %s", std::strerror(error));
    if (error == EEXIST) {
        // A copy is refused the same way, as it never replaces a file.
        FT_LOG(kSource, 3, 1, "CopyFile %s -> %s failed", from.c_str(), to.c_str());
        FT_LOG(kSource, 3, 1, "result : %d", error);
        return error;
    }
    // Another file system, or one without no-replace renames: copy instead.
    error = copyNoReplace(from, to);
    if (error) {
        FT_LOG(kSource, 3, 1, "CopyFile %s -> %s failed", from.c_str(), to.c_str());
        FT_LOG(kSource, 3, 1, "result : %d", error);
        return error;
    }
    if (::unlink(from.c_str()) != 0)
        FT_LOG(kSource, 3, 1, "DeleteFile %s failed. error = %d", from.c_str(), errno);
    return 0;
}

// --- session ---------------------------------------------------------------

CFTSession::CFTSession(int socket)
    : m_socket(socket), m_requests(*this), m_sender(std::make_unique<Sender>(*this)),
      m_parser(std::make_unique<CParseStream>(*this))
{
    // Requests are 24-byte packets that must leave at once; held back by
    // Nagle's algorithm until the peer's delayed acknowledgement, they would
    // stall the chunk pipeline. (Fails harmlessly on non-TCP sockets.)
    int one = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    g_library.watcher.add(this);
}

CFTSession::~CFTSession()
{
    Stop();
}

void CFTSession::Stop()
{
    if (m_stopped.exchange(true))
        return;
    g_library.watcher.remove(this);
    // Shutting down (rather than only closing) wakes the threads blocked on
    // the socket; the descriptor is closed once none of them uses it.
    ::shutdown(m_socket, SHUT_RDWR);
    m_sender->beginStop();
    m_requests.Stop();
    m_parser->Stop();
    m_sender->Stop();
    ::close(m_socket);
    for (FileList* list : {&m_sendList, &m_recvList}) {
        for (const FileEntryPtr& e : list->all()) {
            std::lock_guard lock(e->io);
            if (e->handle != -1) {
                e->store.Flush(e->handle);
                e->store.Close(e->handle);
                e->handle = -1;
            }
        }
    }
}

void CFTSession::fail(int fileId, int code)
{
    if (m_stopped || m_failed.exchange(true))
        return;
    FT_LOG(kSource, 3, 1, "session ended FileID = %d,code = %d", fileId, code);
    ::shutdown(m_socket, SHUT_RDWR);
    raiseError(fileId, code);
}

void CFTSession::refuseLocked(FileEntry& e)
{
    m_sender->EnqueueHeader({0, recv_refuse, e.fileId, 0, 0});
    m_window.Withdraw(e.fileId);
    e.state |= file_refuse;
    if (e.breakInfo)
        e.breakInfo->Flush();
    m_requests.wake();
}

CFTSession::Outcome CFTSession::completeLocked(FileEntry& e, const StreamHeader& finish)
{
    e.closeFile();
    FT_LOG(kSource, 3, 0, "文件接收完,关闭文件 close_code = %d", e.store.LastError());
    int error = moveIntoPlace(e.tempPath, e.targetPath);
    if (error)
        FT_LOG(kSource, 3, 1, "rename don't,copy alse don't,Personality is bad ^_^");
    // The sender may close its file either way: every byte was delivered.
    // Queueing fails only once the session is stopping or its sending has
    // failed, which is reported already: no "发送finish_data失败\r\n" note.
    m_sender->EnqueueHeader(finish);
    if (e.breakInfo) {
        if (error)
            e.breakInfo->Flush();  // a retry then finds every chunk and only moves the file
        else
            e.breakInfo->Delete();
    }
    FT_LOG(kSource, 3, 0, "文件接收完 FileID = %u", e.fileId);
    // A file left in its temporary place is reported as a failed move, not
    // as complete: the caller would show a target that holds nothing.
    return error ? Outcome::MoveFailed : Outcome::Complete;
}

void CFTSession::finishWithoutData(FileEntry& e)
{
    Outcome outcome = Outcome::None;
    {
        std::lock_guard lock(e.io);
        if (e.has(file_cancel | file_refuse | file_closed) || e.received < e.size)
            return;
        if (e.size == 0) {
            // An empty file cannot be mapped; it only has to exist.
            int fd = ::open(e.tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); // umask applies
            if (fd < 0) {
                FT_LOG(kSource, 3, 1, "打开文件失败 FileID = %u,errorcode = %d", e.fileId, errno);
                refuseLocked(e);
                outcome = Outcome::OpenFailed;
            } else {
                ::close(fd);
            }
        }
        if (outcome == Outcome::None)
            outcome = completeLocked(e, {0, finish_data, e.fileId, 0, 0});
    }
    raiseOutcome(int(e.fileId), outcome);
}

void CFTSession::raiseDataSent(int fileId, int64_t bytes)
{
    if (IFileTransEvent* s = m_sink)
        s->OnDataSent(fileId, 0, bytes);
}

void CFTSession::raiseDataReceived(int fileId, int64_t bytes)
{
    if (IFileTransEvent* s = m_sink)
        s->OnDataReceived(fileId, 0, bytes);
}

void CFTSession::raiseDataWritten(int fileId, int64_t bytes)
{
    if (IFileTransEvent* s = m_sink)
        s->OnDataWritten(fileId, 0, bytes);
}

void CFTSession::raiseResumeOffset(int fileId, int64_t bytes)
{
    if (IFileTransEvent* s = m_sink)
        s->OnResumeOffset(fileId, bytes);
}

void CFTSession::raiseOpenFailed(int fileId, int code)
{
    if (IFileTransEvent* s = m_sink)
        s->OnOpenFileFailed(fileId, code);
}

void CFTSession::raiseError(int fileId, int code)
{
    if (IFileTransEvent* s = m_sink)
        s->OnTransferError(fileId, code);
}

void CFTSession::raiseOutcome(int fileId, Outcome outcome)
{
    switch (outcome) {
    case Outcome::None: break;
    case Outcome::Complete:
        if (IFileTransEvent* s = m_sink)
            s->OnRecvComplete(fileId);
        break;
    case Outcome::MoveFailed: raiseError(fileId, FERRIN_ERR_MOVE_FAILED); break;
    case Outcome::OpenFailed: raiseOpenFailed(fileId, 0); break;
    case Outcome::WriteFailed: raiseError(fileId, FERRIN_ERR_WRITE_FAILED); break;
    }
}

} // namespace ferrin

// --- the exported class ------------------------------------------------------

using ferrin::CFTSession;
using ferrin::FileEntry;
using ferrin::FileEntryPtr;

struct CFerrin::Record {
    bool started = false;
    std::unique_ptr<CFTSession> session;
};

namespace {

const char* kExportSource = "Session";

bool pathFits(const char* path, uint32_t fileId, bool withSuffix)
{
    if (!path)
        return false;
    size_t length = std::strlen(path);
    if (withSuffix)
        length += 1 + ferrin::fileIdText(fileId).size();
    return length < ferrin::kMaxPath;
}

} // namespace

CFerrin::CFerrin() : m_record(new Record) {}

CFerrin::~CFerrin()
{
    delete m_record;  // a session still running is stopped by its destructor
}

int CFerrin::Start(int socket, IFileTransEvent* sink)
{
    if (m_record->session && m_record->session->stopped())
        m_record->session.reset();  // a Start after Stop is a fresh session
    if (!m_record->session) {
        if (socket < 0)
            return 1;
        try {
            m_record->session = std::make_unique<CFTSession>(socket);
        } catch (const std::exception&) {
            return 1;
        }
    }
    m_record->session->setSink(sink);
    m_record->started = true;
    ferrin::openLog();
    return 0;
}

int CFerrin::Stop()
{
    if (m_record->session)
        m_record->session->Stop();
    m_record->started = false;
    return 0;
}

bool CFerrin::IsStart()
{
    return m_record->started;
}

int CFerrin::Add(int fileId, int64_t size, const char* path)
{
    CFTSession* s = m_record->session.get();
    if (!s || s->stopped())
        return 1;
    uint32_t id = uint32_t(fileId);
    // A missing or overlong path, a negative size or a file past
    // kMaxFileSize is refused here, before anything is queued: the path
    // would overflow the packet's field and the size the resume record.
    if (!pathFits(path, id, false) || size < 0) {
        FT_LOG(kExportSource, 1, 1, "FileID = %d refused: path missing or too long", fileId);
        return 3;
    }
    if (size > ferrin::kMaxFileSize) {
        FT_LOG(kExportSource, 1, 1, "FileID = %d refused: file too large (%lld bytes)", fileId, (long long)size);
        s->raiseError(fileId, FERRIN_ERR_FILE_TOO_LARGE);
        return 3;
    }
    auto e = std::make_shared<FileEntry>();
    e->fileId = id;
    e->size = size;
    e->targetPath = path;
    // The whole 64-bit size: a file of 2 GiB or more is logged as it is.
    FT_LOG(kExportSource, 1, 0, "FileID = %d,FileName = %s,size = %lld", fileId, path, (long long)size);
    int result = s->sendList().Insert(std::move(e));
    s->sender().EnqueueHeader({0, ferrin::send_ready, id, 0, 0});
    return result;
}

int CFerrin::Save(int fileId, int64_t size, const char* path)
{
    CFTSession* s = m_record->session.get();
    if (!s || s->stopped())
        return 1;
    uint32_t id = uint32_t(fileId);
    if (!pathFits(path, id, true) || size < 0) {
        FT_LOG(kExportSource, 1, 1, "FileID = %d refused: path missing or too long", fileId);
        return 1;
    }
    if (size > ferrin::kMaxFileSize) {
        FT_LOG(kExportSource, 1, 1, "FileID = %d refused: file too large (%lld bytes)", fileId, (long long)size);
        s->raiseError(fileId, FERRIN_ERR_FILE_TOO_LARGE);
        return 1;
    }
    auto e = std::make_shared<FileEntry>();
    e->fileId = id;
    e->size = size;
    e->targetPath = path;
    e->tempPath = std::string(path) + "." + ferrin::fileIdText(id);
    FT_LOG(kExportSource, 1, 0, "FileID = %d,FileName = %s,size = %lld", fileId, path, (long long)size);
    s->recvList().Insert(std::move(e));
    s->requests().Start();
    s->requests().wake();
    return 0;
}

int CFerrin::Cancel(int fileId)
{
    CFTSession* s = m_record->session.get();
    if (!s)
        return 1;
    uint32_t id = uint32_t(fileId);
    if (s->sendList().Find(id)) {
        s->sender().EnqueueHeader({0, ferrin::send_cancel, id, 0, 0});
        s->sendList().SetState(id, ferrin::file_cancel);
    } else if (FileEntryPtr e = s->recvList().Find(id)) {
        std::lock_guard lock(e->io);
        s->refuseLocked(*e);
    }
    return 0;
}

bool CFerrin::IsBreakPointResume(int fileId, const char* path)
{
    if (!path)
        return false;
    uint32_t id = uint32_t(fileId);
    ferrin::FtBreakInfo info(id, -1, path, std::string(path) + "." + ferrin::fileIdText(id));
    if (info.Load() != 0 || info.loadedBytes() == 0)
        return false;
    struct stat st {};
    return ::stat(info.loaded().tempPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int CFerrin::GetBreakPointResumeInfo(int fileId, const char* path, char* buffer, unsigned int size,
                                     int64_t* received)
{
    if (!path)
        return 1;
    uint32_t id = uint32_t(fileId);
    ferrin::FtBreakInfo info(id, -1, path, std::string(path) + "." + ferrin::fileIdText(id));
    if (info.Load() != 0)
        return 1;
    if (received)
        *received = info.loadedBytes();
    const std::string& stored = info.loaded().targetPath;
    if (!buffer || stored.size() + 1 > size)
        return 1;
    std::memcpy(buffer, stored.c_str(), stored.size() + 1);
    return 0;
}

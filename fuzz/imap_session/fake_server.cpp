// CImapTcp without a socket (see fake_server.h): Connect starts a receive
// thread that takes its bytes from the harness instead of from the network.
#include "fake_server.h"

#include "imapFile/CImapTcp.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace fakeimap {
namespace {

// State of the single connection, shared by the harness and the receive thread. The mutex guards
// every field; both sides wait on one condition variable, so each waiter tests its own condition.
struct Line {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> toClient;
    bool busy = false;     // the receive thread is handling a chunk
    bool running = false;  // a receive thread runs
    bool serverClosed = false;
    bool stop = false;     // Close or Abort
    std::vector<std::string> sent;
};

Line& line()
{
    static Line instance;
    return instance;
}

} // namespace

void Deliver(const std::string& bytes)
{
    Line& l = line();
    std::unique_lock lock(l.mutex);
    if (!l.running)
        return;
    l.toClient.push_back(bytes);
    l.cv.notify_all();
    // An empty queue alone is not enough, as the last chunk may still be in its callback. The
    // running test ends the wait when the thread leaves with chunks unread. Called from the
    // receive thread, this would wait for itself.
    l.cv.wait(lock, [&] { return !l.running || (l.toClient.empty() && !l.busy); });
}

void CloseFromServer()
{
    Line& l = line();
    std::unique_lock lock(l.mutex);
    if (!l.running)
        return;
    l.serverClosed = true;
    l.cv.notify_all();
    // Chunks still queued are handled first, and running turns false only after the closed
    // callback has returned.
    l.cv.wait(lock, [&] { return !l.running; });
}

std::vector<std::string> TakeSent()
{
    std::lock_guard lock(line().mutex);
    std::vector<std::string> out;
    out.swap(line().sent);
    return out;
}

size_t SentCount()
{
    std::lock_guard lock(line().mutex);
    return line().sent.size();
}

} // namespace fakeimap

namespace vortel {

using fakeimap::line;

CImapTcp::~CImapTcp() { Close(); }

// Address and timeout play no part. It refuses while a connection is held, which lasts until Close
// even if the server has ended it.
bool CImapTcp::Connect(const std::string&, uint16_t, std::chrono::milliseconds, ReceiveFn onReceive, ClosedFn onClosed)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0 || m_thread.joinable())
        return false;
    m_fd = 1; // stands for the socket
    m_closing = false;
    m_onReceive = std::move(onReceive);
    m_onClosed = std::move(onClosed);
    {
        std::lock_guard l(line().mutex);
        line().toClient.clear();
        line().busy = false;
        // Set here, not in the new thread, so a Deliver straight after Connect is not dropped.
        line().running = true;
        line().serverClosed = false;
        line().stop = false;
    }
    m_thread = std::thread([this] { ReceiveLoop(0); });
    return true;
}

void CImapTcp::ReceiveLoop(int)
{
    m_receiveId.store(std::this_thread::get_id());
    auto& l = line();
    bool closedByServer = false;
    for (;;) {
        std::string chunk;
        {
            std::unique_lock lock(l.mutex);
            l.cv.wait(lock, [&] { return l.stop || l.serverClosed || !l.toClient.empty(); });
            // Tested before the queue, so Close and Abort discard unread chunks, while a server's
            // end lets them be read first.
            if (l.stop)
                break;
            if (l.toClient.empty()) {
                closedByServer = true;
                break;
            }
            chunk = std::move(l.toClient.front());
            l.toClient.pop_front();
            // Set under the same lock as the pop, so Deliver cannot take a chunk on its way to the
            // callback for a handled one.
            l.busy = true;
        }
        // No lock is held here, so the callback can call Send, which takes both mutexes in turn.
        m_onReceive(chunk.data(), chunk.size());
        std::lock_guard lock(l.mutex);
        l.busy = false;
        l.cv.notify_all();
    }
    bool closing;
    {
        std::lock_guard lock(m_mutex);
        closing = m_closing;
    }
    // Not after Close(): only a server's end or an abort is reported.
    if (closedByServer || !closing)
        m_onClosed();
    m_receiveId.store(std::thread::id());
    std::lock_guard lock(l.mutex);
    l.running = false;
    l.toClient.clear();
    l.cv.notify_all();
}

bool CImapTcp::Send(std::string_view bytes)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0 || m_closing)
            return false;
    }
    std::lock_guard lock(line().mutex);
    if (!line().running)
        return false; // the connection has ended: the send fails as on a socket
    line().sent.emplace_back(bytes);
    return true;
}

bool CImapTcp::Close()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        if (m_fd < 0)
            return false;
        // Set before stop, so the loop that stop wakes finds it and skips the closed callback.
        m_closing = true;
        thread = std::move(m_thread);
    }
    {
        std::lock_guard lock(line().mutex);
        line().stop = true;
        line().cv.notify_all();
    }
    // Joined without m_mutex, which the loop takes on its way out; holding it would block both
    // threads.
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(m_mutex);
    m_fd = -1;
    m_onReceive = nullptr;
    m_onClosed = nullptr;
    return true;
}

// Only wakes the loop and leaves m_closing alone, so the closed callback can still run; m_fd stays
// set until Close.
void CImapTcp::Abort()
{
    std::lock_guard lock(line().mutex);
    line().stop = true;
    line().cv.notify_all();
}

bool CImapTcp::IsConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0 && !m_closing;
}

} // namespace vortel

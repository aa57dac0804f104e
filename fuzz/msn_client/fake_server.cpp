// CMsnTcp without a socket (see fake_server.h).
#include "fake_server.h"

#include "msn_tcp.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace fakemsn {
namespace {

// Set for good by each receive thread, so Stop can tell that it runs inside a callback and must
// not wait for its own thread.
thread_local bool t_onReceiveThread = false;

} // namespace

// One connection, owned jointly by the registry, the client object and the running loop. It has no
// lock of its own: the registry's mutex guards its changing state.
struct Link {
    std::string address;
    std::deque<std::string> toClient;
    bool busy = false;
    bool running = false;
    bool stop = false;
    quasel::CMsnTcp::ReceiveFunction receive;
    std::thread thread;
};

// One mutex and one condition variable serve all connections, so a wake-up may concern another
// link and each wait checks its own.
struct Registry {
    std::mutex mutex;
    std::condition_variable cv;
    // In order of successful Connect calls; the position is the index the harness uses. Ended
    // links stay until Reset, so indexes do not shift.
    std::vector<std::shared_ptr<Link>> links;
    std::vector<std::string> sent;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

size_t ConnectionCount()
{
    std::lock_guard lock(registry().mutex);
    return registry().links.size();
}

std::string ConnectionAddress(size_t index)
{
    std::lock_guard lock(registry().mutex);
    return index < registry().links.size() ? registry().links[index]->address : std::string();
}

void Deliver(size_t index, const std::string& bytes)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    if (index >= r.links.size() || !r.links[index]->running || r.links[index]->stop)
        return;
    // Keeps the link alive through the wait, during which the lock is released and Reset may empty
    // the list.
    std::shared_ptr<Link> link = r.links[index];
    link->toClient.push_back(bytes);
    r.cv.notify_all();
    r.cv.wait(lock, [&] { return !link->running || (link->toClient.empty() && !link->busy); });
}

void CloseFromServer(size_t index)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    if (index >= r.links.size())
        return;
    std::shared_ptr<Link> link = r.links[index];
    // The loop tests stop before its queue, so chunks not yet taken are dropped.
    link->stop = true;
    r.cv.notify_all();
    r.cv.wait(lock, [&] { return !link->running; });
}

std::vector<std::string> TakeSent()
{
    std::lock_guard lock(registry().mutex);
    std::vector<std::string> out;
    out.swap(registry().sent);
    return out;
}

// Takes the links out and stops them under the lock, then joins without it, because each loop
// needs the mutex to finish. Lines already sent are kept.
void Reset()
{
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(registry().mutex);
        links.swap(registry().links);
        for (auto& link : links)
            link->stop = true;
        registry().cv.notify_all();
    }
    for (auto& link : links) {
        if (link->thread.joinable())
            link->thread.join();
    }
}

} // namespace fakemsn

namespace quasel {

using fakemsn::Link;
using fakemsn::registry;

// The fake's state of one connection: its entry in the registry.
struct CMsnTcp::Shared {
    // Null until Connect succeeds and never cleared afterwards, so one object makes at most one
    // connection.
    std::shared_ptr<Link> link;
};

CMsnTcp::CMsnTcp() : m_shared(std::make_shared<Shared>()) {}

CMsnTcp::~CMsnTcp() { Stop(); }

bool CMsnTcp::Connect(const std::string& host, uint16_t port, ReceiveFunction receive)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (m_shared->link)
        return false;
    auto link = std::make_shared<Link>();
    link->address = host + ":" + std::to_string(port);
    link->receive = std::move(receive);
    link->running = true;
    // Port 0 stands for a server that cannot be reached; an empty host, as
    // with a real connection, names none.
    if (port == 0 || host.empty())
        return false;
    m_shared->link = link;
    r.links.push_back(link);
    // The thread holds the shared state and not the object, so it can outlive a CMsnTcp destroyed
    // from a callback.
    link->thread = std::thread([shared = m_shared] { receiveLoop(shared); });
    return true;
}

void CMsnTcp::receiveLoop(std::shared_ptr<Shared> shared)
{
    fakemsn::t_onReceiveThread = true;
    auto& r = registry();
    std::shared_ptr<Link> link = shared->link;
    for (;;) {
        std::string chunk;
        {
            std::unique_lock lock(r.mutex);
            r.cv.wait(lock, [&] { return link->stop || !link->toClient.empty(); });
            if (link->stop)
                break;
            chunk = std::move(link->toClient.front());
            link->toClient.pop_front();
            link->busy = true;
        }
        // Runs unlocked, so the callback can call Send or Close; busy keeps Deliver waiting until
        // it returns.
        link->receive(chunk.data(), static_cast<int>(chunk.size()));
        std::lock_guard lock(r.mutex);
        link->busy = false;
        r.cv.notify_all();
    }
    // Null data with length -1 reports the end, whichever side caused it. It comes before running
    // is cleared, so those waiting for the end return after this last call.
    link->receive(nullptr, -1);
    std::lock_guard lock(r.mutex);
    link->running = false;
    link->toClient.clear();
    link->receive = nullptr;
    r.cv.notify_all();
}

// Each call adds one entry to a list common to all connections, in the order the calls got the
// lock.
bool CMsnTcp::Send(std::string_view data)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!m_shared->link || m_shared->link->stop)
        return false;
    r.sent.emplace_back(data);
    return true;
}

// Only asks the loop to end and does not wait, so a callback may still be running on return.
void CMsnTcp::Close()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (m_shared->link) {
        m_shared->link->stop = true;
        r.cv.notify_all();
    }
}

void CMsnTcp::Stop()
{
    Close();
    // The registry keeps the thread; a receive thread never waits here.
    if (fakemsn::t_onReceiveThread || !m_shared->link)
        return;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    std::shared_ptr<Link> link = m_shared->link;
    r.cv.wait(lock, [&] { return !link->running; });
}

bool CMsnTcp::IsConnected() const
{
    std::lock_guard lock(registry().mutex);
    // Turns false as soon as a stop is requested, even while the loop is still finishing.
    return m_shared->link && !m_shared->link->stop;
}

} // namespace quasel

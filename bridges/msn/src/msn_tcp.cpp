#include "msn_tcp.h"

#include "platform/socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace quasel {

namespace {
constexpr std::chrono::milliseconds kConnectTimeout(15000);
}

// State the receive thread shares with the owner, so that a thread the owner
// detached (Stop from inside the receive function) never touches the owner.
struct CMsnTcp::Shared {
    std::mutex sendMutex;             // serialises whole sends
    std::recursive_mutex fnMutex;     // held while the receive function runs
    ReceiveFunction receive;
    corvan::UniqueFd fd;
    bool open = false;
    std::thread::id receiveThread;
};

CMsnTcp::CMsnTcp() : m_shared(std::make_shared<Shared>()) {}

CMsnTcp::~CMsnTcp()
{
    Stop();
}

bool CMsnTcp::Connect(const std::string& host, uint16_t port, ReceiveFunction receive)
{
    Stop();
    corvan::UniqueFd fd = corvan::ConnectTcp(host, port, kConnectTimeout);
    if (!fd.valid())
        return false;
    corvan::SetNoDelay(fd.get());
    m_shared = std::make_shared<Shared>();
    m_shared->fd = std::move(fd);
    m_shared->open = true;
    m_shared->receive = std::move(receive);
    m_thread = std::thread(&CMsnTcp::receiveLoop, m_shared);
    return true;
}

void CMsnTcp::receiveLoop(std::shared_ptr<Shared> shared)
{
    {
        std::lock_guard lock(shared->fnMutex);
        shared->receiveThread = std::this_thread::get_id();
    }
    char buffer[4096];
    int fd = shared->fd.get();
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard lock(shared->fnMutex);
        if (!shared->receive)
            break;
        try {
            // A copy, so a Stop from inside the call cannot destroy the running function.
            ReceiveFunction fn = shared->receive;
            fn(buffer, static_cast<int>(n));
        } catch (...) {
            // A failing handler must not end the connection.
        }
    }
    ReceiveFunction fn;
    {
        std::lock_guard lock(shared->sendMutex);
        shared->open = false;
        ::shutdown(fd, SHUT_RDWR);
    }
    {
        std::lock_guard lock(shared->fnMutex);
        fn = std::move(shared->receive);
        shared->receive = nullptr;
        if (fn) {
            try {
                fn(nullptr, -1);
            } catch (...) {
            }
        }
    }
}

bool CMsnTcp::Send(std::string_view data)
{
    std::shared_ptr<Shared> shared = m_shared;
    std::lock_guard lock(shared->sendMutex);
    if (!shared->open)
        return false;
    if (!corvan::SendAll(shared->fd.get(), data)) {
        shared->open = false;
        return false;
    }
    return true;
}

void CMsnTcp::Close()
{
    std::shared_ptr<Shared> shared = m_shared;
    std::lock_guard lock(shared->sendMutex);
    shared->open = false;
    if (shared->fd.valid())
        ::shutdown(shared->fd.get(), SHUT_RDWR);
}

void CMsnTcp::Stop()
{
    std::shared_ptr<Shared> shared = m_shared;
    bool onReceiveThread = m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
    {
        // From another thread this waits for a receive call in progress, so
        // callers must not hold a lock that the receive function takes.
        std::lock_guard lock(shared->fnMutex);
        shared->receive = nullptr;
    }
    Close();
    if (m_thread.joinable()) {
        if (onReceiveThread)
            m_thread.detach(); // the thread ends by itself once the current call returns
        else
            m_thread.join();
    }
}

bool CMsnTcp::IsConnected() const
{
    std::shared_ptr<Shared> shared = m_shared;
    std::lock_guard lock(shared->sendMutex);
    return shared->open;
}

} // namespace quasel

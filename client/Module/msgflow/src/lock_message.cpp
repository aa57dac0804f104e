// The locked-time buffer of group stanzas and its replay.
#include "msgflow/lock_message.h"

#include "msgflow/context.h"
#include "msgflow/message.h"

namespace {

void WaitOneSecond()
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

CLockMessage::CLockMessage(CMessage* message, Delay delay)
    : m_message(message), m_delay(delay ? std::move(delay) : Delay(WaitOneSecond))
{
}

CLockMessage::~CLockMessage()
{
    WaitIdle();
    for (std::thread& thread : m_threads)
        thread.join();
    disconnect_all();
}

void CLockMessage::Lock()
{
    if (!m_message)
        return;
    std::lock_guard lock(m_mutex);
    // One connection for the buffer's life: the parser emits only while the
    // client is locked, and a replay never cuts it, so a lock that begins
    // while a replay runs holds its stanzas like any other.
    if (!m_connected) {
        m_message->lockedNode.connect(this, &CLockMessage::OnLockedNode);
        m_connected = true;
    }
}

void CLockMessage::OnLockedNode(void* node)
{
    auto* document = static_cast<CXmlDocument*>(node);
    if (!document)
        return;
    auto copy = std::make_unique<CXmlDocument>(document->GetXml());
    copy->Load();
    if (!copy->IsLoaded())
        return;
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(copy));
}

int CLockMessage::StartReplay()
{
    if (!m_message)
        return 1;
    std::unique_lock lock(m_mutex);
    if (m_running == 0) {
        // Earlier replays have ended; let their threads go.
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    // The replay takes what was held up to now; a later lock starts a new queue.
    std::list<std::unique_ptr<CXmlDocument>> queue;
    queue.swap(m_queue);
    ++m_running;
    m_threads.emplace_back([this, held = std::move(queue)]() mutable { Replay(std::move(held)); });
    return 0;
}

void CLockMessage::Replay(std::list<std::unique_ptr<CXmlDocument>> queue)
{
    m_delay();
    // Straight to the parser: a connection made here would change the
    // parser's connection table from this thread while others use it.
    for (auto it = queue.begin(); it != queue.end(); it = queue.erase(it)) {
        if (MsgFlowContext().IsLocked()) {
            // Locked again meanwhile: the rest waits, ahead of what the new
            // lock holds, for the next unlock.
            std::lock_guard lock(m_mutex);
            m_queue.splice(m_queue.begin(), queue, it, queue.end());
            break;
        }
        m_message->OnNode(it->get());
    }
    std::lock_guard lock(m_mutex);
    --m_running;
    m_idle.notify_all();
}

void CLockMessage::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

size_t CLockMessage::Queued() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

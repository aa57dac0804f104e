// Holds the group-chat stanzas that arrive while the client is locked and
// replays them, in arrival order, one second after unlocking.
#pragma once

#include "common/sigslot.h"
#include "common/xml_document.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class CMessage;

// OnLockedNode runs on the parse thread, StartReplay and Lock on the UI
// thread, the replay on a thread of its own. The queue is guarded by the
// buffer's lock and the replay takes it whole, so stanzas held by a new
// lock while a replay runs wait for the next replay; only the replay's own
// connection is cut when it ends.
// The replay starts only when the user unlocks with the password: a
// sign-in error leaves the client locked, and what is held stays held.
// The queue has no cap yet: a cap would have to drop group messages or
// deliver them into the hidden windows, and neither is settled.
class CLockMessage : public sigslot::has_slots {
public:
    // The wait before the replay; tests shorten it.
    using Delay = std::function<void()>;

    explicit CLockMessage(CMessage* message, Delay delay = {});
    ~CLockMessage() override;

    // Connects to the parser's locked-node signal (the main window calls it
    // when the user locks, before setting the lock flag).
    void Lock();
    // Copies and queues a stanza.
    void OnLockedNode(void* document);
    // 1 without a parser; otherwise starts the replay thread, 0.
    int StartReplay();
    // Waits until no replay runs (for shutdown and tests).
    void WaitIdle();
    size_t Queued() const;

private:
    void Replay(std::list<std::unique_ptr<CXmlDocument>> queue);

    CMessage* m_message;
    Delay m_delay;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::list<std::unique_ptr<CXmlDocument>> m_queue;
    int m_running = 0;
    bool m_connected = false;
    std::list<std::thread> m_threads;
};

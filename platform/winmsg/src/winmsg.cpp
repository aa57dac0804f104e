#include "platform/winmsg.h"

#include "platform/sync.h"
#include "platform/task.h"
#include "platform/text.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

struct ThreadState;
class Receiver;

struct SendRequest {
    WindowHandle target = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::shared_ptr<ThreadState> sender;
    bool done = false;   // guarded by sender->mutex
    intptr_t result = 0;
};

// What every thread that owns windows or sends messages keeps: the sends
// waiting to be run by this thread.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable cv;   // a send arrived for us, or one of ours is done
    std::deque<std::shared_ptr<SendRequest>> incoming;
    bool closed = false;          // the thread has ended
};

struct WindowRecord {
    WindowHandle handle = 0;
    CWindowBase* window = nullptr;
    std::thread::id thread;
    std::shared_ptr<ThreadState> threadState;
    Receiver* receiver = nullptr;   // lives on the window's thread
    std::atomic<bool> alive{true};
};

namespace {

void complete(const std::shared_ptr<SendRequest>& request, intptr_t result)
{
    std::lock_guard lock(request->sender->mutex);
    request->done = true;
    request->result = result;
    request->sender->cv.notify_all();
}

// Fails every send still queued for a thread that ends.
struct ThreadStateHolder {
    std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
    ~ThreadStateHolder()
    {
        std::deque<std::shared_ptr<SendRequest>> left;
        {
            std::lock_guard lock(state->mutex);
            state->closed = true;
            left.swap(state->incoming);
        }
        for (auto& request : left)
            complete(request, 0);
    }
};

const std::shared_ptr<ThreadState>& currentThreadState()
{
    thread_local ThreadStateHolder holder;
    return holder.state;
}

struct Windows {
    std::mutex mutex;
    std::unordered_map<WindowHandle, std::shared_ptr<WindowRecord>> byHandle;
    WindowHandle next = 1;
};

// Never destroyed: a worker that outlives the run (a mail send waiting on
// its server, say) may still post to a window while the process exits.
Windows& windows()
{
    static Windows* w = new Windows;
    return *w;
}

std::shared_ptr<WindowRecord> findWindow(WindowHandle handle)
{
    Windows& w = windows();
    std::lock_guard lock(w.mutex);
    auto it = w.byHandle.find(handle);
    return it == w.byHandle.end() ? nullptr : it->second;
}

const QEvent::Type kPostedType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSentType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A posted message on its way; frees its record unless it was delivered,
// which also covers the queue of a receiver destroyed before delivery.
class PostedEvent : public QEvent {
public:
    PostedEvent(uint32_t message, uintptr_t wParam, intptr_t lParam, RecordDeleter deleter)
        : QEvent(kPostedType), m_message(message), m_wParam(wParam), m_lParam(lParam), m_deleter(deleter)
    {
    }
    ~PostedEvent() override
    {
        if (!m_delivered && m_deleter)
            m_deleter(m_lParam);
    }
    uint32_t m_message;
    uintptr_t m_wParam;
    intptr_t m_lParam;
    RecordDeleter m_deleter;
    bool m_delivered = false;
};

// Runs the sends queued for the calling thread.
void runIncomingSends();

intptr_t callWindow(const std::shared_ptr<WindowRecord>& record, uint32_t message, uintptr_t wParam,
                    intptr_t lParam);

std::atomic<const Clock*> g_pacingClock{nullptr};

int64_t pacingNowMs()
{
    const Clock* clock = g_pacingClock.load();
    return (clock ? *clock : Clock::system()).nowMs();
}

// Comes back to a thread's pacer when the turn that posted it is over.
const QEvent::Type kTurnOverType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A posted message put off to a later turn; frees its record unless it was
// delivered.
struct HeldPost {
    std::shared_ptr<WindowRecord> record;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    RecordDeleter deleter = nullptr;
    bool delivered = false;

    HeldPost() = default;
    HeldPost(const HeldPost&) = delete;
    HeldPost& operator=(const HeldPost&) = delete;
    ~HeldPost()
    {
        if (!delivered && deleter)
            deleter(lParam);
    }
};

// One per thread that handles posted messages: what they took of the
// current turn, and those put off to later turns, oldest first.
//
// A turn ends when Qt's batch of posted events does: the first posted
// message of a turn posts a marker to this object, and Qt hands an event
// posted during a batch to the next batch only, so the marker comes back
// once the rest of the batch has been handled (or put off).
class Pacer : public QObject {
public:
    // A posted message that reached its live window: handled now, or put
    // off when this turn's budget is spent or older ones are waiting.
    void handle(const std::shared_ptr<WindowRecord>& record, PostedEvent& posted)
    {
        openTurn();
        posted.m_delivered = true;   // handled here or owned by the held copy
        if (!m_held.empty() || m_spentMs > kPostedTurnBudgetMs) {
            auto held = std::make_unique<HeldPost>();
            held->record = record;
            held->message = posted.m_message;
            held->wParam = posted.m_wParam;
            held->lParam = posted.m_lParam;
            held->deleter = posted.m_deleter;
            m_held.push_back(std::move(held));
            return;
        }
        deliver(record, posted.m_message, posted.m_wParam, posted.m_lParam);
    }

    // Frees the held records of a window that ended. Window's thread only.
    void drop(const WindowRecord* record)
    {
        std::vector<std::unique_ptr<HeldPost>> dropped;   // freed after the queue is left
        for (auto it = m_held.begin(); it != m_held.end();) {
            if ((*it)->record.get() == record) {
                dropped.push_back(std::move(*it));
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != kTurnOverType)
            return QObject::event(e);
        m_turnOpen = false;
        m_spentMs = 0;
        // A window procedure may run a nested loop that ends this turn too;
        // so the queue is read afresh for each message.
        while (!m_held.empty() && m_spentMs <= kPostedTurnBudgetMs) {
            openTurn();
            std::unique_ptr<HeldPost> next = std::move(m_held.front());
            m_held.pop_front();
            if (next->record->alive) {
                next->delivered = true;
                deliver(next->record, next->message, next->wParam, next->lParam);
            }
            // else its window ended while it was held: the record is freed here.
        }
        return true;
    }

private:
    void openTurn()
    {
        if (m_turnOpen)
            return;
        m_turnOpen = true;
        QCoreApplication::postEvent(this, new QEvent(kTurnOverType));
    }

    void deliver(const std::shared_ptr<WindowRecord>& record, uint32_t message, uintptr_t wParam, intptr_t lParam)
    {
        const int64_t start = pacingNowMs();
        callWindow(record, message, wParam, lParam);
        m_spentMs += std::max<int64_t>(0, pacingNowMs() - start);
    }

    bool m_turnOpen = false;
    int64_t m_spentMs = 0;
    std::deque<std::unique_ptr<HeldPost>> m_held;
};

// The calling thread's pacer, or null before its first posted message.
thread_local Pacer* t_pacer = nullptr;

// Frees the thread's pacer, and with it the records still held, when the
// thread ends.
struct PacerHolder {
    std::unique_ptr<Pacer> pacer;
    ~PacerHolder()
    {
        t_pacer = nullptr;   // windows ended by a freed record's deleter find no pacer
        pacer.reset();
    }
};

Pacer& currentPacer()
{
    thread_local PacerHolder holder;
    if (!holder.pacer) {
        holder.pacer = std::make_unique<Pacer>();
        t_pacer = holder.pacer.get();
    }
    return *holder.pacer;
}

} // namespace

// The QObject that stands for a window on its thread.
class Receiver : public QObject {
public:
    explicit Receiver(std::shared_ptr<WindowRecord> record) : m_record(std::move(record)) {}

    int m_depth = 0;   // WindowProc calls under way (for destruction inside one)
    std::map<uintptr_t, int> m_timers;   // our id -> Qt's

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == kPostedType) {
            auto* posted = static_cast<PostedEvent*>(e);
            if (m_record->alive)
                currentPacer().handle(m_record, *posted);
            return true;
        }
        if (e->type() == kSentType) {
            runIncomingSends();
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override
    {
        for (const auto& [id, qtId] : m_timers) {
            if (qtId == e->timerId()) {
                uintptr_t ourId = id;   // the map may change inside WindowProc
                callWindow(m_record, WM_TIMER, ourId, 0);
                return;
            }
        }
    }

private:
    std::shared_ptr<WindowRecord> m_record;
};

namespace {

intptr_t callWindow(const std::shared_ptr<WindowRecord>& record, uint32_t message, uintptr_t wParam,
                    intptr_t lParam)
{
    if (!record->alive)
        return 0;
    Receiver* receiver = record->receiver;
    // The receiver outlives this call even when WindowProc destroys the window.
    ++receiver->m_depth;
    intptr_t result = record->window->WindowProc(message, wParam, lParam);
    if (--receiver->m_depth == 0 && !record->alive)
        receiver->deleteLater();
    return result;
}

void runRequest(const std::shared_ptr<SendRequest>& request)
{
    auto record = findWindow(request->target);
    intptr_t result = 0;
    if (record && record->alive && record->thread == std::this_thread::get_id())
        result = callWindow(record, request->message, request->wParam, request->lParam);
    complete(request, result);
}

void runIncomingSends()
{
    const auto& me = currentThreadState();
    for (;;) {
        std::shared_ptr<SendRequest> request;
        {
            std::lock_guard lock(me->mutex);
            if (me->incoming.empty())
                return;
            request = std::move(me->incoming.front());
            me->incoming.pop_front();
        }
        runRequest(request);
    }
}

// Ends a window's record: out of the table, timers off, its waiting senders
// released. Window's thread only. Takes its own reference: the window object
// may let go of the record (or be destroyed) as soon as the senders are
// released, while this is still running.
void endWindow(std::shared_ptr<WindowRecord> record)
{
    {
        Windows& w = windows();
        std::lock_guard lock(w.mutex);
        if (!record->alive)
            return;
        record->alive = false;
        w.byHandle.erase(record->handle);
    }
    std::vector<std::shared_ptr<SendRequest>> failed;
    {
        std::lock_guard lock(record->threadState->mutex);
        auto& queue = record->threadState->incoming;
        for (auto it = queue.begin(); it != queue.end();) {
            if ((*it)->target == record->handle) {
                failed.push_back(std::move(*it));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& request : failed)
        complete(request, 0);
    // Its posted messages held for a later turn are freed now.
    if (record->thread == std::this_thread::get_id() && t_pacer)
        t_pacer->drop(record.get());

    Receiver* receiver = record->receiver;
    for (const auto& [id, qtId] : receiver->m_timers)
        receiver->killTimer(qtId);
    receiver->m_timers.clear();
    // Deleting the receiver drops its queued posts, whose events then free
    // their records. Inside a WindowProc the deletion waits until it returns.
    bool threadEnded;
    {
        std::lock_guard lock(record->threadState->mutex);
        threadEnded = record->threadState->closed;
    }
    if (receiver->m_depth > 0)
        return;   // callWindow deletes it when the outermost call returns
    // A receiver whose thread has ended can go at once from any thread; one
    // on a live thread other than ours is handed to that thread.
    if (record->thread == std::this_thread::get_id() || threadEnded)
        delete receiver;
    else
        receiver->deleteLater();
}

bool onWindowThread(const std::shared_ptr<WindowRecord>& record)
{
    return record && record->alive && record->thread == std::this_thread::get_id();
}

} // namespace

CWindowBase::CWindowBase() = default;

CWindowBase::~CWindowBase() { DestroyWindowHandle(); }

WindowHandle CWindowBase::CreateWindowHandle()
{
    if (m_record && m_record->alive)
        return m_handle;
    auto record = std::make_shared<WindowRecord>();
    record->window = this;
    record->thread = std::this_thread::get_id();
    record->threadState = currentThreadState();
    record->receiver = new Receiver(record);
    Windows& w = windows();
    {
        std::lock_guard lock(w.mutex);
        record->handle = w.next++;
        w.byHandle.emplace(record->handle, record);
        m_handle = record->handle;
        m_record = std::move(record);
    }
    // A window's thread keeps answering sends while it waits for a worker to
    // stop, so a worker inside a send to it cannot hold the stop up.
    static thread_local bool hooked = false;
    if (!hooked) {
        platform::SetThreadWaitHook([] { runIncomingSends(); });
        hooked = true;
    }
    return m_handle;
}

void CWindowBase::DestroyWindowHandle()
{
    // The record leaves the object before it is ended: a sender released by
    // endWindow may go on to destroy this object while endWindow still runs.
    std::shared_ptr<WindowRecord> record;
    {
        std::lock_guard lock(windows().mutex);
        record = std::move(m_record);
        m_handle = 0;
    }
    if (record)
        endWindow(std::move(record));
}

bool IsWindow(WindowHandle window)
{
    auto record = findWindow(window);
    return record && record->alive;
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam, RecordDeleter deleter)
{
    {
        Windows& w = windows();
        std::lock_guard lock(w.mutex);   // keeps the receiver from being deleted meanwhile
        auto it = w.byHandle.find(window);
        if (it != w.byHandle.end() && it->second->alive) {
            const auto& record = it->second;
            bool threadEnded;
            {
                std::lock_guard threadLock(record->threadState->mutex);
                threadEnded = record->threadState->closed;
            }
            if (!threadEnded) {
                QCoreApplication::postEvent(record->receiver, new PostedEvent(message, wParam, lParam, deleter));
                return true;
            }
        }
    }
    if (deleter)
        deleter(lParam);
    return false;
}

intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    auto record = findWindow(window);
    if (!record || !record->alive)
        return 0;
    if (record->thread == std::this_thread::get_id())
        return callWindow(record, message, wParam, lParam);

    const auto& me = currentThreadState();
    auto request = std::make_shared<SendRequest>();
    request->target = window;
    request->message = message;
    request->wParam = wParam;
    request->lParam = lParam;
    request->sender = me;
    {
        // Checked under the thread's lock: endWindow marks the window dead
        // before it sweeps this queue, so the request is either swept or refused.
        std::lock_guard lock(record->threadState->mutex);
        if (record->threadState->closed || !record->alive)
            return 0;
        record->threadState->incoming.push_back(request);
        // The target thread may itself be waiting in a send.
        record->threadState->cv.notify_all();
    }
    {
        Windows& w = windows();
        std::lock_guard lock(w.mutex);
        if (record->alive)
            QCoreApplication::postEvent(record->receiver, new QEvent(kSentType));
        // else endWindow has failed (or will fail) the request.
    }

    std::unique_lock lock(me->mutex);
    while (!request->done) {
        if (!me->incoming.empty()) {
            auto theirs = std::move(me->incoming.front());
            me->incoming.pop_front();
            lock.unlock();
            runRequest(theirs);
            lock.lock();
            continue;
        }
        me->cv.wait(lock);
    }
    return request->result;
}

uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t elapseMs)
{
    auto record = findWindow(window);
    if (id == 0 || !onWindowThread(record))
        return 0;
    Receiver* receiver = record->receiver;
    auto it = receiver->m_timers.find(id);
    if (it != receiver->m_timers.end()) {
        receiver->killTimer(it->second);
        receiver->m_timers.erase(it);
    }
    int qtId = receiver->startTimer(static_cast<int>(std::min<uint32_t>(elapseMs, INT32_MAX)));
    if (qtId == 0)
        return 0;
    receiver->m_timers[id] = qtId;
    return id;
}

bool KillTimer(WindowHandle window, uintptr_t id)
{
    auto record = findWindow(window);
    if (!onWindowThread(record))
        return false;
    Receiver* receiver = record->receiver;
    auto it = receiver->m_timers.find(id);
    if (it == receiver->m_timers.end())
        return false;
    receiver->killTimer(it->second);
    receiver->m_timers.erase(it);
    return true;
}

bool DestroyWindow(WindowHandle window)
{
    auto record = findWindow(window);
    if (!onWindowThread(record))
        return false;
    record->window->DestroyWindowHandle();
    return true;
}

void SetPostedMessageClock(const Clock* clock) { g_pacingClock = clock; }

namespace {

struct MessageNames {
    std::mutex mutex;
    std::unordered_map<std::string, uint32_t> numbers;
    uint32_t next = 0xC000;
};

} // namespace

uint32_t RegisterWindowMessage(std::string_view name)
{
    if (name.empty())
        return 0;
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    static MessageNames& names = *new MessageNames;   // never destroyed, as windows()
    std::lock_guard lock(names.mutex);
    auto it = names.numbers.find(key);
    if (it != names.numbers.end())
        return it->second;
    if (names.next > 0xFFFF)
        return 0;
    uint32_t number = names.next++;
    names.numbers.emplace(std::move(key), number);
    return number;
}

uint32_t RegisterWindowMessage(std::wstring_view name) { return RegisterWindowMessage(W2UTF8(name)); }

} // namespace platform

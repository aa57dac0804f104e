// The posted batch of incoming records.
#include "msgflow/incoming_batch.h"

#include "platform/sync.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// Named, not anonymous: the batch's state (a class of the header) holds
// items, and a member of a type of an anonymous namespace would give it
// internal linkage in part.
namespace incoming_batch_detail {

struct Item {
    platform::WindowHandle window = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    platform::RecordDeleter deleter = nullptr;
    CIncomingBatch::Orphaned orphaned = nullptr;
    std::function<void()> call; // set instead of a record
};

} // namespace incoming_batch_detail

namespace {

using Item = incoming_batch_detail::Item;

void Drop(const Item& item)
{
    if (item.deleter && item.lParam)
        item.deleter(item.lParam);
}

} // namespace

struct CIncomingBatch::State {
    explicit State(const platform::Clock& c) : clock(c) {}
    const platform::Clock& clock;
    mutable std::mutex lock;
    std::deque<Item> items;  // lock
    bool wakePosted = false; // lock: a wake is queued or a slice runs
    uint64_t wakes = 0;      // lock

    // Queues the item; true when the caller is to post a wake.
    bool Add(Item item)
    {
        std::lock_guard guard(lock);
        items.push_back(std::move(item));
        if (wakePosted)
            return false;
        wakePosted = true;
        ++wakes;
        return true;
    }

    std::deque<Item> TakeAll()
    {
        std::lock_guard guard(lock);
        std::deque<Item> all;
        all.swap(items);
        wakePosted = false;
        return all;
    }
};

namespace {

void DeliverSlice(const std::shared_ptr<CIncomingBatch::State>& state);

// The work put off to the end of the slice the windows' thread delivers
// now; null outside a slice.
thread_local std::vector<std::function<void()>>* t_sliceEnd = nullptr;

// One slice's delivery: what is put off meanwhile is done when it ends.
class SliceScope {
public:
    SliceScope() : m_outer(t_sliceEnd) { t_sliceEnd = &m_work; }
    ~SliceScope() { Finish(); }
    SliceScope(const SliceScope&) = delete;
    SliceScope& operator=(const SliceScope&) = delete;
    // Does the work put off, and what that work puts off in turn, then
    // ends the slice.
    void Finish()
    {
        while (!m_work.empty()) {
            std::vector<std::function<void()>> due;
            due.swap(m_work);
            for (std::function<void()>& work : due)
                work();
        }
        t_sliceEnd = m_outer;
    }

private:
    std::vector<std::function<void()>> m_work;
    std::vector<std::function<void()>>* m_outer;
};

// Posts the wake to the application's thread, outside the state's lock.
// Without an application nothing would ever deliver: what waits is freed.
void PostWake(const std::shared_ptr<CIncomingBatch::State>& state)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        for (const Item& item : state->TakeAll())
            Drop(item);
        return;
    }
    std::weak_ptr<CIncomingBatch::State> weak = state;
    QMetaObject::invokeMethod(
        app,
        [weak] {
            if (auto alive = weak.lock())
                DeliverSlice(alive);
        },
        Qt::QueuedConnection);
}

void DeliverSlice(const std::shared_ptr<CIncomingBatch::State>& state)
{
    const platform::Clock& clock = state->clock;
    const int64_t start = clock.nowMs();
    SliceScope slice;
    bool cut = false;
    for (size_t delivered = 0;; ++delivered) {
        Item item;
        {
            std::lock_guard guard(state->lock);
            if (state->items.empty()) {
                // Before the slice's end is done: what that work posts gets
                // a wake of its own.
                state->wakePosted = false;
                break;
            }
            if (delivered >= CIncomingBatch::kSliceRecords ||
                (delivered > 0 && clock.nowMs() - start >= CIncomingBatch::kSliceMs)) {
                ++state->wakes;
                cut = true;
                break;
            }
            item = std::move(state->items.front());
            state->items.pop_front();
        }
        if (item.call) {
            item.call();
        } else if (platform::IsWindow(item.window)) {
            // The windows are this thread's: one that exists now takes the
            // record in this call.
            platform::SendMessage(item.window, item.message, item.wParam, item.lParam);
        } else if (item.orphaned && item.lParam) {
            item.orphaned(item.message, item.wParam, item.lParam);
        } else {
            Drop(item);
        }
    }
    slice.Finish();
    // The rest waits behind what was posted to this thread meanwhile.
    if (cut)
        PostWake(state);
}

} // namespace

CIncomingBatch::CIncomingBatch(const platform::Clock& clock) : m_state(std::make_shared<State>(clock)) {}

CIncomingBatch::~CIncomingBatch()
{
    for (const Item& item : m_state->TakeAll())
        Drop(item);
}

void CIncomingBatch::Post(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                          platform::RecordDeleter deleter, Orphaned orphaned)
{
    Item item;
    item.window = window;
    item.message = message;
    item.wParam = wParam;
    item.lParam = lParam;
    item.deleter = deleter;
    item.orphaned = orphaned;
    if (m_state->Add(std::move(item)))
        PostWake(m_state);
}

void CIncomingBatch::Call(std::function<void()> call)
{
    Item item;
    item.call = std::move(call);
    if (m_state->Add(std::move(item)))
        PostWake(m_state);
}

size_t CIncomingBatch::Waiting() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->items.size();
}

uint64_t CIncomingBatch::WakesPosted() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->wakes;
}

bool CIncomingBatch::AtSliceEnd(std::function<void()> work)
{
    if (!t_sliceEnd)
        return false;
    t_sliceEnd->push_back(std::move(work));
    return true;
}

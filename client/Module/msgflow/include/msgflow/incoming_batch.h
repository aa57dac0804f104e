// The one posted batch in which the message layer hands what it receives to
// the windows' thread. The reader appends each record with the window it is
// for (or a call to make there); one wake is posted while any wait, and the
// windows' thread delivers them in the order they came, a bounded slice per
// wake, the next wake posted behind whatever was posted meanwhile. So a
// flood of chats or room messages puts one event at a time in that thread's
// queue, and a queued call, a timer or the socket's resume waits behind one
// slice, not behind the whole flood. The records' bodies (and the records
// themselves) are bounded by the client's budget of text in flight, which
// the reader waits on before it appends.
#pragma once

#include "platform/sync.h"
#include "platform/winmsg.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Thread-safe: any thread posts; the application's thread (the windows'
// thread) delivers. May be destroyed on any thread: what still waits is
// freed through its deleters, and a wake already posted finds nothing.
class CIncomingBatch {
public:
    // At most this many records, and at most this long, per slice; each
    // slice delivers at least one.
    static constexpr size_t kSliceRecords = 64;
    static constexpr int64_t kSliceMs = 8;

    // `clock` times the slices (tests step it); it outlives the batch.
    explicit CIncomingBatch(const platform::Clock& clock = platform::Clock::system());
    ~CIncomingBatch();
    CIncomingBatch(const CIncomingBatch&) = delete;
    CIncomingBatch& operator=(const CIncomingBatch&) = delete;

    // Takes a record whose window is gone, on the windows' thread, with the
    // message it was posted with; it owns the record from the call on.
    using Orphaned = void (*)(uint32_t message, uintptr_t wParam, intptr_t lParam);

    // Queues the record for `window`, which takes it as a posted message's
    // lParam, in the order of everything queued here. A window gone by the
    // time it comes hands the record to `orphaned` where there is one, else
    // has it freed through `deleter`.
    void Post(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
              platform::RecordDeleter deleter, Orphaned orphaned = nullptr);
    // Queues a call to make on the windows' thread in the same order.
    void Call(std::function<void()> call);

    // Records and calls waiting, and the wakes posted so far (probes for
    // tests and benchmarks).
    size_t Waiting() const;
    uint64_t WakesPosted() const;

    // While the windows' thread delivers a slice (of any batch): has `work`
    // done on that thread once the slice's records and calls are delivered,
    // in the order asked, and returns true. A window puts off there what
    // each record would repeat, such as laying out its view and telling the
    // accessibility bus of the text it got: done once for a slice of
    // records, not once a record. Outside a slice: false, and `work` is
    // dropped (the caller does it at once).
    static bool AtSliceEnd(std::function<void()> work);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

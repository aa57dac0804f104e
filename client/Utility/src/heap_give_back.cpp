/*
 * Returns unused heap memory to the system while the user is away. Tick checks the idle time and
 * leaves measuring and trimming to a worker thread, which the destructor joins because it uses
 * this object's members.
 */
#include "utility/heap_give_back.h"

#include "utility/idle_time.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace {

HeapGiveBack::Hooks ProcessHeap()
{
    HeapGiveBack::Hooks hooks;
    hooks.idleMilliseconds = [] { return int64_t(GetIdleMilliseconds()); };
    hooks.unusedBytes = [] { return static_cast<size_t>(mallinfo2().fordblks); };
    hooks.giveBack = [] { malloc_trim(0); };
    return hooks;
}

} // namespace

HeapGiveBack::HeapGiveBack() : HeapGiveBack(ProcessHeap()) {}

HeapGiveBack::HeapGiveBack(Hooks hooks) : m_hooks(std::move(hooks)) {}

HeapGiveBack::~HeapGiveBack() { Wait(); }

bool HeapGiveBack::Tick()
{
    if (m_running.load() || m_hooks.idleMilliseconds() < kIdleMilliseconds)
        return false;
    // A finished worker is still joinable, and assigning over a joinable std::thread would end the
    // process.
    Wait();
    m_running.store(true);
    m_worker = std::thread([this] {
        if (m_hooks.unusedBytes() >= kUnusedBytes)
            m_hooks.giveBack();
        m_running.store(false);
    });
    return true;
}

int64_t HeapGiveBack::UntilAway() const
{
    const int64_t idle = m_hooks.idleMilliseconds();
    // An unknown idle time of -1 counts as 0, giving the full wait.
    return idle >= kIdleMilliseconds ? 0 : kIdleMilliseconds - std::max<int64_t>(idle, 0);
}

void HeapGiveBack::LimitArenas() { mallopt(M_ARENA_MAX, 2); }

void HeapGiveBack::Wait()
{
    if (m_worker.joinable())
        m_worker.join();
}

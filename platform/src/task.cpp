#include "platform/task.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {
std::atomic<int> g_nextTaskId{1};
} // namespace

ITask::ITask() : m_id(g_nextTaskId.fetch_add(1)) {}

ITask::~ITask()
{
    // A task destroyed while still attached must not be run again.
    std::shared_ptr<TaskManager> manager;
    {
        std::lock_guard lock(m_mutex);
        manager = m_manager.lock();
    }
    if (manager)
        manager->detach(this);
}

void ITask::StopTask()
{
    std::shared_ptr<TaskManager> manager;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
        manager = m_manager.lock();
    }
    if (manager)
        manager->wake();
}

void ITask::EndTask() {}

void ITask::SetTaskPriority(int priority)
{
    std::lock_guard lock(m_mutex);
    m_priority = priority;
}

int ITask::TaskPriority() const
{
    std::lock_guard lock(m_mutex);
    return m_priority;
}

bool ITask::IsStopRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stopRequested;
}

void ITask::Wake()
{
    std::shared_ptr<TaskManager> manager;
    {
        std::lock_guard lock(m_mutex);
        manager = m_manager.lock();
    }
    if (manager)
        manager->wake();
}

namespace {

thread_local std::function<void()> t_waitHook;

} // namespace

void SetThreadWaitHook(std::function<void()> hook) { t_waitHook = std::move(hook); }

struct TaskManager::Impl {
    // Serialises start, stop and close between outside threads; never taken
    // on the manager's own thread, so a task can stop its manager.
    std::mutex control;

    mutable std::mutex mutex;
    std::condition_variable wakeCv;
    std::condition_variable runDoneCv;
    std::deque<ITask*> tasks;
    ITask* running = nullptr;
    std::thread thread;
    std::atomic<std::thread::id> threadId{};
    bool started = false;
    bool stopFlag = false;
    bool closed = false;
    bool wakePending = false;
    bool exited = true;            // the worker's loop has returned
    std::condition_variable exitedCv;
    std::chrono::milliseconds idle{200};

    // Joins the worker; a thread with a wait hook keeps calling it until the
    // worker has left its loop.
    void joinWorker(std::thread& worker)
    {
        if (!worker.joinable())
            return;
        if (t_waitHook) {
            std::unique_lock lock(mutex);
            while (!exited) {
                lock.unlock();
                t_waitHook();
                lock.lock();
                exitedCv.wait_for(lock, std::chrono::milliseconds(5), [this] { return exited; });
            }
        }
        worker.join();
    }

    bool onOwnThread() const { return std::this_thread::get_id() == threadId; }

    bool attached(ITask* task) const { return std::find(tasks.begin(), tasks.end(), task) != tasks.end(); }

    void forget(ITask* task)
    {
        tasks.erase(std::find(tasks.begin(), tasks.end(), task));
        std::lock_guard taskLock(task->m_mutex);
        task->m_manager.reset();
    }

    // Ends every task still attached; whoever gets here first does it.
    void endAll()
    {
        std::deque<ITask*> left;
        {
            std::lock_guard lock(mutex);
            left.swap(tasks);
            for (ITask* task : left) {
                std::lock_guard taskLock(task->m_mutex);
                task->m_manager.reset();
            }
        }
        for (ITask* task : left)
            task->EndTask();
    }

    // The longest sleep before a task must run again: the soonest that
    // any attached task asks for. Without tasks, only a wake (an attach,
    // a stop) brings the next pass.
    std::chrono::milliseconds nextRunWithin() const
    {
        std::chrono::milliseconds soonest = ITask::kUntilWoken;
        for (const ITask* task : tasks)
            soonest = std::min(soonest, task->RunAgainWithin().value_or(idle));
        return soonest;
    }

    void loop()
    {
        std::unique_lock lock(mutex);
        while (!stopFlag) {
            wakePending = false;
            const std::vector<ITask*> pass(tasks.begin(), tasks.end());
            for (ITask* task : pass) {
                if (stopFlag)
                    break;
                if (!attached(task))
                    continue;   // detached during this pass
                int result = 0;
                const bool stopRequested = task->IsStopRequested();
                if (!stopRequested) {
                    running = task;
                    lock.unlock();
                    result = task->Run();
                    lock.lock();
                    running = nullptr;
                    runDoneCv.notify_all();
                }
                // A task that detached itself inside Run is not ours to end.
                if ((result == 0 || stopRequested) && attached(task)) {
                    forget(task);
                    lock.unlock();
                    task->EndTask();   // may delete the task
                    lock.lock();
                }
            }
            if (!stopFlag && !wakePending) {
                const auto woken = [this] { return wakePending || stopFlag; };
                const std::chrono::milliseconds wait = nextRunWithin();
                if (wait == ITask::kUntilWoken)
                    wakeCv.wait(lock, woken);
                else
                    wakeCv.wait_for(lock, wait, woken);
            }
        }
        const bool closing = closed;
        exited = true;
        exitedCv.notify_all();
        lock.unlock();
        if (closing)
            endAll();   // closed from one of our own tasks
    }
};

TaskManager::TaskManager() : m_impl(std::make_unique<Impl>()) {}

std::shared_ptr<TaskManager> TaskManager::create()
{
    return std::shared_ptr<TaskManager>(new TaskManager());
}

TaskManager::~TaskManager()
{
    Impl& d = *m_impl;
    if (d.thread.joinable() && d.onOwnThread()) {
        // The last reference went away on our own thread, which has left its
        // loop already (it holds a reference while it runs).
        d.thread.detach();
        return;
    }
    close();
}

bool TaskManager::start()
{
    Impl& d = *m_impl;
    if (d.onOwnThread()) {
        std::lock_guard lock(d.mutex);
        return !d.stopFlag;   // a task asking for its own manager to run
    }
    std::lock_guard control(d.control);
    std::thread old;
    {
        std::lock_guard lock(d.mutex);
        if (d.closed)
            return false;
        if (d.started && !d.stopFlag)
            return true;
        old = std::move(d.thread);
    }
    if (old.joinable())
        old.join();   // stopped from one of its tasks; finishing its pass
    std::lock_guard lock(d.mutex);
    d.stopFlag = false;
    d.started = true;
    d.exited = false;
    d.wakePending = true;
    // The thread holds a reference so that closing from one of its own tasks
    // cannot free the manager under it.
    d.thread = std::thread([self = shared_from_this()] { self->m_impl->loop(); });
    d.threadId = d.thread.get_id();
    return true;
}

bool TaskManager::isStarted() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->started && !m_impl->stopFlag;
}

void TaskManager::stop()
{
    Impl& d = *m_impl;
    if (d.onOwnThread()) {
        std::lock_guard lock(d.mutex);
        d.stopFlag = true;
        return;
    }
    std::lock_guard control(d.control);
    std::thread worker;
    {
        std::lock_guard lock(d.mutex);
        d.stopFlag = true;
        worker = std::move(d.thread);
    }
    d.wakeCv.notify_all();
    d.joinWorker(worker);
    std::lock_guard lock(d.mutex);
    d.started = false;
}

void TaskManager::close()
{
    Impl& d = *m_impl;
    if (d.onOwnThread()) {
        std::lock_guard lock(d.mutex);
        d.closed = true;
        d.stopFlag = true;
        return;   // the loop ends the tasks when the current Run returns
    }
    {
        std::lock_guard lock(d.mutex);
        d.closed = true;
    }
    stop();
    d.endAll();
}

bool TaskManager::attach(ITask* task)
{
    if (!task)
        return false;
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        if (d.closed || d.attached(task))
            return false;
        std::lock_guard taskLock(task->m_mutex);
        if (!task->m_manager.expired())
            return false;   // belongs to another manager
        task->m_manager = weak_from_this();
        d.tasks.push_back(task);
        d.wakePending = true;
    }
    d.wakeCv.notify_all();
    return true;
}

bool TaskManager::detach(ITask* task)
{
    if (!task)
        return false;
    Impl& d = *m_impl;
    std::unique_lock lock(d.mutex);
    if (!d.onOwnThread()) {
        // A run under way may be sending to this thread's windows: a thread
        // with a wait hook keeps answering while it waits.
        while (d.running == task) {
            if (t_waitHook) {
                lock.unlock();
                t_waitHook();
                lock.lock();
                d.runDoneCv.wait_for(lock, std::chrono::milliseconds(5), [&] { return d.running != task; });
            } else {
                d.runDoneCv.wait(lock, [&] { return d.running != task; });
            }
        }
    }
    if (!d.attached(task))
        return false;
    d.forget(task);
    return true;
}

void TaskManager::wake()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->wakePending = true;
    }
    m_impl->wakeCv.notify_all();
}

namespace {

// Attached behind the tasks a flush waits for: tasks run in the order they
// were attached, so when this one runs every earlier one has had its run.
// It owns itself, so a flush that gave up leaves nothing dangling.
class FlushMark : public ITask {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool reached = false;
    };
    explicit FlushMark(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    int Run() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->reached = true;
        }
        m_state->cv.notify_all();
        return 0;
    }
    void EndTask() override
    {
        ITask::EndTask();
        delete this;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace

bool TaskManager::flush(std::chrono::milliseconds limit)
{
    Impl& d = *m_impl;
    if (d.onOwnThread() || !isStarted())
        return false;
    auto state = std::make_shared<FlushMark::State>();
    auto* mark = new FlushMark(state);
    if (!attach(mark)) {
        delete mark;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(state->mutex);
    while (!state->reached && std::chrono::steady_clock::now() < deadline) {
        // A thread with a wait hook keeps answering while it waits, as in stop.
        if (t_waitHook) {
            lock.unlock();
            t_waitHook();
            lock.lock();
        }
        state->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                             [&] { return state->reached; });
    }
    return state->reached;
}

void TaskManager::setIdleInterval(std::chrono::milliseconds interval)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->idle = std::max(interval, std::chrono::milliseconds(1));
}

std::chrono::milliseconds TaskManager::idleWait() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->nextRunWithin();
}

size_t TaskManager::taskCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->tasks.size();
}

namespace {

std::mutex g_handlesMutex;
std::unordered_map<TaskManagerHandle, std::shared_ptr<TaskManager>> g_handles;
TaskManagerHandle g_nextHandle = 1;

std::shared_ptr<TaskManager> lookup(TaskManagerHandle handle)
{
    std::lock_guard lock(g_handlesMutex);
    auto it = g_handles.find(handle);
    return it == g_handles.end() ? nullptr : it->second;
}

} // namespace

TaskManagerHandle CreateTaskManager()
{
    auto manager = TaskManager::create();
    std::lock_guard lock(g_handlesMutex);
    TaskManagerHandle handle = g_nextHandle++;
    g_handles.emplace(handle, std::move(manager));
    return handle;
}

bool StartTaskManager(TaskManagerHandle handle)
{
    auto m = lookup(handle);
    return m && m->start();
}

bool IsStartTaskManager(TaskManagerHandle handle)
{
    auto m = lookup(handle);
    return m && m->isStarted();
}

void StopTaskManager(TaskManagerHandle handle)
{
    if (auto m = lookup(handle))
        m->stop();
}

void CloseTaskManager(TaskManagerHandle handle)
{
    std::shared_ptr<TaskManager> m;
    {
        std::lock_guard lock(g_handlesMutex);
        auto it = g_handles.find(handle);
        if (it == g_handles.end())
            return;
        m = std::move(it->second);
        g_handles.erase(it);
    }
    m->close();
}

bool AttachTask(TaskManagerHandle handle, ITask* task)
{
    auto m = lookup(handle);
    return m && m->attach(task);
}

bool DetachTask(TaskManagerHandle handle, ITask* task)
{
    auto m = lookup(handle);
    return m && m->detach(task);
}

void WakeTaskManager(TaskManagerHandle handle)
{
    if (auto m = lookup(handle))
        m->wake();
}

bool FlushTaskManager(TaskManagerHandle handle, std::chrono::milliseconds limit)
{
    auto m = lookup(handle);
    return m && m->flush(limit);
}

void SetTaskManagerIdleInterval(TaskManagerHandle handle, std::chrono::milliseconds interval)
{
    if (auto m = lookup(handle))
        m->setIdleInterval(interval);
}

} // namespace platform

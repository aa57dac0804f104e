// Task managers: each runs the tasks attached to it, one at a time, on its
// own thread. A task's Run is called again and again until it returns 0;
// then the manager calls its EndTask, where a task that owns itself
// destroys itself.
//
// Idle handling. A task that stays attached (a parser waiting for bytes, a
// keep-alive) returns 1 even when it had nothing to do, so calling it in a
// tight loop would burn a core. After each pass over its tasks the manager
// therefore sleeps until it is woken or its idle interval has passed. It is
// woken by AttachTask, by WakeTaskManager (for whoever hands a task new work,
// e.g. the code that appends received bytes to the parser's buffer) and by
// ITask::Wake (a task that knows it has more to do right away, e.g. a second
// frame already buffered). Waking is cheap and never lost: a wake during a
// pass makes the next pass start at once. How long the manager sleeps when
// nobody wakes it is up to its tasks: each says after a run when it must run
// again (RunAgainWithin): a task whose work always comes with a wake waits
// for the wake alone, a time-driven one such as the keep-alive names its next
// due time, and a task that says nothing is run again after the manager's
// idle interval (default 200 ms). A manager whose tasks all wait for a wake
// sleeps until one comes. This keeps Run free of any waiting of its own, so
// one manager can hold several tasks.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class TaskManager;

// A job for a task manager. Run is called on the manager's thread; the other
// members are thread-safe.
class ITask {
public:
    ITask();
    // Detach a task (or let it end) before destroying it: by the time this
    // base destructor detaches a still attached task, the derived part is gone.
    virtual ~ITask();
    ITask(const ITask&) = delete;
    ITask& operator=(const ITask&) = delete;

    // The task's body: 1 to be run again, 0 when finished.
    virtual int Run() = 0;
    // After a run that returned 1: within how long the task must run again
    // although nobody woke its manager. kUntilWoken when its next run needs
    // a wake (new work is always announced by one); nullopt for the
    // manager's idle interval. Called on the manager's thread with the
    // manager's lock held: it must be quick and take no lock of the manager.
    static constexpr std::chrono::milliseconds kUntilWoken = std::chrono::milliseconds::max();
    virtual std::optional<std::chrono::milliseconds> RunAgainWithin() const { return std::nullopt; }
    // Asks the manager to end the task before its next run (its EndTask is
    // then called on the manager's thread, or by CloseTaskManager).
    virtual void StopTask();
    // Called once by the manager after Run returned 0, after StopTask, or
    // when the manager is closed with the task still attached. A task that
    // owns itself overrides it, calls the base and then deletes itself.
    virtual void EndTask();

    // A number unique to this task in the process (for log lines).
    int TaskID() const { return m_id; }
    // Kept for callers that set it; tasks run in the order they were attached.
    void SetTaskPriority(int priority);
    int TaskPriority() const;
    bool IsStopRequested() const;

protected:
    // Asks the task's manager for another pass at once instead of after its
    // idle interval. Does nothing when the task is not attached.
    void Wake();

private:
    friend class TaskManager;
    const int m_id;
    mutable std::mutex m_mutex;
    int m_priority = 0;
    bool m_stopRequested = false;
    std::weak_ptr<TaskManager> m_manager;   // set while attached
};

// One worker thread and its tasks. Thread-safe; Stop and Close may be called
// from one of its own tasks too (they then take effect when that Run returns).
class TaskManager : public std::enable_shared_from_this<TaskManager> {
public:
    static std::shared_ptr<TaskManager> create();
    ~TaskManager();

    bool start();
    bool isStarted() const;
    // Lets the current Run finish and ends the thread. Attached tasks stay
    // attached and run again after the next start().
    void stop();
    // Stops, then ends every task still attached (EndTask). The manager
    // accepts no tasks afterwards.
    void close();

    // False when the task is null, already attached somewhere or the manager
    // is closed. Tasks run in the order they were attached.
    bool attach(ITask* task);
    // Removes a task without ending it; the caller has it back. When the task
    // is running on another thread, waits until its Run has returned, so the
    // caller may free what the task uses. False when it was not attached here.
    bool detach(ITask* task);
    void wake();
    // Waits until every task attached before the call has had its run, at
    // most `limit`: what a connection queued goes out before it closes.
    // False when the time ran out, the manager is not running, or when
    // called from the manager's own thread (which would wait on itself).
    bool flush(std::chrono::milliseconds limit);
    void setIdleInterval(std::chrono::milliseconds interval);
    // How long the manager sleeps after a pass when nobody wakes it, as its
    // tasks ask now; ITask::kUntilWoken when only a wake ends the sleep.
    std::chrono::milliseconds idleWait() const;
    size_t taskCount() const;

private:
    TaskManager();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    friend class ITask;
};

// A thread that waits for a manager's worker to stop (stop, close) may have
// to keep answering others meanwhile: a window's thread answers messages its
// workers send it, or a worker inside such a send and the thread stopping it
// would wait on each other for ever. A thread sets its hook once; stop and
// close call it every few milliseconds while they wait.
void SetThreadWaitHook(std::function<void()> hook);

// The handle interface the client uses. 0 is the empty handle; a closed or
// unknown handle is refused (false or nothing done), never dereferenced.
using TaskManagerHandle = std::uintptr_t;

TaskManagerHandle CreateTaskManager();
bool StartTaskManager(TaskManagerHandle handle);
bool IsStartTaskManager(TaskManagerHandle handle);
void StopTaskManager(TaskManagerHandle handle);
// Closes the manager (see TaskManager::close) and invalidates the handle.
void CloseTaskManager(TaskManagerHandle handle);
bool AttachTask(TaskManagerHandle handle, ITask* task);
bool DetachTask(TaskManagerHandle handle, ITask* task);
void WakeTaskManager(TaskManagerHandle handle);
bool FlushTaskManager(TaskManagerHandle handle, std::chrono::milliseconds limit);
void SetTaskManagerIdleInterval(TaskManagerHandle handle, std::chrono::milliseconds interval);

} // namespace platform

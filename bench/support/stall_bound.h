// The bound of every wait in the benchmarks: a wait goes on as long as what
// it waits on moves, however slowly a busy machine lets it move, and gives
// up once nothing moved for the stall limit. A fixed deadline would fail a
// slow but healthy run on a loaded machine and keep a hung one waiting as
// long as a healthy one; a stall bound does neither.
//
// What counts as movement is the waiting code's to say: a count that grows
// (pictures decoded, messages pushed, bytes received), text laid out, or the
// CPU time of the process doing the work (CpuTicks). A wait for one event
// with nothing to watch before it is a stall bound with no progress at all:
// it gives up the limit after it began.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace benchsupport {

// How long a wait may go without progress.
inline constexpr std::chrono::seconds kStallLimit{120};

class StallBound {
public:
    using Clock = std::chrono::steady_clock;

    explicit StallBound(std::chrono::milliseconds limit = kStallLimit)
        : m_limit(limit), m_began(Clock::now()), m_last(m_began)
    {
    }

    // Notes where the work stands: a mark other than the last one noted is
    // progress (the first mark is where it began, not progress).
    void Note(int64_t mark)
    {
        if (m_noted && mark != m_mark)
            m_last = Clock::now();
        m_noted = true;
        m_mark = mark;
    }
    // Notes where the work stands through mark(), read at most ten times a
    // second: a wait's loop may turn far more often than that, and reading
    // the marks (the /proc files of CpuTicks) would take the time of the
    // work it waits on.
    template <class Mark>
    void Watch(Mark&& mark)
    {
        const Clock::time_point now = Clock::now();
        if (m_noted && now - m_read < std::chrono::milliseconds(100))
            return;
        m_read = now;
        Note(mark());
    }
    // Notes progress seen by other means.
    void Progressed() { m_last = Clock::now(); }

    bool Stalled() const { return Clock::now() - m_last >= m_limit; }
    // How long the wait may still go without progress (zero once stalled):
    // the time-out of a blocking wait for the next sign of it.
    std::chrono::milliseconds Remaining() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_last + m_limit - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }

    double SecondsSinceProgress() const { return Seconds(Clock::now() - m_last); }
    double SecondsWaited() const { return Seconds(Clock::now() - m_began); }
    double LimitSeconds() const { return Seconds(m_limit); }

    // "nothing moved for 120 s (of 340 s waited)", for the line that says
    // why a wait gave up.
    std::string Describe() const
    {
        char text[96];
        std::snprintf(text, sizeof text, "nothing moved for %.0f s (of %.0f s waited)", SecondsSinceProgress(),
                      SecondsWaited());
        return text;
    }

private:
    template <class Duration>
    static double Seconds(Duration d)
    {
        return std::chrono::duration<double>(d).count();
    }

    std::chrono::milliseconds m_limit;
    Clock::time_point m_began;
    Clock::time_point m_last;
    Clock::time_point m_read;
    bool m_noted = false;
    int64_t m_mark = 0;
};

// utime + stime of a /proc stat line, in clock ticks; -1 when unreadable.
inline int64_t StatTicks(const std::string& stat)
{
    // The fields after the command name, which may hold spaces and brackets.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    int64_t utime = 0;
    int64_t stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12)
            utime = std::stoll(field);
        else if (i == 13)
            stime = std::stoll(field);
    }
    return utime + stime;
}

// The CPU time (user and system, every thread) the process `pid` has used,
// in clock ticks; -1 once it is gone. A process that works, however little
// of the machine it gets, moves this.
inline int64_t CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return -1;
    return StatTicks(stat);
}

// The CPU time of this process's threads other than the calling one, in
// clock ticks: in a benchmark whose calling thread runs the event loop, the
// readers, workers and server threads doing the work it waits on move this.
inline int64_t OtherThreadsCpuTicks()
{
    const std::string self = std::to_string(::gettid());
    int64_t ticks = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string tid = task.path().filename().string();
        if (tid == self)
            continue;
        std::ifstream in(task.path() / "stat");
        std::string stat;
        if (std::getline(in, stat))
            ticks += std::max<int64_t>(0, StatTicks(stat));
    }
    return ticks;
}

} // namespace benchsupport

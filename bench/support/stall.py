"""The bound of every wait of the python benchmark drivers, as
bench/support/stall_bound.h is the C++ benchmarks': a wait goes on as long
as what it waits on moves, however slowly a busy machine lets it move, and
gives up once nothing moved for STALL_S seconds. What counts as movement is
the waiting code's to say (a count that grows, a log that lengthens, the CPU
time of the process doing the work); a wait for one event with nothing to
watch gives up STALL_S seconds after it began.

A process is idle once it has used at most one clock tick (10 ms) of CPU in
the last two seconds: a client that only wakes to flicker its tray icon
rests, however many times the machine's load makes each wake cost. A wait
for that is bounded by the process's own work: it gives up once the
process has used STALL_S seconds of CPU time without resting (it spins),
or once it has woken all through STALL_S seconds while using too little
CPU to be doing any work (it never rests). A process the machine starves
uses no CPU and counts as resting."""
import os
import time

# How long a wait may go without progress, in seconds.
STALL_S = 120
# A process that uses less than this share of one CPU over a whole stall
# limit while never resting is waking for nothing.
WAKING_SHARE = 0.05


class StallBound:
    """Where a wait stands: note() marks, any mark other than the last is
    progress; stalled() once nothing moved for the limit."""

    def __init__(self, limit=STALL_S):
        self.limit = limit
        self.began = self.last = time.monotonic()
        self.mark = None
        self.noted = False

    def note(self, mark):
        if self.noted and mark != self.mark:
            self.last = time.monotonic()
        self.noted, self.mark = True, mark

    def progressed(self):
        self.last = time.monotonic()

    def stalled(self):
        return time.monotonic() - self.last >= self.limit

    def describe(self):
        now = time.monotonic()
        return f"nothing moved for {now - self.last:.0f} s (of {now - self.began:.0f} s waited)"


def cpu_ticks(pid):
    """The CPU time (user and system, every thread) of process pid in clock
    ticks; -1 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rpartition(")")[2].split()
    except OSError:
        return -1
    return int(fields[11]) + int(fields[12])


def wakeups(pid):
    """How many times the threads of process pid have gone to sleep and
    woken again so far (their voluntary context switches)."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def wait_for(what, condition, progress=None, process=None, limit=STALL_S, poll=0.1):
    """Until condition() gives a true value, which it returns. progress(),
    when given, tells where the work stands (any change is progress);
    without it the wait gives up limit seconds after it began. Raises
    RuntimeError once nothing moved for limit seconds or once process (a
    Popen) has ended."""
    bound = StallBound(limit)
    while True:
        value = condition()
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{what}: the process ended with {process.returncode}")
        if progress is not None:
            bound.note(progress())
        if bound.stalled():
            raise RuntimeError(f"{what}: not yet, {bound.describe()}")
        time.sleep(poll)


def wait_idle(pid, quiet_seconds=2.0, limit=STALL_S, allowance=1):
    """Until process pid rests: it has used at most allowance clock ticks of
    CPU time (10 ms each) in the last quiet_seconds, under half a percent of
    a CPU over two seconds. A client waking only to flicker its tray icon
    rests; one still taking in messages does not. Gives up (RuntimeError)
    once it has used limit seconds of CPU since the wait began without
    resting, or once it has used CPU all through the last limit seconds
    without resting while using under WAKING_SHARE of a CPU."""
    tick = os.sysconf("SC_CLK_TCK")
    first = cpu_ticks(pid)
    began = time.monotonic()
    # (time, ticks), one every quarter second, as far back as is needed.
    samples = [(began, first)]
    while True:
        time.sleep(0.25)
        now_ticks = cpu_ticks(pid)
        now = time.monotonic()
        if now_ticks < 0:
            raise RuntimeError("the process ended while waiting for it to go idle")
        samples.append((now, now_ticks))
        horizon = now - max(quiet_seconds, limit)
        while len(samples) > 2 and samples[1][0] <= horizon:
            samples.pop(0)
        # The ticks as the last quiet_seconds began: the last sample at or
        # before that moment.
        window = [s for s in samples if s[0] <= now - quiet_seconds]
        if window and now_ticks - window[-1][1] <= allowance:
            return
        spent = (now_ticks - first) / tick
        if spent >= limit:
            raise RuntimeError(f"the client used {spent:.0f} s of CPU without resting {quiet_seconds:.0f} s "
                               f"({now - began:.0f} s waited)")
        if now - began >= limit:
            share = (now_ticks - samples[0][1]) / tick / (now - samples[0][0])
            if share < WAKING_SHARE:
                raise RuntimeError(f"the client woke all through the last {limit:.0f} s without resting "
                                   f"{quiet_seconds:.0f} s, using {share * 100:.1f} % of a CPU")

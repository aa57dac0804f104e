"""A virtual desktop for the end-to-end run and the means to read and drive
the programs on it: Xvfb with a window manager and a tray, the accessibility
bus, X input through xdotool and screenshots through ImageMagick.

Every wait here polls a condition with a time-out; a failed wait raises
StepFailed naming the step, with a screenshot of the screen at that moment.
"""
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

POLL = 0.1  # seconds between two looks at a condition


class Spent:
    """Where the run's time goes, by kind (screenshots, typing, waits that
    ended on their condition, waits that ran out), summed until taken: each
    scenario prints its share, so a slow run shows what to cut."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seconds = {}

    def add(self, kind, seconds):
        with self.lock:
            self.seconds[kind] = self.seconds.get(kind, 0.0) + seconds

    def take(self):
        with self.lock:
            taken, self.seconds = self.seconds, {}
        return taken


SPENT = Spent()


class ProgramTime:
    """The time the machine gives the run's programs, the clock every wait of
    the run is bounded by. While the programs work (their threads were
    runnable for a tenth of the time at least, running or waiting for a
    processor) it runs at the share of that time they ran: a loaded machine
    that keeps them waiting for a processor slows it down as much as it
    slows them (each thread's run-queue wait, /proc/<pid>/task/<tid>/
    schedstat, and the time a thread is found waiting for the disk), down
    to a twentieth of the wall clock. While they rest it
    runs as the wall clock does, so a message that never comes fails its
    wait after its time-out as on a quiet machine. The programs are the
    driver and every process below it (the clients, their services, the
    servers, the X server, the window manager, the accessibility bus),
    their threads at normal priority: a thread that asks for low priority
    (the history store's index catch-up) is starved by a busy machine by
    design and says nothing of how fast the run can go. So a busy machine
    slows a run down without failing it."""

    SAMPLE = 0.5    # seconds between two readings of the programs' threads
    WORKING = 0.1   # runnable time per second of the programs that counts as working
    SLOWEST = 0.05  # the slowest rate, against the wall clock

    def __init__(self):
        self.lock = threading.Lock()
        self.wall = time.monotonic()
        self.given = 0.0        # program time at the last reading
        self.rate = 1.0         # its rate since the reading before
        self.threads = {}       # tid: (cpu ns, run-queue wait ns) at the last reading
        self.reader = None      # the reading thread's id
        self.started = False

    def start(self):
        if not self.started:
            self.started = True
            threading.Thread(target=self._sample, daemon=True, name="program time").start()

    def now(self):
        """The program time now, in seconds (interpolated between readings
        at the last rate; before start() the wall clock's)."""
        with self.lock:
            return self.given + (time.monotonic() - self.wall) * self.rate

    def _sample(self):
        # This thread's own reading is left out: it is not what the run waits on.
        self.reader = str(threading.get_native_id())
        while True:
            time.sleep(self.SAMPLE)
            try:
                ran, waited = self._read(time.monotonic() - self.wall)
            except Exception:  # a reading that failed leaves the rate as it was
                continue
            with self.lock:
                now = time.monotonic()
                runnable = (ran + waited) / 1e9
                rate = max(self.SLOWEST, ran / (ran + waited)) if runnable >= self.WORKING * (now - self.wall) \
                    else 1.0
                self.given += (now - self.wall) * self.rate
                self.wall, self.rate = now, rate

    def _read(self, elapsed):
        """The processor time and run-queue wait (ns) the programs' threads
        at normal priority gained since the last reading, elapsed seconds
        ago."""
        root = os.getpid()
        parents = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        parents[int(entry)] = int(f.read().rpartition(")")[2].split()[1])
                except (OSError, IndexError, ValueError):
                    pass
        ours = []
        for pid in parents:
            ancestor = pid
            while ancestor not in (root, 0, 1) and ancestor in parents:
                ancestor = parents[ancestor]
            if ancestor == root:
                ours.append(pid)
        now, ran, waited = {}, 0, 0
        for pid in ours:
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for tid in tasks:
                if tid == self.reader:
                    continue
                try:
                    with open(f"/proc/{pid}/task/{tid}/stat") as f:
                        fields = f.read().rpartition(")")[2].split()
                    with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                        cpu, delay = (int(v) for v in f.read().split()[:2])
                    state, nice = fields[0], int(fields[16])
                except (OSError, IndexError, ValueError):
                    continue
                if nice > 0:
                    continue
                now[tid] = (cpu, delay)
                before = self.threads.get(tid, (0, 0))
                ran += max(0, cpu - before[0])
                waited += max(0, delay - before[1])
                # Waiting for the disk (a page of the program read in, a
                # file written) is the machine's delay too; the kernel
                # keeps no time of it here, so a thread found so counts as
                # kept waiting since the last reading.
                if state == "D":
                    waited += int(elapsed * 1e9)
        self.threads = now
        return ran, waited


PROGRAM_TIME = ProgramTime()


class Progress:
    """The run's bound, which follows its progress: every step recorded and
    every wait that ends (on its condition or at its own time-out) counts as
    the run advancing. A watch thread calls on_stall once nothing advanced
    for stall seconds of program time (ProgramTime): a run that goes on
    slowly on a loaded machine is never stopped, one that hangs (a program
    that no longer answers the bus, a tool that never returns) is stopped
    and named where it stood."""

    def __init__(self, stall):
        self.stall = stall
        self.last = PROGRAM_TIME.now()
        self.what = "the start"
        self.on_stall = None
        self.lock = threading.Lock()

    def advanced(self, what):
        with self.lock:
            self.last, self.what = PROGRAM_TIME.now(), what

    def watch(self, on_stall):
        self.on_stall = on_stall
        threading.Thread(target=self._watch, daemon=True, name="progress").start()

    def _watch(self):
        while True:
            time.sleep(min(5.0, self.stall / 4))
            with self.lock:
                idle, what = PROGRAM_TIME.now() - self.last, self.what
            if idle > self.stall:
                self.on_stall(idle, what)
                return


# No bound until the run sets one (place_starts.py keeps its own).
PROGRESS = Progress(float("inf"))

TOOLS = ["Xvfb", "openbox", "xdotool", "import", "dbus-run-session"]
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class StepFailed(Exception):
    def __init__(self, step, message):
        super().__init__(f"[{step}] {message}")
        self.step = step


def missing_tools():
    """What the run needs and this machine lacks (the run is skipped then)."""
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if not os.path.exists(BUS_LAUNCHER):
        missing.append(BUS_LAUNCHER)
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        missing.append("python3-pyatspi")
    return missing


def start_time(pid):
    """The kernel's start time of a process (clock ticks since boot), None
    when it is gone: with the id it names one process, never a later one
    that was given the same id."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat.rpartition(")")[2].split()[19]


def stop_leftovers(ledger):
    """Stops the process groups that an earlier run recorded in ledger and
    that still run (a run killed by its time limit cannot stop them), so the
    next run neither shares their ports nor has its folder written under
    it. Each is matched by id and start time."""
    try:
        with open(ledger) as f:
            entries = [line.split() for line in f]
    except OSError:
        return
    left = []
    for entry in entries:
        if len(entry) == 2 and entry[0].isdigit() and start_time(int(entry[0])) == entry[1]:
            left.append(int(entry[0]))
            try:
                os.killpg(int(entry[0]), signal.SIGKILL)
            except OSError:
                pass
    deadline = time.monotonic() + 10
    while left and time.monotonic() < deadline:
        left = [pid for pid in left if start_time(pid) is not None and not zombie(pid)]
        time.sleep(POLL)


def cpu_seconds(root=None):
    """Processor time used so far by process root (the driver by default) and
    every process below it, those that ended included as far as their
    parents waited for them."""
    root = root or os.getpid()
    tick = os.sysconf("SC_CLK_TCK")
    parents, used = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        used[int(entry)] = sum(int(v) for v in fields[11:15])
    total = 0
    for pid, ticks in used.items():
        ancestor = pid
        while ancestor not in (root, 0, 1) and ancestor in parents:
            ancestor = parents[ancestor]
        if ancestor == root:
            total += ticks
    return total / tick


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True


class Processes:
    """Every process the run starts, stopped by its own id at the end. Each
    one's id and start time also go to the ledger file, which the next run
    reads to stop what this one could not."""

    def __init__(self, ledger=None):
        self.started = []  # (name, Popen)
        self.ledger = ledger

    def start(self, name, argv, log_path=None, stdin=subprocess.DEVNULL, **kwargs):
        out = open(log_path, "wb") if log_path else subprocess.DEVNULL
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT if log_path else subprocess.DEVNULL,
                                stdin=stdin, start_new_session=True, **kwargs)
        if log_path:
            out.close()
        self.started.append((name, proc))
        began = start_time(proc.pid)
        if self.ledger and began:
            with open(self.ledger, "a") as f:
                f.write(f"{proc.pid} {began}\n")
        return proc

    def stop_all(self):
        for name, proc in reversed(self.started):
            if proc.poll() is None:
                try:
                    os.kill(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 10
        for name, proc in reversed(self.started):
            left = max(0.1, deadline - time.monotonic())
            try:
                proc.wait(timeout=left)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()


def pump_events():
    """Delivers the accessibility events that arrived (focus changes)."""
    try:
        from gi.repository import GLib
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
    except Exception:
        pass


class FocusTracker:
    """The object that last took the keyboard focus, as the programs report
    it on the accessibility bus. Menus are popups, which no window lists as a
    child: the focused menu item is the way to read them, as screen readers
    do."""

    def __init__(self):
        import pyatspi
        self.focused = None
        self.pyatspi = pyatspi
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")

    def _on_focus(self, event):
        if event.detail1:
            self.focused = event.source

    def current(self):
        pump_events()
        return self.focused

    def forget(self):
        pump_events()
        self.focused = None


class NameWatch:
    """The accessible names that objects of one process took since the watch
    began, as the process reports each change on the bus: a name shown for a
    moment (a title that says the peer is typing) is seen however long a
    look at the window takes on a loaded machine. Only names holding `part`
    are kept."""

    def __init__(self, pid, part):
        import pyatspi
        self.pyatspi = pyatspi
        self.pid, self.part = pid, part
        self.names = []
        pump_events()   # what came before the watch is not its own
        pyatspi.Registry.registerEventListener(self._on_name, "object:property-change:accessible-name")

    def _on_name(self, event):
        try:
            named = str(event.any_data or "") or name(event.source)
            if self.part in named and event.host_application.get_process_id() == self.pid:
                self.names.append(named)
        except Exception:  # an object that went away meanwhile
            pass

    def seen(self):
        pump_events()
        return self.names[0] if self.names else None

    def stop(self):
        self.pyatspi.Registry.deregisterEventListener(self._on_name, "object:property-change:accessible-name")


def wait_until(step, what, condition, timeout, desktop=None):
    """Polls condition() until it returns something true; returns that. The
    time-out is program time (ProgramTime): a loaded machine that keeps the
    programs waiting for a processor lengthens it by as much."""
    start = time.monotonic()
    given = PROGRAM_TIME.now()
    last_error = None
    while True:
        pump_events()
        try:
            value = condition()
            if value:
                took = time.monotonic() - start
                SPENT.add("waits", took)
                PROGRESS.advanced(f"{step}: {what}")
                if took > 3:
                    print(f"e2e: {step}: {what} took {took:.1f} s "
                          f"({PROGRAM_TIME.now() - given:.1f} s of program time)", flush=True)
                return value
        except Exception as error:  # a window that went away while being read
            last_error = error
        if PROGRAM_TIME.now() - given > timeout:
            took = time.monotonic() - start
            SPENT.add("waits run out", took)
            PROGRESS.advanced(f"{step}: {what} (ran out)")
            if desktop:
                desktop.shot(f"FAILED-{step}")
            detail = f" (last error: {last_error})" if last_error else ""
            raise StepFailed(step, f"{what}: not seen within {timeout:.0f} s of program time "
                                   f"({took:.0f} s on the clock){detail}")
        time.sleep(POLL)


class Desktop:
    """Xvfb, openbox, trayer and the accessibility bus."""

    def __init__(self, processes, work, shots, width=1600, height=1100):
        self.processes = processes
        self.work = work
        self.shots = shots
        self.shot_count = 0
        os.makedirs(shots, exist_ok=True)
        # Screenshots waiting to be written; a run that takes them faster
        # than they are written waits for room.
        self.pictures = queue.Queue(maxsize=16)
        threading.Thread(target=self._write_pictures, daemon=True, name="screenshots").start()
        self.framebuffer = None
        # The desktop's runtime folder is the run's own: the accessibility
        # bus names its socket there after the display number, which a run
        # in another network namespace can hold too.
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        self._start_xvfb(width, height)
        self.openbox = processes.start("openbox", ["openbox"], log_path=os.path.join(work, "openbox.log"))
        self.openbox_starts = 1
        self.trayer = None
        self.trayer_starts = 0
        if shutil.which("trayer"):
            self.start_tray()
        # The accessibility bus of this session; it announces itself on the
        # session bus that dbus-run-session gave the driver.
        processes.start("at-spi-bus", [BUS_LAUNCHER, "--launch-immediately"],
                        log_path=os.path.join(work, "at-spi.log"))
        wait_until("desktop", "the window manager", self._wm_started, 30)
        import pyatspi
        self.pyatspi = pyatspi
        wait_until("desktop", "the accessibility registry", lambda: pyatspi.Registry.getDesktop(0) is not None, 30)

    def start_tray(self):
        """Starts the tray panel, or starts it again when it runs (a panel
        restarted while the clients run)."""
        if self.trayer is not None and self.trayer.poll() is None:
            self.trayer.terminate()
            self.trayer.wait(timeout=10)
        self.trayer_starts += 1
        self.trayer = self.processes.start(
            "trayer", ["trayer", "--edge", "bottom", "--widthtype", "request"],
            log_path=os.path.join(self.work, f"trayer-{self.trayer_starts}.log"))

    def _start_xvfb(self, width, height):
        """Xvfb on a display number that no server on the machine holds. The
        number is chosen here, not by -displayfd: that choice looks only at
        the sockets of the run's own network namespace (every run there would
        take :0 and replace the socket file of the machine's :0), and takes
        no lock. A server started on a given number takes the number's lock
        file, so two runs that chose the same number at once cannot both
        have it: the loser ends and the next number is tried."""
        rng = random.Random()
        first = rng.randrange(100, 900)
        tried = 0
        for number in list(range(first, 1000)) + list(range(100, first)):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            tried += 1
            # -noreset: a server whose last client leaves (a tool that only
            # looks) would otherwise reset, and a program connecting
            # meanwhile could be turned away.
            # -fbdir: the screen is kept in a file there, which screenshots read.
            screen = os.path.join(self.work, f"screen-{number}")
            os.makedirs(screen, exist_ok=True)
            self.xvfb = self.processes.start(
                "Xvfb", ["Xvfb", f":{number}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
                         "-noreset", "-fbdir", screen], log_path=os.path.join(self.work, f"xvfb-{number}.log"))
            self.framebuffer = os.path.join(screen, "Xvfb_screen0")
            self.display = f":{number}"
            os.environ["DISPLAY"] = self.display
            # The desktop's programs start once the server takes clients.
            if wait_until("desktop", "the X server taking clients or ending", self._display_answers_or_ended,
                          30) == "answers":
                return
            if tried >= 20:
                break
        raise StepFailed("desktop", f"Xvfb did not start on any of {tried} free display numbers")

    def _display_answers_or_ended(self):
        if self.xvfb.poll() is not None:
            return "ended"
        return "answers" if self._display_answers() else None

    def _display_answers(self):
        if self.xvfb.poll() is not None:
            raise StepFailed("desktop", f"Xvfb ended ({self.xvfb.returncode})")
        if shutil.which("xprop"):
            probe = ["xprop", "-root", "-len", "0", "_NET_SUPPORTING_WM_CHECK"]
        else:
            probe = ["xdotool", "getmouselocation"]
        return subprocess.run(probe, capture_output=True).returncode == 0

    def _wm_started(self):
        """The window manager runs; one that could not open the display and
        ended is started again (twice at most), since the display is known
        to take clients."""
        if self.openbox.poll() is not None and self.openbox_starts < 3:
            # A log of its own, so that the first one's failure stays readable.
            self.openbox_starts += 1
            self.openbox = self.processes.start(
                "openbox", ["openbox"], log_path=os.path.join(self.work, f"openbox-{self.openbox_starts}.log"))
        return self._wm_running()

    def _wm_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True) \
            if shutil.which("xprop") else None
        if out is None:
            return subprocess.run(["xdotool", "getactivewindow"], capture_output=True).returncode in (0, 1)
        return "window id" in out.stdout

    def premap(self, characters):
        """Gives each character without a key a spare key code of its own
        before the programs start, so typing it needs no remapping while a
        program watches (a program that has not yet seen a remapped key map
        reads the key as the old symbol, and the character is lost)."""
        if shutil.which("xmodmap") is None:
            return
        table = subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True).stdout
        # Key codes without symbols, then those of media and extra function
        # keys, which the run never presses: the server has fewer than 20 of
        # the first kind, and a character left over would be remapped while
        # typing and could be lost.
        spare = [int(m.group(1)) for m in re.finditer(r"^keycode\s+(\d+) =\s*$", table, re.M)]
        spare += [int(m.group(1)) for m in re.finditer(r"^keycode\s+(\d+) = (XF86\w+|F(?:1[3-9]|2\d|3[0-5]))\b",
                                                       table, re.M)]
        wanted = sorted({c for c in characters if ord(c) > 0x7e})
        lines = [f"keycode {code} = U{ord(c):04X}" for code, c in zip(spare, wanted)]
        if lines:
            subprocess.run(["xmodmap", "-"], input="\n".join(lines) + "\n", text=True, capture_output=True)

    # ---- Screenshots ----

    def shot(self, step):
        """The screen as it is now, written to shots/NN-step.png. The X
        server keeps its screen in a file (Xvfb -fbdir, an XWD image): the
        picture is that file's bytes read at once, and it is turned into a
        PNG by a thread of its own while the run goes on. Without the file,
        ImageMagick's import takes it from the server."""
        began = time.monotonic()
        self.shot_count += 1
        path = os.path.join(self.shots, f"{self.shot_count:02d}-{step}.png")
        image = None
        if self.framebuffer:
            try:
                with open(self.framebuffer, "rb") as f:
                    image = f.read()
            except OSError:
                image = None
        if image:
            self.pictures.put((path, image))
        else:
            subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=30)
        SPENT.add("screenshots", time.monotonic() - began)
        return path

    def _write_pictures(self):
        while True:
            path, image = self.pictures.get()
            try:
                written = subprocess.run(["convert", "xwd:-", "png:" + path], input=image, capture_output=True,
                                         timeout=60).returncode == 0
            except (OSError, subprocess.SubprocessError):
                written = False
            finally:
                self.pictures.task_done()
            if not written:
                print(f"e2e: the screenshot {path} could not be written", flush=True)

    def finish_pictures(self):
        """Waits until every screenshot taken is written."""
        self.pictures.join()

    # ---- X input ----

    def xdo(self, *args):
        began = time.monotonic()
        try:
            result = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=15)
        except subprocess.TimeoutExpired:
            return ""   # a --sync that never saw its change; the caller checks what it needs
        finally:
            took = time.monotonic() - began
            SPENT.add("xdotool", took)
            if took > 5:
                print(f"e2e: xdotool {' '.join(args)} took {took:.1f} s", flush=True)
        return result.stdout.strip()

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) and waits until it is there. Where it
        already stands nothing is moved: xdotool's --sync waits for the
        pointer to leave the place it had, which it never does then."""
        at = re.match(r"x:(-?\d+) y:(-?\d+)", self.xdo("getmouselocation"))
        if at and (int(at.group(1)), int(at.group(2))) == (x, y):
            return
        self.xdo("mousemove", "--sync", str(x), str(y))

    def click_at(self, x, y, button=1, double=False):
        self.move_pointer(x, y)
        self.xdo("click", "--repeat", "2" if double else "1", str(button))

    def type_text(self, text):
        # xdotool maps characters that have no key (Chinese) onto a spare key
        # code while it types them.
        # Characters without a key are typed one call each: a run of them in
        # one call loses some while xdotool remaps its spare key.
        began = time.monotonic()
        for run in re.findall(r"[\x20-\x7e]+|[^\x20-\x7e]", text):
            self.xdo("type", "--delay", "25", "--", run)
        SPENT.add("typing", time.monotonic() - began)

    def key(self, *keys):
        self.xdo("key", "--delay", "30", *keys)

    def activate_window_of(self, pid):
        ids = self.xdo("search", "--onlyvisible", "--pid", str(pid), "--name", ".").split()
        return ids


# ---- The accessibility tree ----

def refresh(acc):
    """Forgets what the bus client cached of acc: painted lists change their
    children without telling the bus."""
    try:
        acc.clearCache()
    except Exception:
        pass
    return acc


def children(acc):
    try:
        return [acc.getChildAtIndex(i) for i in range(acc.childCount)]
    except Exception:
        return []


def parent(acc):
    try:
        return acc.parent
    except Exception:
        return None


def walk(acc, depth=0, max_depth=40):
    """Every node below acc (acc first), depth first."""
    if acc is None or depth > max_depth:
        return
    yield acc
    for child in children(acc):
        if child is not None:
            yield from walk(child, depth + 1, max_depth)


def role(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return ""


def name(acc):
    try:
        return acc.name or ""
    except Exception:
        return ""


def text(acc):
    """What a text object holds (its name where it has no text interface)."""
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return name(acc)


def text_extents(acc, offset):
    """The screen box (x, y, width, height) of the character at offset of a
    text object."""
    import pyatspi
    box = acc.queryText().getCharacterExtents(offset, pyatspi.DESKTOP_COORDS)
    return tuple(box)[:4]


def showing(acc):
    import pyatspi
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def extents(acc):
    import pyatspi
    box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def _candidates(root, only_showing):
    """The nodes a search looks at, depth first: below the root, a node that
    is not showing hides its whole subtree (a hidden widget's children are
    hidden too), so only_showing leaves such subtrees unwalked."""
    if not only_showing:
        yield from walk(root)
        return

    def below(acc, depth):
        if depth > 40:
            return
        for child in children(acc):
            if child is not None and showing(child):
                yield child
                yield from below(child, depth + 1)
    if showing(root):
        yield root
    yield from below(root, 1)


def _matches(root, role_name=None, name_is=None, name_has=None, only_showing=True, predicate=None):
    for node in _candidates(root, only_showing):
        if role_name and role(node) != role_name:
            continue
        n = name(node) if (name_is is not None or name_has is not None) else ""
        if name_is is not None and n != name_is:
            continue
        if name_has is not None and name_has not in n:
            continue
        if predicate and not predicate(node):
            continue
        yield node


def find_all(root, **kwargs):
    return list(_matches(root, **kwargs))


def find(root, **kwargs):
    """The first node find_all would give, without walking past it."""
    return next(_matches(root, **kwargs), None)


def dump(acc, out=sys.stdout, depth=0, max_depth=30):
    """The tree as indented lines of role, name and text (for diagnosis)."""
    if acc is None or depth > max_depth:
        return
    line = f"{'  ' * depth}{role(acc)} name={name(acc)!r}"
    try:
        t = acc.queryText()
        content = t.getText(0, min(t.characterCount, 200))
        if content:
            line += f" text={content!r}"
    except Exception:
        pass
    if showing(acc):
        try:
            line += " at=%d,%d,%d,%d" % extents(acc)
        except Exception:
            pass
    else:
        line += " (hidden)"
    print(line, file=out)
    for child in children(acc):
        dump(child, out, depth + 1, max_depth)


def applications():
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    return [a for a in children(desktop) if a is not None]


def application_of(pid):
    for app in applications():
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None

#!/usr/bin/python3
"""Short chats from one friend to the user's open chat window, shown by the
real client on a display with the accessibility bridge on, measured from
outside as a user of a screen reader meets it.

    chats_on_display.py --bin BUILD/bin [--chats 10000] [--cpus 0,1] [--no-baseline] [--keep]

Starts a virtual desktop (Xvfb, a window manager, a tray and the
accessibility bus), then for each run the sample IM server with its control
socket, a background service and the client program, each a process of its
own (pinned to --cpus when given; this script and the desktop then keep off
those CPUs), signs the client in as alice with --login and waits until it
is idle. One chat from bob opens alice's chat window with him; once the
client is idle again, --chats short chats from bob are pushed through the
control socket as the server relays a friend's message, numbered in the
order they are sent.

The figure: with the accessibility bridge on (and this script listening to
the view's text changes, as a screen reader does), the time from the first
push until the conversation view, read over the accessibility bus, ends
with the last chat. Its whole text is then read once and every chat must
be in it, in the order sent. The baseline, in the same run: the same chats
to a client with the bridge off, timed until the client has stored every
chat and gone quiet (the last moment it used the processor), a view no
tool can read; the bridge-on run's own quiet moment is printed beside it.

Each wait gives up once nothing has moved for WAIT_S seconds; a wait that
gives up, or a chat missing from the view or out of order, ends it with
exit code 1 (no figure). A missed goal is only marked on its line. Every
process it starts is stopped by its own id at the end.
"""
import argparse
import os
import re
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/e2e"))
sys.path.insert(0, os.path.join(HERE, "../mainwnd"))
sys.path.insert(0, os.path.join(HERE, "../support"))
import xdesk  # noqa: E402

GOAL_S = 5.0
DOMAIN = "example.org"
ACCOUNT = "alice@" + DOMAIN
PEER = "bob@" + DOMAIN
PEER_NAME = "阿明"
WAIT_S = 120
POLL_S = 0.1
BRIDGE_ON = {"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
             "NO_AT_BRIDGE": "0"}
# Qt turns the bridge on when QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set at all;
# without it, only when the desktop says a screen reader or toolkit
# accessibility is on, which this desktop does not.
BRIDGE_OFF = {"QT_QPA_PLATFORM": "xcb"}


def chat_text(i):
    """The i-th short chat's text; its marker is what the view is read for."""
    return f"下午三点开会 #{i:05d}#"


MARKER = re.compile(r"#(\d{5})#")


class QuietWatch:
    """Watches a process's processor time from a thread of its own and keeps
    the last moment it grew, so the end of a burst of work is known to the
    tick without waiting on a poll of the caller."""

    def __init__(self, sm, pid):
        self.sm, self.pid = sm, pid
        self.ticks = sm.cpu_ticks(pid)
        self.last_busy = time.monotonic()
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True, name="quiet-watch")
        self.thread.start()

    def _run(self):
        while not self.stopped:
            time.sleep(0.02)
            try:
                ticks = self.sm.cpu_ticks(self.pid)
            except OSError:
                return
            if ticks != self.ticks:
                self.ticks, self.last_busy = ticks, time.monotonic()

    def quiet_for(self):
        return time.monotonic() - self.last_busy

    def stop(self):
        self.stopped = True
        self.thread.join()


def wait_progress(what, look, limit=WAIT_S, process=None):
    """Calls look() every POLL_S until it returns (done, progress) with done
    true; gives up once progress has not changed for limit seconds."""
    seen = None
    since = time.monotonic()
    while True:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{what}: the client ended with {process.returncode}")
        done, progress = look()
        if done:
            return progress
        if progress != seen:
            seen, since = progress, time.monotonic()
        elif time.monotonic() - since > limit:
            raise RuntimeError(f"{what}: no progress within {limit} s (last: {progress})")
        time.sleep(POLL_S)


def start_pinned(procs, work, cpus):
    """A start function for senders_memory's start_server and start_client
    that starts each process on the given CPUs (any when empty)."""
    def start(name, argv, **kwargs):
        return procs.start(name, (["taskset", "-c", cpus] if cpus else []) + argv,
                           log_path=os.path.join(work, name + ".out"), **kwargs)
    return start


def start_client_on_display(sm, procs, work, binary, sample, cpus, qt_env):
    """The server, the background service and the client signed in as
    alice, in a folder of their own below work. Returns (client, control)."""
    os.makedirs(work)
    # alice's setting "直接弹出显示对话框": a chat from someone whose window
    # is not open opens it, on either kind of display.
    settings = os.path.join(work, "home", "data", ACCOUNT)
    os.makedirs(settings)
    with open(os.path.join(settings, "userset.ini"), "w") as f:
        f.write(f"[{ACCOUNT}]\nbPopupMsg = 1\n")
    start = start_pinned(procs, work, cpus)
    _, port, control_path = sm.start_server(start, work, binary, sample, 0)
    _, client = sm.start_client(start, work, binary, port, qt_env)
    return client, sm.Control(control_path)


def open_chat_window(sm, desk, client, control):
    """One chat from bob; returns once his chat window is on the screen and
    the client is idle again."""
    control.push_all(ACCOUNT, [sm.chat_stanza(PEER, "你好")])
    sm.wait_until("bob's chat window on the screen",
                  lambda: desk.xdo("search", "--onlyvisible", "--pid", str(client.pid), "--name", PEER_NAME),
                  process=client)
    sm.wait_idle(client.pid)


def conversation_view(dt, client):
    """The conversation view of bob's chat window over the accessibility
    bus: the largest read-only text of the window named after him."""
    import pyatspi

    def view():
        app = dt.application_of(client.pid)
        for window in (dt.children(app) if app else []):
            if window is None or PEER_NAME not in dt.name(window) or not dt.showing(window):
                continue
            texts = [t for t in dt.find_all(window, role_name="text")
                     if not t.getState().contains(pyatspi.STATE_EDITABLE)]
            if texts:
                return max(texts, key=lambda t: dt.extents(t)[2] * dt.extents(t)[3])
        return None
    return view


class TextListener:
    """Listens to text changes on the bus, as a screen reader does (the
    client's bridge sends them only to listeners), counting them."""

    def __init__(self, pyatspi):
        self.pyatspi = pyatspi
        self.count = 0
        pyatspi.Registry.registerEventListener(self._on_event, "object:text-changed")

    def _on_event(self, _event):
        self.count += 1

    def stop(self):
        self.pyatspi.Registry.deregisterEventListener(self._on_event, "object:text-changed")


def push_chats(sm, control, count):
    control.push_all(ACCOUNT, [sm.chat_stanza(PEER, chat_text(i)) for i in range(1, count + 1)])


def last_marker(dt, view):
    """The number of the last chat the view ends with (0: none)."""
    t = view.queryText()
    n = t.characterCount
    found = MARKER.findall(t.getText(max(0, n - 64), n))
    return int(found[-1]) if found else 0


def check_order(dt, view, count):
    """Raises unless the view holds chats 1..count once each, in order."""
    numbers = [int(m) for m in MARKER.findall(dt.text(view))]
    if numbers != list(range(1, count + 1)):
        missing = sorted(set(range(1, count + 1)) - set(numbers))
        raise RuntimeError(f"the view holds {len(numbers)} chats of {count}, {len(missing)} missing "
                           f"(first {missing[:5]}), in order: {numbers == sorted(numbers)}")


def timed_quiet(sm, watch, began, home, count, client):
    """Seconds from began until the client, having stored every chat, last
    used the processor before a quiet of two seconds."""
    sm.wait_growing("every chat in the client's history", lambda: stored_chats(sm, home), count, client)
    wait_progress("the client going quiet", lambda: (watch.quiet_for() >= 2.0, watch.ticks), process=client)
    return watch.last_busy - began


def stored_chats(sm, home):
    """The chats from bob the history holds (read-only)."""
    import sqlite3
    for folder, _, files in os.walk(home):
        if "history.db" in files:
            try:
                with sqlite3.connect(f"file:{os.path.join(folder, 'history.db')}?mode=ro", uri=True,
                                     timeout=5) as db:
                    return db.execute("select count(*) from records where from_id = ?", (PEER,)).fetchone()[0]
            except sqlite3.Error:
                return None
    return None


def run_bridge_on(sm, dt, desk, procs, work, args):
    """The figure: (seconds until the view ends with the last chat, seconds
    until the client went quiet, text changes heard)."""
    client, control = start_client_on_display(sm, procs, os.path.join(work, "bridge-on"), args.bin, args.sample,
                                              args.cpus, BRIDGE_ON)
    home = os.path.join(work, "bridge-on", "home")
    open_chat_window(sm, desk, client, control)
    try:
        view = sm.wait_until("bob's conversation view on the accessibility bus", conversation_view(dt, client),
                             process=client)
    except RuntimeError:
        app = dt.application_of(client.pid)
        with open(os.path.join(work, "bridge-on", "tree.txt"), "w") as out:
            print(f"application: {app}", file=out)
            if app:
                dt.dump(app, out)
        raise
    listener = TextListener(desk.pyatspi)
    heard = {"stop": False}
    pump = threading.Thread(target=pump_events, args=(dt, heard), daemon=True, name="bus-events")
    pump.start()
    watch = QuietWatch(sm, client.pid)
    began = time.monotonic()
    push_chats(sm, control, args.chats)
    wait_progress("the last chat in the view", lambda: (lambda n: (n == args.chats, n))(last_marker(dt, view)),
                  process=client)
    shown = time.monotonic() - began
    quiet = timed_quiet(sm, watch, began, home, args.chats + 1, client)
    watch.stop()
    heard["stop"] = True
    pump.join()
    listener.stop()
    check_order(dt, view, args.chats)
    return shown, quiet, listener.count


def pump_events(dt, state):
    while not state["stop"]:
        dt.pump_events()
        time.sleep(0.05)


def run_bridge_off(sm, dt, desk, procs, work, args):
    """The baseline: seconds until the client, bridge off, stored every
    chat and went quiet."""
    client, control = start_client_on_display(sm, procs, os.path.join(work, "bridge-off"), args.bin, args.sample,
                                              args.cpus, BRIDGE_OFF)
    home = os.path.join(work, "bridge-off", "home")
    open_chat_window(sm, desk, client, control)
    if dt.application_of(client.pid) is not None:
        raise RuntimeError("the client meant to run with the bridge off is on the accessibility bus")
    watch = QuietWatch(sm, client.pid)
    began = time.monotonic()
    push_chats(sm, control, args.chats)
    quiet = timed_quiet(sm, watch, began, home, args.chats + 1, client)
    watch.stop()
    return quiet


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the release tree's bin folder")
    parser.add_argument("--sample", default=os.path.join(HERE, "../../tests/support/sample"))
    parser.add_argument("--chats", type=int, default=10000)
    parser.add_argument("--cpus", default="", help="pin the server, the service and the client (taskset list)")
    parser.add_argument("--no-baseline", action="store_true", help="skip the bridge-off run")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)

    import desktop as dt
    missing = dt.missing_tools()
    if missing:
        print("chats_on_display: no figure, this machine lacks: " + ", ".join(missing), file=sys.stderr)
        return 1
    # The measuring side keeps off the client's CPUs; set before the bus and
    # the desktop start, which inherit it.
    xdesk.keep_off_and_enter_session_bus("OVIK_CHATS_BENCH_IN_BUS", args.cpus)
    import senders_memory as sm

    def measure(work, procs):
        desk = dt.Desktop(procs, work, os.path.join(work, "shots"))
        load = os.getloadavg()[0]
        shown, quiet, heard = run_bridge_on(sm, dt, desk, procs, work, args)
        baseline = None if args.no_baseline else run_bridge_off(sm, dt, desk, procs, work, args)
        goal = GOAL_S * args.chats / 10000
        missed = shown >= goal
        line = (f"{args.chats} short chats from a friend to the open chat window, real client on a display with "
                f"the accessibility bridge on (load {load:.1f}{', CPUs ' + args.cpus if args.cpus else ''}): "
                f"shown in {shown:.2f} s, quiet at {quiet:.2f} s, {heard} text changes heard")
        if baseline is not None:
            line += f"; baseline, the same with the bridge off: quiet at {baseline:.2f} s"
        line += f" (goal under {goal:g} s{', missed' if missed else ''})"
        print(line, flush=True)
        return 0

    return sm.run_in_work_folder("chats_on_display", "ovik-chats-display-", args.keep, measure,
                                 processes=lambda work: dt.Processes(), errors=(RuntimeError, dt.StepFailed))


if __name__ == "__main__":
    sys.exit(main())

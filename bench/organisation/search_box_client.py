#!/usr/bin/python3
"""The organisation page's search box in the real client, measured from
outside as a user meets it: from the Return key to the list as it stays.

    search_box_client.py --bin BUILD/bin [--users 100000] [--runs 5] [--cpus 0,1] [--server-cpus 2,3]
                         [--senders 5000]

Starts a virtual desktop (Xvfb, a window manager, the accessibility bus),
the sample IM server with a generated organisation (the sample's members
and --users generated ones) and a control socket, a background service and
the client program, each a process of its own (pinned to --cpus when
given; the server to --server-cpus instead, when given, as the machine of
its own it is where users meet it; the desktop and this script then keep
off those CPUs), signs the client in as alice with --login and waits until
the organisation is loaded and the client is idle. On the organisation page it
types each query into the search box, waits until the client is idle, then
presses Return (an X test event) and reads the list's pixels below the box
(XGetImage) until they have not changed for two seconds: the figure is the
time from the key to the last change, the busy strip's end included.

Beside the queries, in the same run, the baseline: a query that matches
nobody, whose page only paints its notice (no request to the server). Each
query is searched --runs + 1 times, every search timed, the first included;
the figure is their median, printed with the first, the fastest, the
slowest, how many reached the goal's bound, and the goal. Then the client's resident memory after the searches,
at once and settled (the client hands the heap's unused room back once
nobody has used it for 10 s), and, with --senders, settled after one chat
message from each of that many members (pushed as senders_memory.py pushes
them), with its CPU time and wakeups left alone for 30 s. Every wait is
bounded by its progress (bench/support/stall.py); a wait that gives up ends
the run with exit code 1, a missed goal is only marked on its line. Every
process it starts is stopped by its own id at the end.
"""
import argparse
import ctypes
import os
import re
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/e2e"))
sys.path.insert(0, os.path.join(HERE, "../mainwnd"))
sys.path.insert(0, os.path.join(HERE, "../support"))
import xdesk  # noqa: E402

GOAL_MS = 50
MEMORY_GOAL_MB = 150
DOMAIN = "example.org"
ACCOUNT = "alice@" + DOMAIN
QUERIES = ["王", "u", "王伟"]
NO_MATCH = "无此人zq"
QUIET_S = 2.0
GIVE_BACK_S = 16.0
ALONE_S = 30.0


class Screen:
    """The X connection the figures are taken through: pixels of a window's
    rectangle and key presses as X test events."""

    def __init__(self):
        self.x = xdesk.XPixels()
        self.x11, self.display = self.x.x11, self.x.display
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

    def pixels(self, window, x, y, w, h):
        return self.x.pixels(window, x, y, w, h)

    def press_return(self):
        code = self.x11.XKeysymToKeycode(self.display, 0xFF0D)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)


def settle(sm, pid):
    """The client's resident memory once it has settled: it hands the heap's
    unused room back once nobody has used it for 10 s (looked at every 5 s),
    so the figure is read 16 s after the last input, once it is idle."""
    time.sleep(GIVE_BACK_S)
    sm.wait_idle(pid)
    return sm.status_kib(pid, "VmRSS")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the release tree's bin folder")
    parser.add_argument("--sample", default=os.path.join(HERE, "../../tests/support/sample"))
    parser.add_argument("--users", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpus", default="", help="pin the service and the client, and the server unless "
                        "--server-cpus is given (taskset list)")
    parser.add_argument("--server-cpus", default="", help="pin the sample server to these CPUs instead: the "
                        "server as a machine of its own")
    parser.add_argument("--senders", type=int, default=0, help="after the searches, chats from this many members")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    import desktop as dt
    missing = dt.missing_tools()
    if missing:
        print("search_box_client: no figure, this machine lacks: " + ", ".join(missing), file=sys.stderr)
        return 1
    # The measuring side (this script, which reads the list's pixels in a
    # tight loop, the virtual desktop answering it and the session bus)
    # keeps off the CPUs the client and the server are given, so the
    # figures are theirs alone. Set before the bus and the desktop start,
    # which inherit it.
    xdesk.keep_off_and_enter_session_bus("OVIK_SEARCH_BENCH_IN_BUS", args.cpus, args.server_cpus)
    import senders_memory as sm

    def measure(work, procs):
        binary = os.path.abspath(args.bin)

        def pinned(cpus):
            # Starts a process as sm.start_server and sm.start_client want it
            # started, on the given CPUs (a taskset list; any, when empty).
            def start(name, argv, **kwargs):
                return procs.start(name, (["taskset", "-c", cpus] if cpus else []) + argv,
                                   log_path=os.path.join(work, name + ".out"), **kwargs)
            return start

        desk = dt.Desktop(procs, work, os.path.join(work, "shots"))
        desk.premap("".join(QUERIES) + NO_MATCH)
        _, port, control_path = sm.start_server(pinned(args.server_cpus or args.cpus), work, binary, args.sample,
                                                args.users)
        home, client = sm.start_client(pinned(args.cpus), work, binary, port,
                                       {"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                                        "QT_ACCESSIBILITY": "1", "NO_AT_BRIDGE": "0"})

        def main_window():
            app = dt.application_of(client.pid)
            for w in (dt.children(app) if app else []):
                if w is not None and dt.showing(w) and dt.find(w, role_name="radio button", name_is="联系人"):
                    return w
            return None

        def click(acc):
            x, y, w, h = dt.extents(acc)
            desk.click_at(x + w // 2, y + h // 2)

        main = sm.wait_until("the main window", main_window, client)
        def x_window():
            # The client's X window of the main window's place and size.
            mx, my, mw, mh = dt.extents(main)
            for xid in desk.xdo("search", "--onlyvisible", "--pid", str(client.pid), "").split():
                g = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)",
                              desk.xdo("getwindowgeometry", xid), re.S)
                if g and abs(int(g.group(1)) - mx) < 40 and abs(int(g.group(2)) - my) < 40 \
                        and abs(int(g.group(3)) - mw) < 40 and abs(int(g.group(4)) - mh) < 40:
                    return int(xid)
            return None
        xid = sm.wait_until("the main window's X window", x_window, client)
        desk.xdo("windowactivate", "--sync", str(xid))
        tab = sm.wait_until("the 组织架构 tab", lambda: dt.find(dt.refresh(main_window()), name_is="组织架构",
                                                            predicate=lambda n: dt.role(n) in (
                                                                "page tab", "radio button", "push button")), client)
        click(tab)
        hint = sm.wait_until("the search box's hint", lambda: dt.find(dt.refresh(main_window()), role_name="label",
                                                                      name_is="搜索联系人…"), client)
        click(hint)
        def editable(acc):
            try:
                return acc.getState().contains(desk.pyatspi.STATE_EDITABLE)
            except Exception:
                return False
        box = sm.wait_until("the search box", lambda: dt.find(dt.refresh(main_window()), role_name="text",
                                                              predicate=editable), client)
        geometry = desk.xdo("getwindowgeometry", str(xid))
        m = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", geometry, re.S)
        wx, wy, ww, wh = (int(v) for v in m.groups())
        bx, by, bw, bh = dt.extents(box)
        # The list: below the search box to the window's bottom, inside its
        # sides (the box's own caret blinks and is left out).
        top = by - wy + bh + 2
        left = max(0, bx - wx)
        region = (left, top, min(bw, ww - left), max(50, wh - top - 60))
        if top < 0 or top + region[3] > wh:
            raise RuntimeError(f"the list's place {region} is not inside the window ({wx},{wy} {ww}x{wh}); "
                               f"the box at ({bx},{by} {bw}x{bh})")
        # The pointer stays off the list: a hover would show a card.
        desk.xdo("mousemove", "--sync", str(wx + ww + 50), str(wy + 10))
        screen = Screen()

        def search(query):
            click(box)
            desk.key("ctrl+a", "BackSpace")
            desk.type_text(query)
            desk.xdo("mousemove", "--sync", str(wx + ww + 50), str(wy + 10))
            sm.wait_idle(client.pid, quiet_seconds=0.5)
            last = screen.pixels(xid, *region)
            began = time.monotonic()
            screen.press_return()
            changed = began
            while True:
                now = time.monotonic()
                if now - changed >= QUIET_S:
                    break
                if now - began > 60:
                    raise RuntimeError(f"the list for {query} kept changing for a minute")
                shot = screen.pixels(xid, *region)
                if shot != last:
                    last, changed = shot, time.monotonic()
            return (changed - began) * 1000.0

        load = os.getloadavg()[0]
        figures = {}
        for query in [NO_MATCH] + QUERIES:
            # Every search is timed, the first of each query included: it is
            # the one a user meets first.
            figures[query] = [search(query) for _ in range(args.runs + 1)]
            desk.shot("search-" + query)
        baseline = statistics.median(figures[NO_MATCH])
        missed = False
        for query in QUERIES:
            times = figures[query]
            median = statistics.median(times)
            missed = missed or median >= GOAL_MS
            over = sum(1 for t in times if t >= GOAL_MS)
            print(f"search box \"{query}\", Return to the list as it stays, real client and sample server "
                  f"({args.users}-member organisation, load {load:.1f}): median {median:.0f} ms of {len(times)} "
                  f"(first {times[0]:.0f}, fastest {min(times):.0f}, slowest {max(times):.0f}, {over} at or over "
                  f"the goal); baseline, Return to the notice of a "
                  f"query matching nobody: {baseline:.0f} ms (goal under {GOAL_MS} ms"
                  f"{', missed' if median >= GOAL_MS else ''})", flush=True)
        sm.wait_idle(client.pid)
        searched = sm.status_kib(client.pid, "VmRSS")
        settled = settle(sm, client.pid)
        line = (f"the client process after {len(QUERIES) * (args.runs + 1)} searches: VmRSS {searched / 1024:.0f} MB "
                f"at once, {settled / 1024:.0f} MB settled, VmHWM {sm.status_kib(client.pid, 'VmHWM') / 1024:.0f} MB")
        if args.senders:
            stanzas = [sm.chat_stanza(sm.member(i), f"下午三点开会，请带上季度报告。 from {sm.member(i)}")
                       for i in range(1, args.senders + 1)]
            sm.Control(control_path).push_all(ACCOUNT, stanzas)
            sm.wait_growing("every sender in the client's history", lambda: sm.history_senders(home),
                            args.senders, client)
            sm.wait_idle(client.pid)
            after = settle(sm, client.pid)
            # Left alone with the senders' messages unread, the client only
            # flickers its tray icon: its CPU time and how often its threads
            # wake meanwhile.
            ticks = sm.cpu_ticks(client.pid)
            woken = sm.wakeups(client.pid)
            time.sleep(ALONE_S)
            alone_ms = (sm.cpu_ticks(client.pid) - ticks) * 1000.0 / os.sysconf("SC_CLK_TCK")
            wakes = (sm.wakeups(client.pid) - woken) / ALONE_S
            missed = missed or after / 1024 >= MEMORY_GOAL_MB
            line += (f"; then after chats from {args.senders} senders: VmRSS {after / 1024:.0f} MB settled "
                     f"(goal < {MEMORY_GOAL_MB} MB{', missed' if after / 1024 >= MEMORY_GOAL_MB else ''}), "
                     f"CPU time left alone {alone_ms:.0f} ms in {ALONE_S:.0f} s, its threads woken "
                     f"{wakes:.1f} times a second")
        print(line, flush=True)
        return 0

    return sm.run_in_work_folder("search_box_client", "ovik-searchbox-", args.keep, measure,
                                 processes=lambda work: dt.Processes(), errors=(RuntimeError, dt.StepFailed))


if __name__ == "__main__":
    sys.exit(main())

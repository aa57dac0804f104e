#!/usr/bin/python3
"""The message path as the whole client runs it, measured from outside as a
user meets it: the real client program (reader, tip window, parser, window
pool and view) against the sample IM server, on a virtual screen of its own
(Xvfb), asked whether it answers the way a window manager asks
(_NET_WM_PING, answered by the client's window thread).

    client_path_bench.py --bin BUILD/bin [--cpus 0,1] [--cases NAME,...] [--keep]

Cases (all by default):
- "ping": the longest a window manager's ping waits for its answer while
  the client takes one chat of 16 MiB (the largest frame less 4 KiB), live
  to bob's open chat window, and held (carol's window not open; the chat is
  counted unread, then her window is opened from outside and shows it),
  each beside the same client given a one-line chat (its baseline), all in
  one client. Goal: every ping answered within 0.2 s.
- "live20": the live case of "ping" in twenty fresh clients, one after the
  other (a stall that comes one time in ten shows): the longest ping of all
  rounds and how many rounds had one of 0.2 s or more, beside each round's
  one-line chat in the same client (its baseline). Goal: every ping of
  every round answered within 0.2 s.
- "flood2000", "flood20000", "flood16m": bob's one-line chat sent right
  behind a flood handed to the client at once: 20,000 one-line chats from
  2,000 members; one chat from each of 20,000 members; two 16 MiB chats from
  each of twelve members. The figure is the time from the flood's first
  byte (for the 16 MiB chats: the first member's send, as the members
  meet it; the server relays each chat only as fast as the client reads)
  until bob's chat is both stored in the history and shown in his open
  window (its pixels changed). Each case in a fresh client, beside the
  baseline: the same chat from bob with no flood before it. Goal: 10 s.
- "display": 10,000 short chats from a friend shown in the open chat window
  on a display with the accessibility bridge on, beside the same client with
  the bridge off (chats_on_display.py, run as a process of its own for its
  desktop and accessibility bus). Goal: 5 s.
  The longest ping meanwhile is printed beside it (goal 0.2 s).
- "sound": bob's 300 one-line chats streamed into his open window, one
  every 20 ms, then a marker chat, with the desktop's sound server
  accepting the client's connection and never answering (a stuck PulseAudio
  or PipeWire service), beside the same stream with no sound server (the
  baseline), each in a fresh client: the time until all 300 are stored,
  counted from the first send, the longest any of them waited, the marker
  stored and shown, and how long the client takes to end on SIGTERM. Goal:
  within 1 s of the baseline.

A case is a function of the run's Context (CASES): ctx.client(name, qt_env)
starts a fresh client on the run's screen and server (ClientRun: open_chat,
mark for the pings, stored for the history, stop), and ctx.report prints a
figure's line with its goal.

How the client is run (one ClientRun per client, see run_client): the
sample server (ovik-imserver) with generated members and a control socket,
the background service and the client program (OvikIM, QT_QPA_PLATFORM=xcb
on the run's Xvfb), each a process of its own, pinned with --cpus (the
client and the server on the same two cores, as the issue measured them);
the client signs in as alice with --login. Chat windows are opened as a
browser's login link opens them: a chat request on the service's command
port, which the service pushes to the signed-in client. Pings go every
20 ms from a helper process of this script (--pinger) to the client's main
window; the figure is the longest wait of any ping, one still unanswered
counting for as long as it waited.

Every wait gives up after WAIT_S seconds without progress (a count that
stops growing, a client that stays busy); a wait that runs out means no
figure and ends the run with exit code 1 (the figures taken are printed all
the same). A missed goal is only marked on its line ("missed"). Every
process it starts is stopped by its own id; the work folder is removed
unless --keep or the run failed.
"""
import argparse
import ctypes
import os
import random
import re
import select
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../mainwnd"))
import senders_memory as sm  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "../support"))
import xdesk  # noqa: E402

DOMAIN = "example.org"
ACCOUNT = "alice@" + DOMAIN
WAIT_S = 120
PING_GOAL_MS = 200
FLOOD_GOAL_S = 10.0
# The largest frame's body less 4 KiB, as the 16 MiB chat.
BIG_FRAME = 16 * 1024 * 1024 - 4096
PING_EVERY_S = 0.020


class NoFigure(RuntimeError):
    pass


def uid(name):
    return name if "@" in name else f"{name}@{DOMAIN}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- The window manager's ping, from a process of its own --------------------------

class _Xcb:
    """The few libxcb calls a pinger needs, through ctypes."""

    def __init__(self, display):
        xcb = ctypes.CDLL("libxcb.so.1")
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        xcb.xcb_connect.restype = ctypes.c_void_p
        xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        xcb.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
        xcb.xcb_get_setup.restype = ctypes.c_void_p
        xcb.xcb_get_setup.argtypes = [ctypes.c_void_p]

        class ScreenIterator(ctypes.Structure):
            _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]
        xcb.xcb_setup_roots_iterator.restype = ScreenIterator
        xcb.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
        xcb.xcb_intern_atom.restype = ctypes.c_uint
        xcb.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
        xcb.xcb_intern_atom_reply.restype = ctypes.c_void_p
        xcb.xcb_intern_atom_reply.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p]
        xcb.xcb_change_window_attributes.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                                     ctypes.POINTER(ctypes.c_uint32)]
        xcb.xcb_send_event.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32,
                                       ctypes.c_char_p]
        xcb.xcb_flush.argtypes = [ctypes.c_void_p]
        xcb.xcb_poll_for_event.restype = ctypes.c_void_p
        xcb.xcb_poll_for_event.argtypes = [ctypes.c_void_p]
        xcb.xcb_get_file_descriptor.argtypes = [ctypes.c_void_p]
        self.xcb = xcb
        self.conn = xcb.xcb_connect(display.encode(), None)
        if not self.conn or xcb.xcb_connection_has_error(self.conn):
            raise NoFigure(f"cannot open the display {display}")
        screen = xcb.xcb_setup_roots_iterator(xcb.xcb_get_setup(self.conn)).data
        self.root = ctypes.c_uint32.from_address(screen).value
        self.fd = xcb.xcb_get_file_descriptor(self.conn)

    def atom(self, name):
        cookie = self.xcb.xcb_intern_atom(self.conn, 0, len(name), name.encode())
        reply = self.xcb.xcb_intern_atom_reply(self.conn, cookie, None)
        value = ctypes.c_uint32.from_address(reply + 8).value if reply else 0
        self.libc.free(reply)
        return value

    def listen_root(self):
        mask = ctypes.c_uint32(0x80000 | 0x20000)  # substructure notify | structure notify
        self.xcb.xcb_change_window_attributes(self.conn, self.root, 0x800, ctypes.byref(mask))  # XCB_CW_EVENT_MASK
        self.xcb.xcb_flush(self.conn)

    def send_ping(self, window, protocols, ping, stamp):
        # xcb_client_message_event_t: type 33, format 32, sequence, window,
        # type atom, five 32-bit words.
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, ping, stamp, window, 0, 0)
        self.xcb.xcb_send_event(self.conn, 0, window, 0, event)
        self.xcb.xcb_flush(self.conn)

    def events(self):
        while True:
            pointer = self.xcb.xcb_poll_for_event(self.conn)
            if not pointer:
                return
            raw = ctypes.string_at(pointer, 32)
            self.libc.free(pointer)
            yield raw


def pinger_main(display, window):
    """Pings `window` every PING_EVERY_S (the next ping once the last is
    answered) and, for each line "mark" on standard input, prints the
    longest wait in ms since the last mark (a ping still unanswered counts
    for as long as it has waited) and the number of pings answered."""
    x = _Xcb(display)
    protocols = x.atom("WM_PROTOCOLS")
    ping = x.atom("_NET_WM_PING")
    x.listen_root()
    stamp = 0
    sent = 0
    sent_at = 0.0
    next_ping = time.monotonic()
    longest = 0.0
    answered = 0
    stdin = sys.stdin.fileno()
    while True:
        now = time.monotonic()
        if not sent and now >= next_ping:
            stamp += 1
            sent, sent_at = stamp, now
            x.send_ping(window, protocols, ping, stamp)
        readable, _, _ = select.select([x.fd, stdin], [], [], 0.002)
        for raw in x.events():
            if raw[0] & 0x7F != 33:
                continue
            _, _, _, _, kind, word0, word1 = struct.unpack("<BBHIIII", raw[:20])
            if kind == protocols and word0 == ping and sent and word1 == sent:
                waited = (time.monotonic() - sent_at) * 1000.0
                longest = max(longest, waited)
                answered += 1
                sent = 0
                next_ping = time.monotonic() + PING_EVERY_S
        if stdin in readable:
            line = sys.stdin.readline()
            if not line:
                return 0
            now = time.monotonic()
            pending = (now - sent_at) * 1000.0 if sent else 0.0
            print(f"{max(longest, pending):.1f} {answered}", flush=True)
            # The ping in flight counts again, from now, after the mark.
            longest, answered = 0.0, 0
            if sent:
                sent_at = now


class Pinger:
    """The pinger process for one window; mark() gives (longest ms, pings
    answered) since the last mark."""

    def __init__(self, procs, work, display, window):
        self.proc = procs.start("pinger", [sys.executable, os.path.abspath(__file__), "--pinger", display,
                                           str(window)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, pinned=False)

    def mark(self):
        self.proc.stdin.write(b"mark\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line:
            raise NoFigure("the pinger did not answer")
        longest, answered = line.split()
        return float(longest), int(answered)


# ---- Processes --------------------------------------------------------------------

class Processes(sm.Processes):
    """sm.Processes with the run's CPUs and output handling: a process is
    pinned with taskset when cpus is given; stdout may be a pipe."""

    def __init__(self, work, cpus=""):
        super().__init__(work)
        self.cpus = cpus

    def start(self, name, argv, stdout=None, pinned=True, **kwargs):
        if pinned and self.cpus:
            argv = ["taskset", "-c", self.cpus] + argv
        if stdout is not None:
            process = subprocess.Popen(argv, stdout=stdout, stderr=open(os.path.join(self.work, name + ".err"), "w"),
                                       **kwargs)
            self.started.append(process)
            return process
        return super().start(name, argv, **kwargs)

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class VirtualScreen:
    """Xvfb on a display number no server on the machine holds (the number's
    lock file decides between two runs that chose it at once)."""

    def __init__(self, procs, work):
        rng = random.Random()
        first = rng.randrange(100, 900)
        for number in list(range(first, 1000)) + list(range(100, first)):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            self.process = procs.start(f"xvfb-{number}", ["Xvfb", f":{number}", "-screen", "0", "1280x900x24",
                                                          "-nolisten", "tcp", "-noreset"], pinned=False)
            self.display = f":{number}"
            end = time.monotonic() + 30
            while time.monotonic() < end and self.process.poll() is None:
                if os.path.exists(f"/tmp/.X11-unix/X{number}") and subprocess.run(
                        ["xdotool", "getmouselocation"], env=dict(os.environ, DISPLAY=self.display),
                        capture_output=True).returncode == 0:
                    return
                time.sleep(0.1)
        raise NoFigure("Xvfb did not start")


class Server:
    """The sample IM server with generated members and its control socket."""

    def __init__(self, procs, work, binary, sample, users):
        self.process, self.port, self.control_path = sm.start_server(procs.start, work, binary, sample, users)
        self.control = sm.Control(self.control_path)

    def push(self, to, stanzas):
        self.control.push_all(to, stanzas)


class Member:
    """A member signed in on a connection of its own (the frames the client
    itself speaks), to send chats the server relays with its id."""

    def __init__(self, port, name, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)
        self.buffer = b""
        password64 = __import__("base64").b64encode(password.encode()).decode()
        self.send(f'<iq method="auth" id="101"><username>{name}</username><password>{password64}</password></iq>')
        while b'method="auth"' not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise NoFigure(f"{name}: the server closed the connection at sign-in")
            self.buffer += chunk
        if b'type="ok"' not in self.buffer:
            raise NoFigure(f"{name} was refused: {self.buffer[:200]!r}")
        # What the server sends later is left unread: nothing here needs it.

    def send(self, stanza):
        body = stanza.encode() if isinstance(stanza, str) else stanza
        self.sock.sendall(struct.pack("<III", 12, len(body), 6) + body)

    def close(self):
        self.sock.close()


def chat_stanza(sender, text, to=ACCOUNT):
    """A chat as the server relays it (sender set) or as a member sends it
    (sender None): the client's own packet, rich text in character data."""
    start = f'<message from="{sender}" to="{to}" type="chat">' if sender else f'<message to="{to}" type="chat">'
    return (start + '<body color="0" height="-12" width="0" escp="0" ort="0" weight="400" charset="134" '
            'facename="微软雅黑" italic="false" strikeout="false" underline="false"><![CDATA[<OvikRichEditFormat>'
            f'<Object type="0">{text}</Object></OvikRichEditFormat>]]></body></message>')


def big_chat(to=ACCOUNT, frame=BIG_FRAME, note=""):
    """A member's chat whose relayed frame is `frame` bytes at most: text in
    lines of about 100 characters, Chinese and English."""
    line = "下午三点开会，请带上季度报告和预算表。Please bring the Q3 report and the budget sheet. " + note + "\r\n"
    wrapper = len(chat_stanza(f"u000000@{DOMAIN}", "", to).encode()) + 64
    unit = len(line.encode())
    text = line * ((frame - wrapper) // unit)
    return chat_stanza(None, text, to).encode()


# ---- The client as users run it ----------------------------------------------------

class ClientRun:
    """One client program signed in as alice, on a virtual screen, with the
    background service, against a running sample server; its main window
    pinged. start() brings it up and waits until it is idle; stop() ends it
    and its service. Extra Qt environment (qt_env) is added to the client's:
    a run on a display with the accessibility bridge on gives it here."""

    def __init__(self, procs, work, binary, server, display, name="client", qt_env=None):
        self.procs, self.binary, self.server, self.display = procs, binary, server, display
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        self.name = name
        self.qt_env = dict(qt_env or {})
        self.windows = {}

    def start(self):
        program = sm.program_folder(self.work, self.binary, self.server.port)
        self.home, env = sm.client_home(self.work, dict({"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.display},
                                                        **self.qt_env))
        # The service's ports are the run's own (the defaults would be shared
        # by every run on the machine).
        self.command_port = free_port()
        with open(env["OVIK_SETTINGS"], "w") as f:
            f.write(f"[service]\ncommand_port={self.command_port}\nhttp_port={free_port()}\n[relay]\nport=0\n")
        self.env = env
        start = lambda name, argv, **kw: self.procs.start(f"{self.name}-{name}", argv, **kw)  # noqa: E731
        self.service = start("service", [os.path.join(program, "ovikservice")], env=env, cwd=program)
        lock = os.path.join(self.home, "run", "ovikservice.lock")
        sm.wait_until("the background service", lambda: os.path.exists(lock), process=self.service)
        self.process = start("client", [os.path.join(program, "OvikIM"), "--login", ACCOUNT], env=env,
                             cwd=self.home, stdin=subprocess.PIPE)
        self.process.stdin.write((sm.PASSWORD + "\n").encode())
        self.process.stdin.close()
        log = os.path.join(self.procs.work, f"{self.name}-client.out")
        sm.wait_until("the client's organisation", lambda: "organisation directory holds" in sm.read_file(log),
                      process=self.process)
        self.main_window = sm.wait_until("the client's main window", lambda: (self.visible_windows() or [None])[0],
                                         process=self.process)
        self.idle()
        self.pinger = Pinger(self.procs, self.work, self.display, self.main_window)
        self.pinger.mark()
        return self

    def stop(self):
        for process in (self.pinger.proc if hasattr(self, "pinger") else None, getattr(self, "process", None),
                        getattr(self, "service", None)):
            if process is not None:
                self.procs.stop(process)
        for member in getattr(self, "members", []):
            member.close()
        self.members = []

    def idle(self, quiet=1.0):
        sm.wait_idle(self.process.pid, quiet_seconds=quiet, limit=WAIT_S)

    def visible_windows(self):
        """The client's mapped top-level windows (those naming its pid)."""
        env = dict(os.environ, DISPLAY=self.display)
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), ""],
                             env=env, capture_output=True, text=True).stdout
        windows = []
        for w in out.split():
            pid = subprocess.run(["xprop", "-id", w, "_NET_WM_PID"], env=env, capture_output=True, text=True).stdout
            if pid.strip().endswith(f"= {self.process.pid}"):
                windows.append(int(w))
        return windows

    def open_chat(self, peer):
        """Opens alice's chat window with peer as a login link does (a chat
        request on the service's command port); returns its X window once
        shown."""
        before = set(self.visible_windows())
        text = f"host=127.0.0.1&uid={ACCOUNT}&chattoid={uid(peer)}".encode()
        packet = struct.pack("<hH", 4, len(text) + 1) + text
        packet += b"\0" * (516 - len(packet))
        with socket.create_connection(("127.0.0.1", self.command_port), timeout=30) as s:
            s.sendall(packet)
        window = sm.wait_until(f"{peer}'s chat window", lambda: (sorted(set(self.visible_windows()) - before)
                                                                  or [None])[0], process=self.process)
        self.windows[peer] = window
        return window

    def mark(self):
        return self.pinger.mark()

    def stored(self, sender):
        """How many chats of sender the history holds (None before there is
        a history)."""
        for folder, _, files in os.walk(self.home):
            if "history.db" in files:
                try:
                    with sqlite3.connect(f"file:{os.path.join(folder, 'history.db')}?mode=ro", uri=True,
                                         timeout=5) as db:
                        return db.execute("select count(*) from records where from_id = ?",
                                          (uid(sender),)).fetchone()[0]
                except sqlite3.Error:
                    return None
        return 0


def run_client(procs, work, binary, server, display, name="client", qt_env=None):
    """A ClientRun started and idle; the caller stops it (client.stop())."""
    return ClientRun(procs, work, binary, server, display, name, qt_env).start()


class Pixels:
    """A window's pixels through libX11, to see when it shows something new.
    An X error (a window gone) reads as no pixels instead of ending this
    script, as Xlib's own handler would."""

    def __init__(self, display):
        try:
            self.x = xdesk.XPixels(display, quiet_errors=True)
        except RuntimeError as e:
            raise NoFigure(f"{e} for pixels")

    def size(self, window):
        return self.x.size(window)

    def view(self, window):
        """The upper part of a chat window (its conversation view, not the
        input box with its caret)."""
        w, h = self.size(window)
        top, height = h // 8, h * 3 // 8
        if not w or height <= 0:
            return b""
        return self.x.pixels(window, 0, top, w, height)


# ---- Cases --------------------------------------------------------------------------

def wait_for(what, condition, client, limit=WAIT_S):
    """Until condition() is true; fails once the client has spent no CPU and
    nothing changed for `limit` seconds, or the client ended."""
    ticks, since = sm.cpu_ticks(client.process.pid), time.monotonic()
    while True:
        value = condition()
        if value:
            return value
        if client.process.poll() is not None:
            raise NoFigure(f"{what}: the client ended with {client.process.returncode}")
        now_ticks = sm.cpu_ticks(client.process.pid)
        if now_ticks != ticks:
            ticks, since = now_ticks, time.monotonic()
        elif time.monotonic() - since > limit:
            raise NoFigure(f"{what}: not within {limit} s of an idle client")
        time.sleep(0.02)


def ping_case(client, pixels, send, sender, what):
    """The longest ping while the client takes what send() sends, from the
    send until the chat is stored and the client idle again."""
    before = client.stored(sender) or 0
    client.mark()
    send()
    wait_for(f"{what} stored", lambda: (client.stored(sender) or 0) > before, client)
    client.idle()
    return client.mark()


def case_ping(ctx):
    server, client = ctx.server, ctx.client("ping")
    pixels = ctx.pixels
    bob = Member(server.port, uid("bob"), "bob-pw")
    carol = Member(server.port, uid("carol"), "carol-pw")
    client.open_chat("bob")
    client.idle()
    one_line = lambda: bob.send(chat_stanza(None, "下午三点开会 see you at three"))  # noqa: E731
    big = big_chat()
    figures = {}
    figures["baseline"] = ping_case(client, pixels, one_line, "bob", "bob's one-line chat")
    figures["live"] = ping_case(client, pixels, lambda: bob.send(big), "bob", "bob's 16 MiB chat")
    figures["held baseline"] = ping_case(client, pixels, lambda: carol.send(chat_stanza(None, "held line")), "carol",
                                         "carol's one-line chat")
    held = ping_case(client, pixels, lambda: carol.send(big), "carol", "carol's 16 MiB chat")
    # Then her window is opened: the two held chats are laid out.
    client.mark()
    client.open_chat("carol")
    client.idle()
    opened = client.mark()
    figures["held"] = (max(held[0], opened[0]), held[1] + opened[1])
    bob.close()
    carol.close()
    base = figures["baseline"][0]
    for key, label in (("live", "live to bob's open chat window"),
                       ("held", "held (carol's window not open), then her window opened")):
        longest, pings = figures[key]
        missed = longest >= PING_GOAL_MS
        ctx.report(f"real client, one 16 MiB chat {label}: longest unanswered window-manager ping "
                   f"{longest / 1000:.3f} s ({pings} pings); baseline, the same client given a one-line chat: "
                   f"{base / 1000:.3f} s ({figures['baseline'][1]} pings; held: "
                   f"{figures['held baseline'][0] / 1000:.3f} s) (goal < {PING_GOAL_MS / 1000:.1f} s"
                   f"{', missed' if missed else ''})", missed)


LIVE_ROUNDS = 20


def case_live_rounds(ctx):
    big = big_chat()
    longest = baseline = pings = 0
    over = 0
    for round_no in range(LIVE_ROUNDS):
        client = ctx.client(f"live{round_no + 1}")
        bob = Member(ctx.server.port, uid("bob"), "bob-pw")
        try:
            client.open_chat("bob")
            client.idle()
            base = ping_case(client, ctx.pixels, lambda: bob.send(chat_stanza(None, "下午三点开会 see you at three")),
                             "bob", "bob's one-line chat")
            live = ping_case(client, ctx.pixels, lambda: bob.send(big), "bob", "bob's 16 MiB chat")
        finally:
            bob.close()
            client.stop()
        baseline = max(baseline, base[0])
        longest = max(longest, live[0])
        pings += live[1]
        over += live[0] >= PING_GOAL_MS
    missed = over > 0
    ctx.report(f"real client, one 16 MiB chat live to bob's open chat window, {LIVE_ROUNDS} rounds in fresh clients: "
               f"longest unanswered window-manager ping {longest / 1000:.3f} s ({pings} pings; rounds with one of "
               f"{PING_GOAL_MS / 1000:.1f} s or more: {over}); baseline, each client given a one-line chat first: "
               f"{baseline / 1000:.3f} s (goal < {PING_GOAL_MS / 1000:.1f} s in every round"
               f"{', missed' if missed else ''})", missed)


def shown_and_stored(client, pixels, window, sender, before_count, before_pixels, what, begin):
    """Seconds from `begin` until sender's chat is stored and its window's
    view changed; (stored s, shown s)."""
    stored = shown = None
    while stored is None or shown is None:
        wait_for(what, lambda: True, client)
        now = time.monotonic()
        if stored is None and (client.stored(sender) or 0) > before_count:
            stored = now - begin
        if shown is None and pixels.view(window) != before_pixels:
            shown = now - begin
        if stored is None or shown is None:
            idle_for = _idle_seconds(client)
            if idle_for > WAIT_S:
                raise NoFigure(f"{what}: {'not stored' if stored is None else 'not shown'} within {WAIT_S} s of an "
                               "idle client")
            time.sleep(0.02)
    return stored, shown


def _idle_seconds(client):
    ticks = sm.cpu_ticks(client.process.pid)
    state = client.__dict__.setdefault("_idle", [ticks, time.monotonic()])
    if ticks != state[0]:
        state[0], state[1] = ticks, time.monotonic()
    return time.monotonic() - state[1]


def flood_case(ctx, name, label, flood):
    """bob's chat right behind flood(client) (which returns the moment the
    figure runs from); the same chat alone first, as the baseline."""
    client = ctx.client(name)
    window = client.open_chat("bob")
    client.idle()
    pixels = ctx.pixels

    def bobs_chat(text):
        before_count, before_pixels = client.stored("bob") or 0, pixels.view(window)
        return before_count, before_pixels, lambda: ctx.server.push(ACCOUNT, [chat_stanza(uid("bob"), text)])

    count, shot, send = bobs_chat("baseline: no flood before this line")
    begin = time.monotonic()
    send()
    base = shown_and_stored(client, pixels, window, "bob", count, shot, "bob's chat alone", begin)
    client.idle()
    count, shot, send = bobs_chat("right behind the flood")
    client.mark()
    begin = flood(client, send)
    figure = shown_and_stored(client, pixels, window, "bob", count, shot, f"bob's chat behind {label}", begin)
    took = max(figure)
    missed = took >= FLOOD_GOAL_S
    longest, pings = client.mark()
    ctx.report(f"real client, bob's chat right behind {label}: in his open window and the history "
               f"{took:.1f} s (stored {figure[0]:.1f} s, shown {figure[1]:.1f} s); baseline, the same chat alone: "
               f"{max(base):.2f} s (goal < {FLOOD_GOAL_S:.0f} s{', missed' if missed else ''}); longest unanswered "
               f"ping meanwhile {longest / 1000:.3f} s ({pings} pings, goal < {PING_GOAL_MS / 1000:.1f} s"
               f"{', missed' if longest >= PING_GOAL_MS else ''})", missed or longest >= PING_GOAL_MS)
    client.stop()


def one_line_flood(members, per_member):
    def flood(client, send_bob):
        stanzas = [chat_stanza(sm.member(m), f"下午三点开会，请带上季度报告。 {r} from {sm.member(m)}")
                   for r in range(per_member) for m in range(1, members + 1)]
        begin = time.monotonic()
        client.server.push(ACCOUNT, stanzas)
        send_bob()
        return begin
    return flood


def big_flood(ctx, senders, each):
    def flood(client, send_bob):
        members = [Member(ctx.server.port, sm.member(i), f"u{i:06d}-pw") for i in range(1, senders + 1)]
        chats = [big_chat(note=f"{i}") for i in range(each)]
        # From the first member's send: the server hands the chats on only as
        # fast as the client reads them, so the sends themselves last as long
        # as the client takes over them.
        begin = time.monotonic()
        for member in members:
            for chat in chats:
                member.send(chat)
        send_bob()
        # Kept signed in until the client is stopped: a member gone may take
        # its chats not yet relayed with it.
        client.members = members
        return begin
    return flood


class SilentSoundServer:
    """A desktop sound server that has stopped answering, as a stuck
    PulseAudio or PipeWire service does: it listens on a Unix socket (the
    client's PULSE_SERVER), accepts every connection, reads what is sent and
    never answers. close() lets go of every connection."""

    def __init__(self, path):
        import threading
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(64)
        self.connections = []
        self.accepted = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            readable, _, _ = select.select([self.listener] + self.connections, [], [], 0.05)
            for s in readable:
                if s is self.listener:
                    connection, _ = self.listener.accept()
                    self.connections.append(connection)
                    self.accepted += 1
                elif not s.recv(65536):
                    s.close()
                    self.connections.remove(s)

    def close(self):
        self.stopping = True
        self.thread.join()
        for s in self.connections + [self.listener]:
            s.close()


SOUND_CHATS = 300
SOUND_EVERY_S = 0.020
SOUND_GOAL_S = 1.0


def sound_run(ctx, name, pulse_server):
    """bob's 300 one-line chats streamed into his open window (one every
    20 ms), then a marker chat; the client given PULSE_SERVER. Returns (all
    stored s from the first send, the longest a chat waited to be stored s,
    the marker stored and shown s from its send, the client's exit s)."""
    client = ctx.client(name, {"PULSE_SERVER": pulse_server})
    window = client.open_chat("bob")
    client.idle()
    pixels = ctx.pixels
    bob = Member(ctx.server.port, uid("bob"), "bob-pw")
    try:
        before = client.stored("bob") or 0
        sent_at, stored_at = [], []
        begin = time.monotonic()
        while len(stored_at) < SOUND_CHATS:
            now = time.monotonic()
            while len(sent_at) < SOUND_CHATS and now >= begin + len(sent_at) * SOUND_EVERY_S:
                sent_at.append(now)
                bob.send(chat_stanza(None, f"下午三点开会 chat {len(sent_at)} of {SOUND_CHATS}"))
            count = (client.stored("bob") or 0) - before
            stored_at += [time.monotonic()] * max(0, count - len(stored_at))
            if len(stored_at) < SOUND_CHATS:
                wait_for(f"{name}: bob's chats stored", lambda: True, client)
                if _idle_seconds(client) > WAIT_S:
                    raise NoFigure(f"{name}: {len(stored_at)} of {SOUND_CHATS} chats stored within {WAIT_S} s of an "
                                   "idle client")
                time.sleep(0.005)
        all_stored = stored_at[-1] - begin
        longest = max(s - t for s, t in zip(stored_at, sent_at))
        client.idle()
        count, shot = client.stored("bob") or 0, pixels.view(window)
        marker_begin = time.monotonic()
        bob.send(chat_stanza(None, "the marker, after the stream"))
        marker = max(shown_and_stored(client, pixels, window, "bob", count, shot, f"{name}: the marker chat",
                                      marker_begin))
    finally:
        bob.close()
    # The client ended as the desktop ends it, while a sound may still wait
    # for the server.
    client.procs.stop(client.pinger.proc)
    stop_begin = time.monotonic()
    client.procs.stop(client.process)
    exit_s = time.monotonic() - stop_begin
    client.stop()
    return all_stored, longest, marker, exit_s


def case_sound(ctx):
    """The stream against a sound server that accepts and never answers,
    beside the same stream with no sound server at all (its baseline)."""
    missing = os.path.join(ctx.work, "no-sound-server")
    base = sound_run(ctx, "sound-none", "unix:" + missing)
    path = os.path.join(ctx.work, "silent-sound-server")
    silent = SilentSoundServer(path)
    try:
        hung = sound_run(ctx, "sound-silent", "unix:" + path)
        reached = silent.accepted
    finally:
        silent.close()
    if not reached:
        raise NoFigure("no sound of the client reached the silent sound server")
    missed = hung[0] > base[0] + SOUND_GOAL_S or hung[2] > base[2] + SOUND_GOAL_S
    ctx.report(f"real client, {SOUND_CHATS} chats streamed into bob's open window over "
               f"{SOUND_CHATS * SOUND_EVERY_S:.0f} s, the sound server accepting and never answering: all stored "
               f"{hung[0]:.2f} s after the first send (longest wait {hung[1]:.2f} s), a marker chat after them stored "
               f"and shown in {hung[2]:.2f} s, the client's exit {hung[3]:.2f} s; baseline, no sound server: "
               f"{base[0]:.2f} s (longest wait {base[1]:.2f} s), marker {base[2]:.2f} s, exit {base[3]:.2f} s "
               f"(goal: within {SOUND_GOAL_S:.0f} s of the baseline{', missed' if missed else ''})", missed)


def case_display(ctx):
    """10,000 short chats on a display with the accessibility bridge on: the
    desktop with its accessibility bus is chats_on_display.py's own, so it
    runs as a process of its own and its figure line is printed here."""
    # Run by its own interpreter line: the accessibility bindings are the
    # system Python's.
    argv = [os.path.join(HERE, "chats_on_display.py"), "--bin", ctx.binary]
    if ctx.cpus:
        argv += ["--cpus", ctx.cpus]
    run = subprocess.run(argv, stdout=subprocess.PIPE, text=True)
    lines = [line for line in run.stdout.splitlines() if "goal" in line]
    if run.returncode != 0 or not lines:
        raise NoFigure(f"chats_on_display.py ended with {run.returncode} and no figure")
    for line in lines:
        ctx.report(line, "missed" in line)


CASES = {
    "ping": case_ping,
    "live20": case_live_rounds,
    "flood2000": lambda ctx: flood_case(ctx, "flood2000", "20,000 one-line chats from 2,000 members",
                                        one_line_flood(2000, 10)),
    "flood20000": lambda ctx: flood_case(ctx, "flood20000", "one chat from each of 20,000 members",
                                         one_line_flood(20000, 1)),
    "flood16m": lambda ctx: flood_case(ctx, "flood16m", "two 16 MiB chats from each of twelve members (from the "
                                       "first member's send)", big_flood(ctx, 12, 2)),
    "display": case_display,
    "sound": case_sound,
}


class Context:
    def __init__(self, procs, work, binary, server, display, cpus=""):
        self.procs, self.work, self.binary, self.server, self.display = procs, work, binary, server, display
        self.cpus = cpus
        self.pixels = Pixels(display)
        self.missed = False
        self.clients = []

    def client(self, name, qt_env=None):
        c = ClientRun(self.procs, self.work, self.binary, self.server, self.display, name, qt_env)
        self.clients.append(c)
        return c.start()

    def report(self, line, missed):
        self.missed = self.missed or missed
        print(line, flush=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--pinger":
        return pinger_main(sys.argv[2], int(sys.argv[3]))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the release tree's bin folder")
    parser.add_argument("--sample", default=os.path.join(HERE, "../../tests/support/sample"))
    parser.add_argument("--cpus", default="", help="pin the server, the service and the client (taskset list)")
    parser.add_argument("--cases", default=",".join(CASES), help="comma-separated: " + ", ".join(CASES))
    parser.add_argument("--users", type=int, default=20000)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xprop", "taskset"):
        if not __import__("shutil").which(tool):
            print(f"client_path_bench: no figure, this machine lacks {tool}", file=sys.stderr)
            return 1
    cases = [c for c in args.cases.split(",") if c]
    unknown = [c for c in cases if c not in CASES]
    if unknown:
        parser.error("unknown cases: " + ", ".join(unknown))

    failed = []

    def measure(work, procs):
        binary = os.path.abspath(args.bin)
        screen = VirtualScreen(procs, work)
        server = Server(procs, work, binary, args.sample, args.users)
        ctx = Context(procs, work, binary, server, screen.display, args.cpus)
        print(f"client_path_bench: {os.path.basename(os.path.dirname(binary))}, load "
              f"{os.getloadavg()[0]:.1f}{', pinned to CPUs ' + args.cpus if args.cpus else ''}", flush=True)
        for case in cases:
            try:
                CASES[case](ctx)
            except NoFigure as e:
                print(f"no figure: {case}: {e}", file=sys.stderr, flush=True)
                failed.append(case)
            finally:
                for c in ctx.clients:
                    c.stop()
                ctx.clients.clear()
        return 1 if failed else 0

    return sm.run_in_work_folder("client_path_bench", "ovik-clientpath-", args.keep, measure,
                                 processes=lambda work: Processes(work, args.cpus), errors=(RuntimeError,))


if __name__ == "__main__":
    sys.exit(main())

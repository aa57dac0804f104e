#!/usr/bin/python3
"""Resident memory of the real client after chats from thousands of senders,
measured from outside as a user's machine sees it.

    senders_memory.py --bin BUILD/bin [--senders 5000] [--users 100000]

Starts the scripted IM server (ovik-imserver) with a generated organisation
and a control socket, a background service and the client program (OvikIM,
offscreen) each as a process of its own, signs the client in as alice with
--login, waits until the organisation is loaded and the client is idle, then
pushes one chat message from each of the members u000001..uNNNNNN through
the control socket, shaped as the server relays a member's message, and
waits until the client has taken every one of them (its history holds a
record from each sender) and is idle again. VmRSS and VmHWM of the client
process are read from /proc before and after. Every process it starts is
stopped by its own id at the end; its folder is removed unless --keep.
Prints one line with the figures and the goal. Every wait is bounded by its
progress (bench/support/stall.py): it gives up once nothing moved for
STALL_S seconds, however long it took until then; a wait that gives up ends
the run with exit code 1; a missed goal is only marked on its line.
"""
import argparse
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from stall import STALL_S, StallBound, cpu_ticks, wait_for, wait_idle, wakeups  # noqa: E402,F401

GOAL_MB = 150
DOMAIN = "example.org"
ACCOUNT = "alice@" + DOMAIN
PASSWORD = "alice-pw"


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def memory_kib(pid):
    """The process's resident memory now and at its peak (VmRSS, VmHWM), in KiB."""
    return status_kib(pid, "VmRSS"), status_kib(pid, "VmHWM")


def wait_until(what, condition, process=None, progress=None, limit=STALL_S):
    """Until condition() gives a true value, which it returns. The work it
    waits on is process's (a Popen), when given: its CPU time is progress,
    unless progress() tells where the work stands instead. Gives up once
    nothing moved for limit seconds."""
    if progress is None and process is not None:
        progress = lambda: cpu_ticks(process.pid)  # noqa: E731
    return wait_for(what, condition, progress=progress, process=process, limit=limit)


def wait_growing(what, count, target, process=None, limit=STALL_S):
    """Until count() reaches target; fails once it has not grown for limit
    seconds. Returns the last count."""
    bound = StallBound(limit)
    best = count() or 0
    while best < target:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"{what}: the process ended with {process.returncode}")
        if bound.stalled():
            raise RuntimeError(f"{what}: {best} of {target}, {bound.describe()}")
        time.sleep(0.25)
        now = count() or 0
        if now > best:
            best = now
            bound.progressed()
    return best


def read_file(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def program_folder(work, binary, port):
    """A program folder below work: the client, the service and their
    libraries copied from binary, with an imset.ini naming the server on
    port."""
    program = os.path.join(work, "program")
    os.mkdir(program)
    for entry in os.listdir(binary):
        source = os.path.join(binary, entry)
        if os.path.isdir(source):
            os.symlink(source, os.path.join(program, entry))
        elif entry in ("OvikIM", "ovikservice") or entry.endswith(".so"):
            shutil.copy2(source, os.path.join(program, entry))
    with open(os.path.join(program, "imset.ini"), "w") as f:
        f.write(f"[IMSET]\nimserver=127.0.0.1\nimserverport={port}\ndomain={DOMAIN}\n")
    return program


def client_home(work, qt_env):
    """A home folder below work for the service and the client, whose ports
    the system chooses, and the environment that puts every folder of theirs
    there (with qt_env added). Returns (home, env)."""
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    settings = os.path.join(home, "settings.ini")
    with open(settings, "w") as f:
        f.write("[service]\ncommand_port=0\nhttp_port=0\n[relay]\nport=0\n")
    env = dict(os.environ)
    env.update({
        "OVIK_HOME": home, "HOME": home, "OVIK_SETTINGS": settings,
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "XDG_CONFIG_HOME": os.path.join(home, "xdg-config"),
        "XDG_DATA_HOME": os.path.join(home, "xdg-data"),
        "XDG_CACHE_HOME": os.path.join(home, "xdg-cache"),
    })
    env.update(qt_env)
    env.pop("QT_QPA_PLATFORMTHEME", None)
    return home, env


class Processes:
    """The processes a run starts, each writing its output to NAME.out in
    the run's work folder; stop_all ends them by their own ids, the last
    started first."""

    def __init__(self, work):
        self.work = work
        self.started = []

    def start(self, name, argv, **kwargs):
        with open(os.path.join(self.work, name + ".out"), "w") as log:
            process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, **kwargs)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.started):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def run_in_work_folder(name, prefix, keep, measure, processes=Processes, errors=(RuntimeError,)):
    """Runs measure(work, started) in a new work folder (its name begins
    with prefix), started = processes(work) being what it starts its
    processes with, and returns its exit code: 1, saying why and where the
    logs are, when it raises one of errors. Every process it started is then
    stopped by its own id; the folder is removed unless keep is set or the
    run failed."""
    work = tempfile.mkdtemp(prefix=prefix)
    started = processes(work)
    try:
        return measure(work, started)
    except errors as e:
        print(f"{name}: {e}; logs in {work}", file=sys.stderr)
        keep = True
        return 1
    finally:
        started.stop_all()
        if keep:
            print(f"work folder: {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


def start_server(start, work, binary, sample, users):
    """The sample IM server with `users` generated members and its control
    socket in a private folder below work, started as start(name, argv)
    starts a process that writes NAME.out in work. Returns (process, port,
    control socket path) once it listens and the socket is there."""
    control_folder = os.path.join(work, "control")
    os.mkdir(control_folder, 0o700)
    control_path = os.path.join(control_folder, "socket")
    server = start("imserver", [os.path.join(binary, "ovik-imserver"), "--port", "0", "--sample", sample,
                                "--users", str(users), "--control", control_path])
    port = wait_until("the IM server", lambda: (m := re.search(r"listening on 127\.0\.0\.1:(\d+)",
                                                               read_file(os.path.join(work, "imserver.out"))))
                      and int(m.group(1)), server)
    wait_until("the control socket", lambda: os.path.exists(control_path), server)
    return server, port, control_path


def start_client(start, work, binary, port, qt_env):
    """The program folder naming the server on port, the home (see
    client_home), the background service and the client program signed in
    as alice with --login, started as start(name, argv, **popen_args)
    starts a process that writes NAME.out in work. Returns (home, client)
    once the client has loaded the organisation and is idle."""
    program = program_folder(work, binary, port)
    home, env = client_home(work, qt_env)
    service = start("service", [os.path.join(program, "ovikservice")], env=env, cwd=program)
    wait_until("the background service", lambda: os.path.exists(os.path.join(home, "run", "ovikservice.lock")),
               service)
    client = start("client", [os.path.join(program, "OvikIM"), "--login", ACCOUNT], env=env, cwd=home,
                   stdin=subprocess.PIPE)
    client.stdin.write((PASSWORD + "\n").encode())
    client.stdin.close()
    client_log = os.path.join(work, "client.out")
    wait_until("the client's organisation", lambda: "organisation directory holds" in read_file(client_log),
               client)
    wait_idle(client.pid)
    return home, client


def member(i):
    return f"u{i:06d}@{DOMAIN}"


def chat_stanza(sender, text):
    # A member's message as the server relays it: the client's own packet
    # (rich text in character data, the font attributes) with `from` added.
    return (f'<message from="{sender}" to="{ACCOUNT}" type="chat"><body color="0" height="-12" width="0" '
            'escp="0" ort="0" weight="400" charset="134" facename="微软雅黑" italic="false" '
            'strikeout="false" underline="false"><![CDATA[<OvikRichEditFormat><Object type="0">'
            f'{text}</Object></OvikRichEditFormat>]]></body></message>')


class Control:
    """One connection to the server's control socket; pushes are written in
    batches and their answers read back before the next batch."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        # Each answer is progress: a server silent for the stall limit has
        # stopped.
        self.sock.settimeout(STALL_S)
        self.sock.connect(path)
        self.buffer = b""

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the control socket closed")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode()

    def push_all(self, uid, stanzas, batch=100):
        for start in range(0, len(stanzas), batch):
            part = stanzas[start:start + batch]
            self.sock.sendall("".join(f"push {uid} {s}\n" for s in part).encode())
            for _ in part:
                answer = self.line()
                if answer != "ok":
                    raise RuntimeError(f"push refused: {answer}")


def history_senders(home):
    """The distinct members the signed-in user's history holds messages
    from, read from its history.db (read-only; the client writes it in WAL
    mode)."""
    for folder, _, files in os.walk(home):
        if "history.db" in files:
            path = os.path.join(folder, "history.db")
            try:
                with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5) as db:
                    return db.execute("select count(distinct from_id) from records where from_id glob 'u[0-9]*'"
                                      ).fetchone()[0]
            except sqlite3.Error:
                return None
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the release tree's bin folder")
    parser.add_argument("--sample", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                         "../../tests/support/sample"))
    parser.add_argument("--senders", type=int, default=5000)
    parser.add_argument("--users", type=int, default=100000)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    def measure(work, processes):
        binary = os.path.abspath(args.bin)
        _, port, control_path = start_server(processes.start, work, binary, args.sample, args.users)
        home, client = start_client(processes.start, work, binary, port, {"QT_QPA_PLATFORM": "offscreen"})
        before_rss, before_hwm = memory_kib(client.pid)

        stanzas = [chat_stanza(member(i), f"下午三点开会，请带上季度报告。 from {member(i)}")
                   for i in range(1, args.senders + 1)]
        began = time.monotonic()
        Control(control_path).push_all(ACCOUNT, stanzas)
        # Every sender's message has reached the history, and the client has
        # finished what the arrivals started.
        counted = wait_growing("every sender in the client's history", lambda: history_senders(home),
                               args.senders, client)
        wait_idle(client.pid)
        taken = time.monotonic() - began
        after_rss, after_hwm = memory_kib(client.pid)
        mb = 1024.0
        missed = after_rss / mb >= GOAL_MB
        print(f"the client process after chats from {args.senders} distinct member senders ({args.users}-member "
              f"organisation, {taken:.1f} s): VmRSS {after_rss / mb:.0f} MB, VmHWM {after_hwm / mb:.0f} MB; "
              f"baseline, the same process signed in before them: VmRSS {before_rss / mb:.0f} MB, VmHWM "
              f"{before_hwm / mb:.0f} MB ({(after_rss - before_rss) / mb:+.0f} MB); history holds {counted} peers "
              f"(goal < {GOAL_MB} MB{', missed' if missed else ''})", flush=True)
        return 0

    return run_in_work_folder("senders_memory", "ovik-senders-", args.keep, measure)


if __name__ == "__main__":
    sys.exit(main())

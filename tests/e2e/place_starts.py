#!/usr/bin/python3
"""The real client started many times in a row on a virtual desktop with a
framing window manager while the machine is kept busy: each time, signed in
to the scripted IM server, its main window is given a place by the settings
([window] left and top) and must stand there, whatever the load does to the
order in which the window manager's words reach the program.

    place_starts.py --bin BUILD/bin --sample tests/support/sample --out DIR [--starts N]

Exit status: 0 every start placed the window where asked, 1 one did not,
77 the machine has no Xvfb, openbox, xdotool or xwininfo.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as dt  # noqa: E402
from desktop import StepFailed, wait_until  # noqa: E402
from e2e_run import DOMAIN, free_port, link_or_copy  # noqa: E402
from scenarios import x_frame  # noqa: E402

SKIP = 77
WANTED = (540, 0)
# Guards against a hang only: a start on a busy machine with a sanitised
# client takes a few seconds.
SAFETY = 120


class FramingDesktop(dt.Desktop):
    """Xvfb and openbox only: no tray, no accessibility bus."""

    def __init__(self, processes, work):
        self.processes = processes
        self.work = work
        self._start_xvfb(1280, 800)
        self.openbox = processes.start("openbox", ["openbox"], log_path=os.path.join(work, "openbox.log"))
        self.openbox_starts = 1
        wait_until("desktop", "the window manager", self._wm_started, 30)


def main_window(pid):
    """The client's largest viewable window that the window manager manages
    (in _NET_CLIENT_LIST), and its frame."""
    found = None
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), ""], capture_output=True,
                         text=True).stdout.split()
    listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True, text=True).stdout
    managed = {int(n, 16) for n in re.findall(r"0x[0-9a-fA-F]+", listed)}
    for xid in ids:
        if int(xid) not in managed:
            continue
        frame = x_frame(int(xid))
        if frame and (found is None or frame[2] * frame[3] > found[1][2] * found[1][3]):
            found = (xid, frame)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--starts", type=int, default=10)
    args = parser.parse_args()
    missing = [t for t in ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop") if shutil.which(t) is None]
    if missing:
        print("place-starts: skipped, this machine lacks: " + ", ".join(missing))
        return SKIP

    out = os.path.abspath(args.out)
    ledger = out + ".pids"
    dt.stop_leftovers(ledger)
    shutil.rmtree(out, ignore_errors=True)
    work = os.path.join(out, "work")
    os.makedirs(work)
    with open(ledger, "w"):
        pass
    procs = dt.Processes(ledger)
    faults = []
    try:
        FramingDesktop(procs, work)
        log = os.path.join(work, "imserver.out")
        procs.start("ovik-imserver", [os.path.join(args.bin, "ovik-imserver"), "--port", "0", "--sample",
                                      args.sample], log_path=log)

        def port():
            with open(log) as f:
                m = re.search(r"listening on 127\.0\.0\.1:(\d+)", f.read())
            return int(m.group(1)) if m else None
        server_port = wait_until("start", "the scripted IM server", port, 60)
        program = os.path.join(work, "program")
        os.makedirs(program)
        for entry in os.listdir(args.bin):
            source = os.path.join(args.bin, entry)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(program, entry), copy_function=link_or_copy)
            elif entry in ("OvikIM", "ovikservice") or entry.endswith(".so"):
                link_or_copy(source, os.path.join(program, entry))
        with open(os.path.join(program, "imset.ini"), "w") as f:
            f.write(f"[IMSET]\nimserver=127.0.0.1\nimserverport={server_port}\n"
                    f"ftserver_host=127.0.0.1\nftserver_port={free_port()}\ndomain={DOMAIN}\n")
        import xml.etree.ElementTree as ElementTree
        accounts = ElementTree.parse(os.path.join(args.sample, "accounts.xml")).getroot()
        carol = next(a for a in accounts.iter("account") if a.get("uid", "").partition("@")[0] == "carol")
        uid = carol.get("uid")
        account = uid if "@" in uid else f"{uid}@{accounts.get('domain') or DOMAIN}"

        # Half the cores (one at least) kept busy beside the clients, stopped
        # by their ids at the end: the suite's other tests run beside this
        # one and load the rest.
        for n in range(max(1, (os.cpu_count() or 2) // 2)):
            procs.start(f"busy-{n}", ["sh", "-c", "while :; do :; done"])

        for start in range(1, args.starts + 1):
            home = os.path.join(work, f"start-{start}")
            os.makedirs(os.path.join(home, "run"), mode=0o700)
            settings = os.path.join(home, "settings.ini")
            with open(settings, "w") as f:
                f.write(f"[service]\ncommand_port={free_port()}\nhttp_port={free_port()}\n"
                        f"[relay]\nport={free_port()}\n[window]\nleft={WANTED[0]}\ntop={WANTED[1]}\n")
            env = dict(os.environ, OVIK_HOME=home, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"),
                       OVIK_SETTINGS=settings, QT_QPA_PLATFORM="xcb",
                       ASAN_OPTIONS="detect_leaks=0:abort_on_error=0")
            env.pop("QT_QPA_PLATFORMTHEME", None)
            # The client's background service, as every start has one.
            service = procs.start(f"ovikservice-{start}", [os.path.join(program, "ovikservice")],
                                  log_path=os.path.join(home, "service.out"), env=env, cwd=program)
            lock = os.path.join(home, "run", "ovikservice.lock")
            wait_until(f"start {start}", "the background service", lambda: os.path.exists(lock) or
                       service.poll() is not None, 60)
            stdout = os.path.join(home, "client.out")
            client = procs.start(f"OvikIM-{start}", [os.path.join(program, "OvikIM"), "--login", account],
                                 log_path=stdout, stdin=subprocess.PIPE, env=env, cwd=home)
            client.stdin.write((carol.get("password", "") + "\n").encode())
            client.stdin.close()

            def signed_in():
                if client.poll() is not None:
                    raise StepFailed(f"start {start}", f"the client ended with {client.returncode}")
                with open(stdout, errors="replace") as f:
                    return "login event 2011 " in f.read()
            wait_until(f"start {start}", "the sign-in", signed_in, SAFETY)
            # Signed in and set on top as the settings say: the window is
            # where it was put once the window manager has framed it there.
            seen = []

            def placed():
                found = main_window(client.pid)
                seen[:] = [found]
                return found and found[1][:2] == WANTED
            try:
                wait_until(f"start {start}", "the main window at its place", placed, SAFETY)
                print(f"place-starts: start {start}: the main window stands at {seen[0][1][:2]}", flush=True)
            except StepFailed:
                faults.append(f"start {start}: the main window stands at {seen[0][1] if seen and seen[0] else None}")
                print(f"place-starts: FAIL {faults[-1]}", flush=True)
            for process in (client, service):
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
    except StepFailed as failure:
        faults.append(str(failure))
        print(f"place-starts: FAIL {failure}", flush=True)
    finally:
        procs.stop_all()
    print(f"place-starts: {args.starts} starts, {len(faults)} with the main window elsewhere than {WANTED}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

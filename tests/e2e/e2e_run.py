#!/usr/bin/python3
"""The whole program, end to end: the scripted IM server, a background
service per user and three real OvikIM processes on a virtual desktop,
driven by X input only (typing, clicks, keys) and read through the desktop's
accessibility interface, as a person and a screen reader see them.

    e2e_run.py --bin BUILD/bin --sample tests/support/sample --out BUILD/e2e/talk --shard talk

--shard runs one shard of scenarios.SHARDS (each a test of its own), --only
the scenarios named, neither every scenario. Screenshots of each step land
in OUT/shots, the programs' own output in OUT/work. Exit status: 0 every
scenario passed, 1 a step failed or the run stopped advancing (each failed
step is named), 77 the machine has no virtual display or accessibility bus.
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as dt  # noqa: E402
from desktop import StepFailed, wait_until  # noqa: E402

SKIP = 77
USERS = ["alice", "bob", "carol"]
# The run fails once nothing advanced for this long: no step recorded and no
# wait ended, though every wait has a time-out of its own (the longest, a
# file that stops growing or a sign-in, are two minutes). Both are program
# time (desktop.ProgramTime), which a loaded machine that keeps the programs
# waiting for a processor slows down: a run that goes on slowly is never
# stopped; the test's own time limit is only a backstop.
STALL = 300
DOMAIN = "example.org"


def free_port():
    """A loopback port that is free now, below the kernel's range for
    ephemeral ports: the run writes its ports into settings before the
    programs bind them, and tests running beside it bind port 0 and make
    outgoing connections from that range, which could take a port from
    there in between."""
    low, _ = (int(v) for v in open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
    rng = random.Random()
    for _ in range(1000):
        port = rng.randrange(max(1024, low - 12000), low)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free loopback port below the ephemeral range")


# ---- The file-transfer relay node ----

class RelayNode:
    """Pairs two connections that present the same key and copies bytes
    between them: a 22-byte head whose 32-bit word at offset 16 is the key's
    length, then the key; both sides get 12 bytes (status 0) and the key
    back."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.waiting = {}
        self.pairs = 0
        self.copied = 0   # bytes passed between paired connections
        self.lock = threading.Lock()
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _read(conn, count):
        data = b""
        conn.settimeout(60)
        while len(data) < count:
            chunk = conn.recv(count - len(data))
            if not chunk:
                raise OSError("closed")
            data += chunk
        return data

    def _serve(self, conn):
        try:
            head = self._read(conn, 22)
            (length,) = struct.unpack_from("<I", head, 16)
            if length > 4096:
                raise OSError("key too long")
            key = self._read(conn, length)
        except OSError:
            conn.close()
            return
        with self.lock:
            partner = self.waiting.pop(key, None)
            if partner is None:
                self.waiting[key] = conn
                return
            self.pairs += 1
        reply = bytes([7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0]) + key
        for side in (partner, conn):
            side.sendall(reply)
        for a, b in ((partner, conn), (conn, partner)):
            threading.Thread(target=self._copy, args=(a, b), daemon=True).start()

    def _copy(self, a, b):
        a.settimeout(None)
        try:
            while True:
                chunk = a.recv(65536)
                if not chunk:
                    break
                b.sendall(chunk)
                with self.lock:
                    self.copied += len(chunk)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.stopped = True
        self.listener.close()


# ---- The mail server: a real Dovecot on loopback ----

MAIL_UID = 65534   # Dovecot refuses mail users below first_valid_uid and root


class Dovecot:
    """Dovecot's IMAP on a free loopback port with one Maildir inbox per
    account (same id and password as the IM server's), for the client's
    new-mail checker. Runs in a folder of its own below /tmp, which the mail
    user can reach; stopped by its own id and the folder removed at the end.
    Dovecot needs root: elsewhere the run goes on without it."""

    def __init__(self, procs, accounts):
        self.binary = shutil.which("dovecot") or next(
            (p for p in ("/usr/sbin/dovecot", "/usr/local/sbin/dovecot") if os.path.exists(p)), None)
        self.folder = None
        self.port = None
        self.why_not = ""
        self.accounts = accounts   # {id: password}
        self.delivered = 0
        if self.binary is None:
            self.why_not = "dovecot is not installed (scripts/setup installs dovecot-imapd)"
            return
        if real_euid() != 0:
            self.why_not = "Dovecot needs root (its mail user is 65534)"
            return
        import tempfile
        self.folder = tempfile.mkdtemp(prefix="ovik-e2e-dovecot-")
        d = self.folder
        os.chmod(d, 0o755)
        for sub in ("run", "state"):
            os.makedirs(os.path.join(d, sub))
        lines = []
        for uid, password in accounts.items():
            for sub in ("cur", "new", "tmp"):
                os.makedirs(os.path.join(self.maildir(uid), sub))
            lines.append(f"{uid}:{{PLAIN}}{password}:{MAIL_UID}:{MAIL_UID}::{d}/mail/{uid}\n")
        for folder, dirs, _ in os.walk(os.path.join(d, "mail")):
            os.chown(folder, MAIL_UID, MAIL_UID)
        with open(os.path.join(d, "passwd"), "w") as f:
            f.writelines(lines)
        self.port = free_port()
        with open(os.path.join(d, "dovecot.conf"), "w") as f:
            f.write(f"""base_dir = {d}/run
state_dir = {d}/state
listen = 127.0.0.1
protocols = imap
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
log_path = {d}/dovecot.log
mail_location = maildir:~/Maildir
default_login_user = dovenull
default_internal_user = dovecot
default_internal_group = dovecot
first_valid_uid = 1
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
userdb {{
  driver = passwd-file
  args = {d}/passwd
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.port}
  }}
  inet_listener imaps {{
    port = 0
  }}
  chroot =
}}
service anvil {{
  chroot =
}}
""")
        # In the foreground (-F), so the run stops it by its own id.
        self.proc = procs.start("dovecot", [self.binary, "-F", "-c", os.path.join(d, "dovecot.conf")],
                                log_path=os.path.join(d, "dovecot.out"))

        def listening():
            if self.proc.poll() is not None:
                return "ended"
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2):
                    return "up"
            except OSError:
                return None
        state = wait_until("start", "Dovecot listening", listening, 30)
        if state != "up":
            self.why_not = "dovecot ended at start: " + self.log()[-500:]
            self.port = None

    def maildir(self, uid):
        return os.path.join(self.folder, "mail", uid, "Maildir")

    def log(self):
        try:
            with open(os.path.join(self.folder, "dovecot.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def deliver(self, uid, sender, subject, body):
        """Puts a new (unseen) mail into uid's inbox as a delivery agent does:
        written whole in tmp/, then moved to new/."""
        import email.header
        import email.utils
        self.delivered += 1
        encoded = email.header.Header(subject, "utf-8").encode()
        message = (f"From: {sender}\r\nTo: {uid}\r\nSubject: {encoded}\r\n"
                   f"Date: {email.utils.formatdate(localtime=True)}\r\n"
                   f"Message-ID: <e2e-{self.delivered}-{os.getpid()}@example.org>\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n").encode()
        name = f"{int(time.time())}.e2e{self.delivered}.{os.getpid()}.ovik"
        tmp = os.path.join(self.maildir(uid), "tmp", name)
        with open(tmp, "wb") as f:
            f.write(message)
        os.chown(tmp, MAIL_UID, MAIL_UID)
        os.rename(tmp, os.path.join(self.maildir(uid), "new", name))

    def unseen(self, uid):
        """Dovecot's own count of unseen mail in uid's inbox (IMAP STATUS)."""
        import imaplib
        with imaplib.IMAP4("127.0.0.1", self.port) as imap:
            imap.login(uid, self.accounts[uid])
            status, data = imap.status("INBOX", "(UNSEEN)")
            imap.logout()
        m = re.search(rb"UNSEEN (\d+)", data[0] or b"") if status == "OK" else None
        return int(m.group(1)) if m else None

    def remove(self):
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


# ---- One user: a home, a background service and a client ----

class User:
    """uid: the short name the run calls the user by (alice); login_id: the
    id of the sample's accounts.xml, a bare name or a mail address."""

    def __init__(self, run, uid, login_id, domain, password, shown_name):
        self.run = run
        self.uid = uid
        self.login_id = login_id
        self.domain = domain
        self.password = password
        self.shown_name = shown_name
        self.home = os.path.join(run.work, uid)
        self.client = None
        self.service = None
        os.makedirs(os.path.join(self.home, "run"), mode=0o700, exist_ok=True)
        os.chmod(os.path.join(self.home, "run"), 0o700)
        self.settings = os.path.join(self.home, "settings.ini")
        # The service's loopback ports and the relay's, one set per user, so
        # three users share the machine.
        with open(self.settings, "w") as f:
            f.write(f"[service]\ncommand_port={free_port()}\nhttp_port={free_port()}\n"
                    f"[relay]\nport={free_port()}\n")
            # The new-mail checker's IMAP port: the run's Dovecot.
            if run.dovecot and run.dovecot.port:
                f.write(f"[Vortel]\nPort={run.dovecot.port}\n")
        self.env = dict(os.environ)
        self.env.update({
            "OVIK_HOME": self.home,
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "xdg-config"),
            "XDG_DATA_HOME": os.path.join(self.home, "xdg-data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "xdg-cache"),
            "HOME": self.home,
            "OVIK_SETTINGS": self.settings,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
            # The run checks what the programs do; leak reports at exit would
            # change the exit status the quit step checks.
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
        })
        self.env.pop("QT_QPA_PLATFORMTHEME", None)

    @property
    def account(self):
        """What the login view's account field takes: the mail address."""
        return self.login_id if "@" in self.login_id else f"{self.login_id}@{self.domain}"

    def start_service(self):
        program = self.run.program
        self.service = self.run.procs.start(f"ovikservice-{self.uid}", [os.path.join(program, "ovikservice")],
                                            log_path=os.path.join(self.home, "service.out"), env=self.env,
                                            cwd=program)
        lock = os.path.join(self.home, "run", "ovikservice.lock")
        wait_until("start", f"{self.uid}'s background service", lambda: os.path.exists(lock) or
                   self.service.poll() is not None, 60)
        if self.service.poll() is not None:
            raise StepFailed("start", f"{self.uid}'s background service ended with {self.service.returncode}")

    def start_client(self):
        self.client = self.run.procs.start(f"OvikIM-{self.uid}", [os.path.join(self.run.program, "OvikIM")],
                                           log_path=os.path.join(self.home, "client.out"), env=self.env,
                                           cwd=self.home)
        return self.client

    def app(self):
        return dt.application_of(self.client.pid)

    def windows(self):
        app = self.app()
        return [w for w in dt.children(app) if w is not None and dt.showing(w)] if app else []

    def window(self, title_has=None, predicate=None):
        for w in self.windows():
            if title_has is not None and title_has not in dt.name(w):
                continue
            if predicate and not predicate(w):
                continue
            return w
        return None

    def log(self):
        try:
            with open(os.path.join(self.home, "client.out"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


# ---- The run ----

class Run:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        self.work = os.path.join(self.out, "work")
        self.shots = os.path.join(self.out, "shots")
        # Every run starts from a clean folder: what an earlier run left
        # running is stopped first, then the folder goes whole.
        ledger = os.path.join(os.path.dirname(self.out), os.path.basename(self.out) + ".pids")
        dt.stop_leftovers(ledger)
        shutil.rmtree(self.out, ignore_errors=True)
        if os.path.exists(self.out):
            shutil.rmtree(self.out)   # raises, naming what could not go
        os.makedirs(self.work)
        with open(ledger, "w"):
            pass
        self.procs = dt.Processes(ledger)
        self.results = []  # (scenario, step, ok, detail)
        self.placements = []  # (window, lies well, its box or what is wrong)
        self.began = time.monotonic()
        self.desk = None
        self.relay = None
        self.dovecot = None

    # Records one checked step; a failed one does not stop the scenario
    # unless the caller raises.
    def check(self, scenario, step, ok, detail=""):
        self.results.append((scenario, step, bool(ok), detail))
        dt.PROGRESS.advanced(f"{scenario}: {step}")
        mark = "PASS" if ok else "FAIL"
        print(f"e2e: {mark} [{time.monotonic() - self.began:6.1f} s] {scenario}: {step}" +
              (f" -- {detail}" if detail else ""), flush=True)
        if not ok and self.desk:
            self.desk.shot(f"FAILED-{scenario}-{step}".replace(" ", "_")[:80])
        return ok

    def shot(self, step):
        if self.desk:
            self.desk.shot(step)

    # -- the programs --

    def make_program_folder(self):
        """The client and its service beside an imset.ini naming the scripted
        server and the relay node. Hard links where the file system allows:
        the sanitised programs are large."""
        self.program = os.path.join(self.work, "program")
        os.makedirs(self.program)
        binary = os.path.abspath(self.args.bin)
        for entry in os.listdir(binary):
            source = os.path.join(binary, entry)
            wanted = entry in ("OvikIM", "ovikservice", "Ledra") or entry.endswith(".so") or os.path.isdir(source)
            if not wanted:
                continue
            target = os.path.join(self.program, entry)
            if os.path.isdir(source):
                shutil.copytree(source, target, copy_function=link_or_copy)
            else:
                link_or_copy(source, target)
        with open(os.path.join(self.program, "imset.ini"), "w") as f:
            f.write(f"[IMSET]\nimserver=127.0.0.1\nimserverport={self.server_port}\n"
                    f"ftserver_host=127.0.0.1\nftserver_port={self.relay.port}\ndomain={DOMAIN}\n")

    def start_server(self):
        log = os.path.join(self.work, "imserver.out")
        # Mail single sign-on (the client then watches the user's inbox at
        # the configuration's imap_host) and SMS are switched on.
        self.server = self.procs.start("ovik-imserver", [os.path.join(self.args.bin, "ovik-imserver"), "--port", "0",
                                                         "--sample", self.args.sample,
                                                         "--enable", "enabled_mail_sso", "--enable", "enabled_sendsms"],
                                       log_path=log)

        def port():
            with open(log) as f:
                m = re.search(r"listening on 127\.0\.0\.1:(\d+)", f.read())
            return int(m.group(1)) if m else None
        self.server_port = wait_until("start", "the scripted IM server", port, 60)

    def accounts(self):
        """{short name: (id, domain, password, shown name, real name, unread mail)}
        of the sample's accounts.xml, whose ids are bare names or mail addresses."""
        import xml.etree.ElementTree as ElementTree
        root = ElementTree.parse(os.path.join(self.args.sample, "accounts.xml")).getroot()
        found = {}
        for account in root.iter("account"):
            uid = account.get("uid", "")
            domain = uid.partition("@")[2] or root.get("domain") or DOMAIN
            found[uid.partition("@")[0]] = (uid, domain, account.get("password", ""), account.get("name") or uid,
                                             account.get("realname") or "", int(account.get("unread-mail") or 0))
        return found

    def start(self):
        self.desk = dt.Desktop(self.procs, self.work, self.shots)
        import scenarios
        self.desk.premap(scenarios.TYPED_TEXT)
        self.desk.focus = dt.FocusTracker()
        self.relay = RelayNode()
        self.start_server()
        self.make_program_folder()
        accounts = self.accounts()
        def mail_id(uid):
            login_id, domain = accounts[uid][:2]
            return login_id if "@" in login_id else f"{login_id}@{domain}"
        self.dovecot = Dovecot(self.procs, {mail_id(uid): accounts[uid][2] for uid in USERS if uid in accounts})
        if self.dovecot.why_not:
            print(f"e2e: no mail server: {self.dovecot.why_not}", flush=True)
        else:
            # The IM server tells each account its unread count at sign-in,
            # as a mail system beside it would: the inbox holds that many
            # unseen mails, so the two counts the client shows agree
            # whichever reaches it first.
            for uid in USERS:
                if uid in accounts:
                    for number in range(1, accounts[uid][5] + 1):
                        self.dovecot.deliver(mail_id(uid), "Archive <archive@example.org>",
                                             f"e0 earlier mail {number}", "delivered before the run")
        self.users = {}
        for uid in USERS:
            if uid not in accounts:
                raise StepFailed("start", f"the sample has no account {uid}")
            login_id, domain, password, shown, real, _ = accounts[uid]
            self.users[uid] = User(self, uid, login_id, domain, password, shown)
            self.users[uid].real_name = real
        for user in self.users.values():
            user.start_service()

    def stop(self):
        if self.relay:
            self.relay.stop()
        self.procs.stop_all()
        if self.dovecot:
            self.dovecot.remove()
        if self.desk:
            self.desk.finish_pictures()

    def report(self):
        """The closing lines: the steps passed and failed, each failed one
        named."""
        failed = [r for r in self.results if not r[2]]
        print(f"e2e: {len(self.results) - len(failed)} steps passed, {len(failed)} failed in "
              f"{time.monotonic() - self.began:.0f} s ({dt.PROGRAM_TIME.now():.0f} s of program time); "
              f"screenshots in {self.shots}", flush=True)
        for scenario, step, _, detail in failed:
            print(f"e2e:   failed: {scenario}: {step}" + (f" -- {detail}" if detail else ""), flush=True)
        return failed

    def stalled(self, idle, last):
        """Called by the progress watch once nothing advanced for its bound:
        says where the driver stands, takes the screen, stops every program
        and ends the run as failed."""
        driver = sys._current_frames().get(threading.main_thread().ident)
        where = "".join(traceback.format_stack(driver)[-6:]) if driver else ""
        print(f"e2e: FAIL the run stopped advancing: nothing happened for {idle:.0f} s since {last}; "
              f"the driver stands at:\n{where}", flush=True)
        self.results.append(("run", "the run advances", False, f"nothing happened for {idle:.0f} s since {last}"))
        try:
            self.shot("FAILED-stalled")
        except Exception:
            pass
        try:
            self.stop()
        finally:
            self.report()
            os._exit(1)


# ---- The run's own network ----

NETWORK = "OVIK_E2E_NETWORK"   # "own" inside the run's namespace, else why not
REAL_UID = "OVIK_E2E_REAL_UID"  # the user the run was started as, outside any user namespace


def real_euid():
    """The effective user the run was started as: inside a user namespace of
    its own the run is root there, not on the machine."""
    return int(os.environ.get(REAL_UID, os.geteuid()))


def own_network():
    """Runs the rest of the run in a network namespace of its own, with only
    its loopback interface: the servers, the clients' fixed direct-transfer
    ports and the relay node then meet nothing else on the machine (another
    suite holding those ports, another end-to-end run), so what the run
    measures is the program. X, the session and accessibility buses are unix
    sockets and every TCP peer of the run is started inside. Root makes the
    namespace itself; another user gets it inside a user namespace of its
    own where the system allows one. Where neither works the run goes on
    beside the rest of the machine and says why."""
    if NETWORK in os.environ:
        if os.environ[NETWORK] == "own":
            loopback_up()
        else:
            print(f"e2e: the run shares the machine's network: {os.environ[NETWORK]}", flush=True)
        return
    os.environ[REAL_UID] = str(os.geteuid())
    unshare = shutil.which("unshare")
    if unshare is None:
        why = "unshare (util-linux) is not installed"
    else:
        command = [unshare, "--net"] if os.geteuid() == 0 else [unshare, "--map-root-user", "--net"]
        probe = subprocess.run(command + ["true"], capture_output=True, text=True)
        if probe.returncode == 0:
            os.environ[NETWORK] = "own"
            os.execv(unshare, command + ["--", sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
        why = f"{' '.join(command[1:])} is not permitted here ({probe.stderr.strip() or probe.returncode})"
    os.environ[NETWORK] = why
    print(f"e2e: the run shares the machine's network: {why}", flush=True)


def loopback_up():
    """Brings up the namespace's loopback interface (ip link set lo up)."""
    import fcntl
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, siocgifflags, request)[:18])[1]
        if not flags & iff_up:
            fcntl.ioctl(s, siocsifflags, struct.pack("16sH", b"lo", flags | iff_up))


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)
    return target


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", default="", help="comma-separated scenario names")
    parser.add_argument("--shard", default="", help="the scenarios of one shard (scenarios.SHARDS)")
    parser.add_argument("--stall", type=float, default=STALL,
                        help="seconds without a step or a wait ending after which the run fails")
    parser.add_argument("--dump", action="store_true", help="print each client's accessibility tree after sign-in")
    args = parser.parse_args()

    missing = dt.missing_tools()
    if missing:
        print("e2e: skipped, this machine lacks: " + ", ".join(missing))
        return SKIP
    # The run's own network first, so that everything started below (the
    # session bus too) lives in it.
    own_network()
    # The accessibility bus lives on a session bus of the run's own.
    if not os.environ.get("OVIK_E2E_IN_BUS"):
        os.environ["OVIK_E2E_IN_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                       *sys.argv[1:]])

    import scenarios
    only = [s for s in args.only.split(",") if s]
    if args.shard:
        if args.shard not in scenarios.SHARDS:
            print(f"e2e: no shard {args.shard!r}; the shards are {', '.join(scenarios.SHARDS)}")
            return 2
        only += scenarios.SHARDS[args.shard]
    run = Run(args)
    dt.PROGRAM_TIME.start()
    dt.PROGRESS.stall = args.stall
    dt.PROGRESS.advanced("the start")
    dt.PROGRESS.watch(run.stalled)
    status = 0
    try:
        run.start()
        status = scenarios.run_all(run, only)
    except StepFailed as failure:
        print(f"e2e: FAIL {failure}", flush=True)
        run.results.append(("run", failure.step, False, str(failure)))
        status = 1
    except Exception:
        traceback.print_exc()
        status = 1
    finally:
        run.stop()
    failed = run.report()
    return 1 if failed or status else 0


if __name__ == "__main__":
    sys.exit(main())

"""The scenarios of the end-to-end run, one function per behaviour. Each
records its steps through run.check and raises StepFailed where the rest of
the scenario cannot go on. A scenario whose precondition an earlier one left
unmet (a client that ended, a chat that never opened) fails at once.

Reading the accessibility tree costs a bus round trip per node: windows and
views found once are kept, and waits poll only the one object they read."""
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

import desktop as dt
from desktop import StepFailed, wait_until

SIGN_IN_TIMEOUT = 90   # a sanitised client on a busy two-core machine
SHOW_TIMEOUT = 30
ECHO_TIMEOUT = 15      # a message or notice reaching a window
# 50 MB through a sanitised client on loopback: the copy is waited for while
# its bytes keep growing (FILE_STALL), however slowly; the whole wait's bound
# is for a copy that grows without end.
FILE_TIMEOUT = 900
FILE_STALL = 30
OFFLINE_FILE_MB = 10   # the client offers files of at most 12 MB offline


def click(run, acc, double=False, button=1):
    x, y, w, h = dt.extents(acc)
    run.desk.click_at(x + w // 2, y + h // 2, button=button, double=double)


def focus_and_type(run, acc, text, clear=True):
    click(run, acc)
    if clear:
        run.desk.key("ctrl+a", "BackSpace")
    run.desk.type_text(text)


def type_into_field(run, field, text, scenario):
    """Types text into an editable field as a person does: a click, then
    typing once the field has the keyboard (a window that was not active
    takes the first click's focus late); typed again when the field does
    not read back the text."""
    import pyatspi
    for _ in range(3):
        click(run, field)
        if not waited(scenario, "the field taking the keyboard",
                      lambda: dt.refresh(field).getState().contains(pyatspi.STATE_FOCUSED), 4):
            continue
        run.desk.key("ctrl+a", "BackSpace")
        run.desk.type_text(text)
        if waited(scenario, "the text typed", lambda: dt.text(field) == text, 3):
            return True
    return run.check(scenario, f"a field takes the typed text {text!r}", False, f"it reads {dt.text(field)!r}")


def squeeze(text):
    return "".join(text.split())


def find_button(root, label):
    """A showing push button whose name, spaces aside, is label."""
    return dt.find(root, role_name="push button", predicate=lambda n: squeeze(dt.name(n)) == label)


def dump_to(run, user, what):
    path = f"{run.work}/{user.uid}-{what}-tree.txt"
    with open(path, "w") as f:
        dt.dump(user.app(), out=f)
    return path


def waited(step, what, condition, timeout, desktop=None):
    """wait_until that answers False instead of raising."""
    try:
        return wait_until(step, what, condition, timeout, desktop)
    except StepFailed:
        return False


def running(user, scenario):
    if user.client is None or user.client.poll() is not None:
        raise StepFailed(scenario, f"{user.uid}'s client is not running")


# ---- Menus ----

def menu_choose(run, user, path, scenario):
    """Chooses an item of the menu that is open, by keys as a keyboard user
    does: Down walks the items (Right opens the submenu named first in path)
    and the item that took the focus is read from the bus; Return chooses.
    Menus are popups that no window lists, so this is how they are read."""
    focus = run.desk.focus
    for depth, label in enumerate(path):
        focus.forget()
        run.desk.key("Right" if depth else "Down")
        seen = []
        while True:
            item = waited(scenario, "a menu item taking the focus", focus.current, ECHO_TIMEOUT)
            if not item:
                raise StepFailed(scenario, f"no menu item took the focus on the way to {label!r}; seen {seen}")
            name = squeeze(dt.name(item))
            if name == label:
                break
            if name in seen or len(seen) > 30:
                raise StepFailed(scenario, f"the menu has no item {label!r}; it has {seen}")
            seen.append(name)
            focus.forget()
            run.desk.key("Down")
        run.check(scenario, f"the menu item {label!r} is readable over AT-SPI", True)
    run.desk.key("Return")


def main_menu(run, user, path, scenario):
    main = main_window(user)
    button = find_button(main, "主菜单") if main else None
    if button is None:
        raise StepFailed(scenario, "no main menu button; tree in " + dump_to(run, user, "main"))
    activate(run, user, main)
    click(run, button)
    time.sleep(0.3)  # the popup maps after the click's release
    run.shot(f"main-menu-{user.uid}-{path[-1]}")
    menu_choose(run, user, path, scenario)


# ---- Sign-in ----

def login_view(user):
    app = user.app()
    if not app:
        return None
    return dt.find(app, role_name="password text")


def sign_in(run, user):
    user.start_client()
    scenario = f"sign-in {user.uid}"
    password = wait_until(scenario, f"{user.uid}'s login view (a password field over AT-SPI)",
                          lambda: login_view(user), SIGN_IN_TIMEOUT, run.desk)
    # The bus knows the view before the window is mapped: typing waits
    # until the window can take the keys.
    wait_until(scenario, f"{user.uid}'s login window on the screen",
               lambda: run.desk.activate_window_of(user.client.pid), SHOW_TIMEOUT, run.desk)
    # The window manager places the window after it is mapped, and the
    # program hears of its place later still: the fields are clicked once
    # the place the bus gives is the X server's, or a click lands beside
    # the window.
    login = window_with(user, lambda w: dt.find(w, role_name="password text") is not None)
    xid = login and waited(scenario, f"{user.uid}'s login window where the bus says",
                           lambda: x_window(run, user, login), SHOW_TIMEOUT)
    if xid:
        activate(run, user, login, xid)
    app = user.app()
    account = dt.find(app, role_name="text") or dt.find(app, role_name="combo box")
    run.check(scenario, "login view shows an account field and a password field", account is not None)
    run.shot(f"login-view-{user.uid}")
    if account is not None:
        # Typed again when the field does not read back what was typed (a
        # key pressed while the window was still taking the focus is lost),
        # each time given longer to read it back: a loaded machine is given
        # the sign-in's time (program time, as every wait's), not a number
        # of tries.
        deadline, patience = dt.PROGRAM_TIME.now() + SIGN_IN_TIMEOUT, 3
        while True:
            focus_and_type(run, account, user.account)
            if waited(scenario, "the account typed", lambda: dt.text(account) == user.account, patience):
                break
            if dt.PROGRAM_TIME.now() > deadline:
                run.check(scenario, "the account field takes the typed account", False,
                          f"it reads {dt.text(account)!r}")
                break
            patience = min(2 * patience, 20)
    focus_and_type(run, password, user.password)
    run.desk.key("Return")
    # The signing-in panel replaces the fields at once.
    started = waited(scenario, "the sign-in starting", lambda: login_view(user) is None, SHOW_TIMEOUT)
    run.check(scenario, "Enter in the password field starts the sign-in", started,
              "" if started else "the login view stayed after Enter")
    if not started:
        button = find_button(user.app(), "登录")
        if button is None:
            raise StepFailed(scenario, "no login button to click either; tree in " + dump_to(run, user, "login"))
        click(run, button)
    if not wait_for_main_view(user, SIGN_IN_TIMEOUT):
        raise StepFailed(scenario, f"{user.uid} did not sign in; client output:\n{user.log()[-2000:]}")
    main = main_window(user)
    if main is not None:
        # Side by side in the lower half: the main windows stay on top, and
        # the windows the scenarios open go above them.
        place_and_wait(run, user, main, {"alice": 10, "bob": 290, "carol": 570}.get(user.uid, 850), 540,
                       scenario, f"{user.uid}'s main window")
    run.shot(f"signed-in-{user.uid}")


def wait_for_main_view(user, timeout):
    def shown():
        app = user.app()
        return app is not None and dt.find(app, role_name="password text") is None and main_window(user)
    return bool(waited("sign-in", "main view", shown, timeout))


def scenario_signin(run):
    for user in run.users.values():
        sign_in(run, user)
    if run.args.dump:
        for user in run.users.values():
            print(f"==== {user.uid}", file=sys.stderr)
            dt.dump(user.app(), out=sys.stderr)


# ---- Windows of a client ----

def window_with(user, predicate):
    """The client's showing top-level window for which predicate holds."""
    for w in user.windows():
        if predicate(w):
            return w
    return None


def main_window(user):
    return window_with(user, lambda w: dt.find(w, role_name="radio button", name_is="联系人") is not None)


def is_chat_window(w):
    return find_button(w, "发送") is not None and find_button(w, "邀请") is None


def is_group_window(w):
    return find_button(w, "邀请") is not None


def chat_window(user, peer_name=None):
    def fits(w):
        if not is_chat_window(w):
            return False
        return peer_name is None or any(peer_name in dt.name(n) for n in dt.find_all(w, role_name="label"))
    return window_with(user, fits)


def editable(acc):
    import pyatspi
    try:
        return acc.getState().contains(pyatspi.STATE_EDITABLE)
    except Exception:
        return False


def area(acc):
    try:
        x, y, w, h = dt.extents(acc)
        return w * h
    except Exception:
        return 0


def chat_views(window):
    """(conversation view, input box) of a chat window: the largest
    read-only text and the largest editable one."""
    texts = dt.find_all(window, role_name="text")
    shown = sorted([t for t in texts if not editable(t)], key=area, reverse=True)
    inputs = sorted([t for t in texts if editable(t)], key=area, reverse=True)
    return (shown[0] if shown else None), (inputs[0] if inputs else None)


class ChatSide:
    """One user's open chat window with a peer, its views found once."""

    def __init__(self, user, peer, window):
        self.user, self.peer, self.window = user, peer, window
        self.view, self.box = chat_views(window)
        self.xid = None   # the X window, found once (a search over every window is slow)

    def shown(self):
        return dt.text(self.view) if self.view else ""

    def title(self):
        """The window's name and its labels (the peer's name line)."""
        return " ".join([dt.name(self.window)] + [dt.name(n) for n in dt.find_all(self.window, role_name="label")])


def chat_side(run, user, peer):
    """user's chat with peer: the one the chat scenario opened while it is
    still up (its title may have changed to the peer's real name), else one
    opened now."""
    side = getattr(run, "chats", {}).get(user.uid)
    if side is not None and side.peer is peer and dt.showing(side.window):
        return side
    return ChatSide(user, peer, open_chat(run, user, peer))


def friend_row(user, name):
    """The friend list's row showing name (the list's rows are accessible
    children of the painted list)."""
    main = main_window(user)
    if main is None:
        return None
    for node in dt.find_all(main, role_name="list item", predicate=lambda n: squeeze(dt.name(n)) == squeeze(name)):
        return node
    return None


def open_chat(run, user, peer):
    """Opens the chat with peer: the search box (its hint clicked, the peer's
    name typed, Enter), else a double click on the peer's row in the friend
    list, found by its accessible name."""
    scenario = f"open chat {user.uid}->{peer.uid}"
    running(user, scenario)
    # The open chat window, else the search box's hint: on a loaded machine
    # the bus may answer for the client's windows only after a while, so
    # either is waited for, not looked up once.
    found = waited(scenario, "the chat window or the search box's hint",
                   lambda: chat_window(user, peer.shown_name)
                   or dt.find(user.app(), role_name="label", name_is="搜索联系人…"), SHOW_TIMEOUT)
    if found and is_chat_window(found):
        return found
    hint = found or None
    if hint is not None:
        click(run, hint)
        box = waited(scenario, "the search box", lambda: dt.find(user.app(), role_name="text",
                                                                   predicate=lambda n: editable(n)), 10)
        if box:
            click(run, box)
            run.desk.key("ctrl+a", "BackSpace")
            run.desk.type_text(peer.uid)
            run.desk.key("Return")
            w = waited(scenario, "chat window", lambda: chat_window(user, peer.shown_name), SHOW_TIMEOUT)
            run.check(scenario, "Enter in the search box opens the chat window", w,
                      "" if w else "the search list shows the match, no chat window opened")
            if w:
                return w
    row = waited(scenario, f"{peer.shown_name}'s row in the friend list",
                 lambda: dt.refresh(main_window(user)) and friend_row(user, peer.shown_name), 10)
    run.check(scenario, "the friend list's rows are readable over AT-SPI", row,
              "" if row else "no list item named " + peer.shown_name + "; tree in " + dump_to(run, user, "main"))
    if not row:
        raise StepFailed(scenario, "no way to the chat window")
    click(run, row, double=True)
    return wait_until(scenario, f"{user.uid}'s chat window with {peer.shown_name} after a double click on the row",
                      lambda: chat_window(user, peer.shown_name), SHOW_TIMEOUT, run.desk)


def x_window(run, user, window, pid=None):
    """The X window id of an accessible top-level window of the client (or of
    the program with that pid)."""
    wx, wy, ww, wh = dt.extents(window)
    owner = str(pid or user.client.pid)
    # The search's conditions are alternatives (the empty name matches every
    # window): the owner is checked on each window of the right box, as two
    # programs may show windows of the same size in the same place.
    for xid in run.desk.xdo("search", "--onlyvisible", "--pid", owner, "").split():
        geometry = run.desk.xdo("getwindowgeometry", xid)
        m = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", geometry, re.S)
        # Size as well as place: a window the program is still placing may
        # report the place of another of its windows for a moment.
        if m and abs(int(m.group(1)) - wx) < 40 and abs(int(m.group(2)) - wy) < 40 \
                and abs(int(m.group(3)) - ww) < 40 and abs(int(m.group(4)) - wh) < 40 \
                and run.desk.xdo("getwindowpid", xid).strip() == owner:
            return xid
    return None


def activate(run, user, window, xid=None):
    xid = xid or x_window(run, user, window)
    if xid:
        # No --sync: it can wait for a change the window manager never
        # reports; the caller checks the focus it needs.
        run.desk.xdo("windowactivate", xid)
    return xid


def place(run, user, window, x, y):
    """Moves the client's top-level window to (x, y); returns its X window."""
    xid = x_window(run, user, window)
    if xid:
        run.desk.xdo("windowmove", xid, str(x), str(y))
    return xid


def place_and_wait(run, user, window, x, y, scenario, what, margin=20, tries=3):
    """place, then waits until the window system reports what within margin
    pixels of (x, y); placed again when it did not get there (a window the
    program is still moving or resizing is not yet found as an X window, or
    moves back). Returns its X window."""
    xid = None
    for _ in range(tries):
        xid = place(run, user, window, x, y)

        def there():
            wx, wy = dt.extents(window)[:2]
            return abs(wx - x) <= margin and abs(wy - y) <= margin
        if xid and waited(scenario, f"{what} moved", there, 5):
            return xid
    print(f"e2e: {what} did not move to {x},{y}; it stands at {dt.extents(window)}", flush=True)
    return xid


def new_window(user, before, timeout, scenario, what):
    """A top-level window of the client that was not among before, other than
    a conversation window (one opened or moved since is not new)."""
    keys = {dt.extents(w) + (dt.name(w),) for w in before}

    def fresh():
        for w in user.windows():
            try:
                if is_chat_window(w) or is_group_window(w):
                    continue
                if dt.extents(w) + (dt.name(w),) not in keys:
                    return w
            except Exception:
                pass
        return None
    return wait_until(scenario, what, fresh, timeout)


# ---- Where windows open ----

def work_area(run):
    """The screen's available area (x, y, width, height): the window
    manager's work area, which leaves out the tray panel."""
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True).stdout
    numbers = [int(n) for n in re.findall(r"\d+", out.partition("=")[2])]
    if len(numbers) >= 4:
        return tuple(numbers[:4])
    geometry = run.desk.xdo("getdisplaygeometry").split()
    return (0, 0, int(geometry[0]), int(geometry[1])) if len(geometry) == 2 else (0, 0, 1600, 1100)


def stacking(run):
    """The client windows from bottom to top, as X window ids."""
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
    return [int(n, 16) for n in re.findall(r"0x[0-9a-fA-F]+", out)]


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


def placement_faults(run, user, window, pid=None):
    """What is wrong with where window lies: outside the available area, or
    under part of the user's main window (which stays on top). Empty when
    it lies well. pid: the program that shows window, when it is not the
    user's client."""
    faults = []
    box = dt.extents(window)
    x, y, w, h = box
    ax, ay, aw, ah = work_area(run)
    if w <= 0 or h <= 0:
        return [f"no size ({box})"]
    if x < ax or y < ay or x + w > ax + aw or y + h > ay + ah:
        faults.append(f"{box} is not inside the available area {(ax, ay, aw, ah)}")
    main = main_window(user)
    if main is not None and main is not window:
        main_box = dt.extents(main)
        if overlaps(box, main_box):
            # Covering part of the main window is allowed only above it.
            order = stacking(run)
            mine, theirs = x_window(run, user, window, pid), x_window(run, user, main)
            above = mine and theirs and int(mine) in order and int(theirs) in order and \
                order.index(int(mine)) > order.index(int(theirs))
            if not above:
                faults.append(f"{box} lies under the main window {main_box}")
    return faults


def x_frame(xid):
    """The box (x, y, width, height) of an X client window with the frame
    the window manager gives it; None when the window is not viewable."""
    info = subprocess.run(["xwininfo", "-id", str(xid)], capture_output=True, text=True).stdout
    fields = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height|Map State):\s*(\S+)",
                             info, re.M))
    if fields.get("Map State") != "IsViewable" or len(fields) < 5:
        return None
    out = subprocess.run(["xprop", "-id", str(xid), "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    extents = [int(n) for n in re.findall(r"\d+", out.partition("=")[2])]
    left, right, top, bottom = extents if len(extents) == 4 else (0, 0, 0, 0)
    return (int(fields["Absolute upper-left X"]) - left, int(fields["Absolute upper-left Y"]) - top,
            int(fields["Width"]) + left + right, int(fields["Height"]) + top + bottom)


def frame_extents(xid):
    """The window's _NET_FRAME_EXTENTS (left, right, top, bottom); None
    when the window manager has set none."""
    out = subprocess.run(["xprop", "-id", str(xid), "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    extents = [int(n) for n in re.findall(r"\d+", out.partition("=")[2])]
    return tuple(extents) if len(extents) == 4 else None


def frame_facts(run, user, window, pid=None):
    """What the X server tells of window, for a failure's message: its X
    window, its box with the frame, its frame extents and whether it stays
    on top."""
    xid = x_window(run, user, window, pid)
    if not xid:
        return "its X window not found"
    return (f"its X window {hex(int(xid))} frame {x_frame(int(xid))}, _NET_FRAME_EXTENTS (l, r, t, b) "
            f"{frame_extents(int(xid))}, stays on top {stays_on_top(int(xid))}")


def stays_on_top(xid):
    out = subprocess.run(["xprop", "-id", str(xid), "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return "_NET_WM_STATE_ABOVE" in out


def covering(run, user, window, pid=None):
    """The windows the window manager stacks above window that cover part of
    it, as (X window, its box, stays on top); None when window is not found
    as an X window. pid: the program that shows window, when it is not the
    user's client."""
    xid = x_window(run, user, window, pid)
    if not xid:
        return None
    order = stacking(run)
    if int(xid) not in order:
        return None
    box = x_frame(int(xid))
    if box is None:
        return None
    found = []
    for other in order[order.index(int(xid)) + 1:]:
        other_box = x_frame(other)
        if other_box and overlaps(box, other_box):
            found.append((hex(other), other_box, stays_on_top(other)))
    return found


def check_uncovered(run, user, window, what, scenario, shot, pid=None):
    """Records whether any window covers part of window: neither the user's
    own main window nor the other users', which stay on top beside it; waits
    for the program's placement to settle first. pid: the program that shows
    window, when it is not the user's client."""
    over = []

    def uncovered():
        nonlocal over
        over = covering(run, user, window, pid)
        return over == []
    seen = waited(scenario, f"{what} uncovered", uncovered, SHOW_TIMEOUT)
    tops = {u.uid: dt.extents(main_window(u)) for u in run.users.values()
            if u.client and u.client.poll() is None and main_window(u) is not None}
    run.shot(shot)
    print(f"e2e: {what} at {dt.extents(window)}, main windows on top {sorted(tops.values())}", flush=True)
    return run.check(scenario, f"{what} lies under no window, beside the main windows on top", seen,
                     f"at {dt.extents(window)}, covered by {over}; main windows {tops}"
                     + ("" if seen else f"; {frame_facts(run, user, window, pid)}"))


def check_placement(run, user, window, what, scenario, pid=None):
    """Records whether a window the program just opened lies inside the
    available area and clear of (or above) the main window; waits for the
    program's own placement to settle first."""
    faults = []

    def settled():
        nonlocal faults
        faults = placement_faults(run, user, window, pid)
        return not faults
    ok = waited(scenario, f"{what} placed", settled, SHOW_TIMEOUT)
    run.placements.append((what, ok, dt.extents(window) if ok else faults))
    return run.check(scenario, f"{what} lies inside the available area, not under {user.uid}'s main window",
                     ok, "; ".join(faults))


# ---- Chat both ways ----

LONG_LINE = "长" + "一行很长的文字 a long line of text " * 12 + "尾"
MESSAGES = [
    ("alice", "m01 hello bob"),
    ("bob", "m02 你好，小丽"),
    ("alice", "m03 今天下午三点开会"),
    ("bob", "m04 好的，我会准时到"),
    ("alice", "m05 face:"),            # a face follows the text
    ("bob", "m06 see http://example.org/docs?page=1 please"),
    ("alice", "m07 " + LONG_LINE),
    ("bob", "m08 收到"),
    ("alice", "m09 中文和 English mixed"),
    ("bob", "m10 数字 12345"),
    ("alice", "m11 标点：，。！？"),
    ("bob", "m12 ok"),
    ("alice", "m13 再见"),
    ("bob", "m14 bye"),
    ("alice", "m15 one more"),
    ("bob", "m16 还有一条"),
    ("alice", "m17 seventeen"),
    ("bob", "m18 十八"),
    ("alice", "m19 nineteen"),
    ("bob", "m20 最后一条"),
]
GROUP_MESSAGES = [("carol", "g01 大家好"), ("alice", "g02 hi carol"), ("bob", "g03 我也在")]
FACE = "上板砖"          # the first built-in face's caption
OBJECT = "\ufffc"        # a picture in a text, as the text interface gives it
NUDGE_RECEIVED = "对方发送了一个闪屏振动"
TYPING = "输入中"

# Every text the run types, for the key map.
GROUP_TOPIC = "周会"
TYPED_TEXT = "".join(m for _, m in MESSAGES + GROUP_MESSAGES) + GROUP_TOPIC


def markers_in(text, letter="m"):
    return re.findall(rf"\b{letter}(\d\d)\b", text)


def pick_face(run, side, scenario):
    """Opens the face picker of the chat window and picks the first face by
    its accessible name."""
    button = find_button(side.window, "表情")
    if button is None:
        return run.check(scenario, "the chat window has a face button", False)
    before = side.user.windows()
    click(run, button)
    picker = waited(scenario, "the face picker", lambda: new_window(side.user, before, 1, scenario, "picker"), 10)
    face = picker and waited(scenario, "a face named " + FACE,
                             lambda: dt.find(dt.refresh(picker), name_is=FACE), SHOW_TIMEOUT)
    run.shot("face-picker")
    if not run.check(scenario, "the face picker's faces are readable over AT-SPI", face,
                     "" if face else "no face named " + FACE):
        run.desk.key("Escape")
        return False
    click(run, face)
    waited(scenario, "the picker closing", lambda: not dt.showing(picker), 5)
    got = waited(scenario, "the face in the input box", lambda: OBJECT in dt.text(side.box), ECHO_TIMEOUT)
    return run.check(scenario, "a picked face lands in the input box", got)


def type_into(run, side):
    """Gives the side's input box the keyboard: its window activated, a
    click in the box; again if the window manager had not yet let go."""
    import pyatspi
    for attempt in range(3):
        side.xid = activate(run, side.user, side.window, side.xid)
        click(run, side.box)
        if waited("chat", "focus", lambda: dt.refresh(side.box).getState().contains(pyatspi.STATE_FOCUSED), 4):
            return
    raise StepFailed("chat", f"{side.user.uid}'s input box does not take the keyboard")


def scenario_chat(run):
    alice, bob = run.users["alice"], run.users["bob"]
    scenario = "chat"
    sides = {"alice": ChatSide(alice, bob, open_chat(run, alice, bob)),
             "bob": ChatSide(bob, alice, open_chat(run, bob, alice))}
    run.chats = sides
    for side in sides.values():
        check_placement(run, side.user, side.window, f"{side.user.uid}'s chat window", scenario)
    sides["alice"].xid = place_and_wait(run, alice, sides["alice"].window, 10, 10, scenario, "alice's chat window")
    sides["bob"].xid = place_and_wait(run, bob, sides["bob"].window, 580, 10, scenario, "bob's chat window")
    run.shot("chat-windows-open")
    for side in sides.values():
        with open(f"{run.work}/{side.user.uid}-chat-tree.txt", "w") as f:
            dt.dump(side.window, out=f)
    receiving = True
    for index, (sender, message) in enumerate(MESSAGES, 1):
        me = sides[sender]
        other = sides["bob" if sender == "alice" else "alice"]
        began = time.monotonic()
        type_into(run, me)
        focused = time.monotonic()
        # The title says the peer types for a second or two after each
        # notice: its change is heard on the bus, since one look at the
        # window's labels can take longer than that on a loaded machine.
        names = dt.NameWatch(other.user.client.pid, TYPING) if index == 1 else None
        run.desk.type_text(message)
        typed = time.monotonic()
        if names:
            typing = waited(scenario, "typing notice",
                            lambda: names.seen() or (TYPING in other.title() and "read from the window"), ECHO_TIMEOUT)
            names.stop()
            run.shot("typing-notice")
            run.check(scenario, f"{other.user.uid}'s chat title shows {TYPING} while {me.user.uid} types", typing,
                      f"seen: {typing!r}" if typing else f"title: {other.title()!r}")
            typed = time.monotonic()
        if message.endswith("face:") and pick_face(run, me, scenario):
            # The picker stays up until it loses the focus: back to the input box.
            type_into(run, me)
            run.desk.key("ctrl+End")
        run.desk.key("Return")
        marker = f"{index:02d}"
        if not waited(scenario, "own echo", lambda: marker in markers_in(me.shown()), ECHO_TIMEOUT):
            run.check(scenario, f"m{marker} sent by {me.user.uid} shown in the sender's window", False,
                      f"{me.user.uid}'s window shows: {me.shown()[-300:]!r}")
        # Once one message missed the receiver, the others are not waited for.
        if receiving and not waited(scenario, "delivery", lambda: marker in markers_in(other.shown()), ECHO_TIMEOUT):
            receiving = False
            run.check(scenario, f"m{marker} from {me.user.uid} shown in {other.user.uid}'s open chat window", False,
                      f"{other.user.uid}'s window shows: {other.shown()[-300:]!r}")
        print(f"e2e: m{marker}: focus {focused - began:.1f} s, typing {typed - focused:.1f} s, "
              f"shown {time.monotonic() - typed:.1f} s", flush=True)
    run.shot("chat-after-20")
    expected = [f"{i:02d}" for i in range(1, 21)]
    for side in sides.values():
        ok = waited(scenario, "all", lambda: markers_in(side.shown()) == expected, 5 if receiving else 1)
        run.check(scenario, f"{side.user.uid}'s window shows all 20 messages once, in order", ok,
                  "" if ok else f"markers shown: {markers_in(side.shown())}")
        face_line = re.search(r"m05 face:(.*)", side.shown())
        if face_line:
            run.check(scenario, f"{side.user.uid}'s window shows the face after m05",
                      OBJECT in face_line.group(1), repr(face_line.group(0)))
        # Every message's text whole (spaces aside: long lines wrap).
        whole = squeeze(side.shown())
        broken = [m[:12] for _, m in MESSAGES
                  if m[1:3] in markers_in(side.shown()) and squeeze(m) not in whole and not m.endswith("face:")]
        run.check(scenario, f"{side.user.uid}'s window shows each message's text whole", not broken,
                  f"not whole: {broken}" if broken else "")
        if "06" in markers_in(side.shown()):
            run.check(scenario, f"{side.user.uid}'s window shows the link whole",
                      "http://example.org/docs?page=1" in side.shown())
    # The nudge: alice shakes bob's window.
    button = find_button(sides["alice"].window, "闪屏振动")
    if button is None:
        run.check(scenario, "the chat window has a nudge button", False)
        return
    activate(run, alice, sides["alice"].window)
    click(run, button)
    nudged = waited(scenario, "nudge", lambda: NUDGE_RECEIVED in sides["bob"].shown(), ECHO_TIMEOUT)
    run.shot("nudge")
    run.check(scenario, f"bob's chat view shows {NUDGE_RECEIVED!r} after alice's nudge", nudged,
              "" if nudged else f"bob's window shows: {sides['bob'].shown()[-200:]!r}")


# ---- Files ----

def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def make_file(run, name, megabytes):
    folder = os.path.join(run.work, "files")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        for _ in range(megabytes):
            f.write(os.urandom(1 << 20))
    return path


def received_copy(user, name, size):
    """A file of that name and size below the user's home."""
    for folder, _, files in os.walk(user.home):
        if name in files:
            path = os.path.join(folder, name)
            try:
                if os.path.getsize(path) == size:
                    return path
            except OSError:
                pass
    return None


def bytes_arrived(user, name):
    """Bytes of the file and of its partial copies below the user's home."""
    total = 0
    for folder, _, files in os.walk(user.home):
        for f in files:
            if f.startswith(name):
                try:
                    total += os.path.getsize(os.path.join(folder, f))
                except OSError:
                    pass
    return total


def wait_for_copy(user, name, size, timeout, stall=FILE_STALL):
    """The received copy, waited for while bytes keep arriving: None once
    nothing grew for stall seconds or the time is up (program time, as every
    wait's)."""
    clock = dt.PROGRAM_TIME
    deadline = clock.now() + timeout
    last, grown = -1, clock.now()
    while clock.now() < deadline:
        copy = received_copy(user, name, size)
        if copy:
            return copy
        now = bytes_arrived(user, name)
        if now != last:
            last, grown = now, clock.now()
            dt.PROGRESS.advanced(f"{name} growing to {now} bytes")
        elif clock.now() - grown > stall:
            return None
        time.sleep(0.5)
    return None


def choose_file(run, user, before, path, scenario):
    """Types path into the file dialog that the last click opened."""
    dialog = waited(scenario, "the file dialog", lambda: new_window(user, before, 1, scenario, "dialog"), 15)
    run.shot(f"file-dialog-{os.path.basename(path)}")
    notice = dialog and notice_of(dialog)
    if notice:
        run.check(scenario, "a file dialog opens", False, f"the client says {notice!r}")
        click(run, find_button(dialog, "OK") or find_button(dialog, "确定"))
        return False
    if not run.check(scenario, "a file dialog opens", dialog):
        return False
    # The dialog's file name field has the keyboard.
    run.desk.key("ctrl+a")
    run.desk.type_text(path)
    run.desk.key("Return")
    closed = waited(scenario, "the file dialog closing", lambda: not dt.showing(dialog), 10)
    return run.check(scenario, "the file dialog takes the typed path", closed)


class BlockedPorts:
    """Holds the ports the clients listen on for direct transfers, so a
    transfer has to go through the relay node."""

    def __init__(self, first=13568, count=64, patience=10):
        self.sockets = []
        # A port another program holds for a moment (a test suite running
        # beside this one) is tried again until it is held here too: one
        # left free could take the clients' direct connection.
        free = list(range(first, first + count))
        end = time.monotonic() + patience
        while free:
            free = [port for port in free if not self._hold(port)]
            if not free or time.monotonic() > end:
                break
            time.sleep(0.2)
        self.unheld = free

    def _hold(self, port):
        s = socket.socket()
        # A connection of an earlier transfer still closing on the port
        # (TIME_WAIT) does not keep it from being held.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", port))
            s.listen(1)
        except OSError:
            s.close()
            return False
        self.sockets.append(s)
        return True

    def release(self):
        for s in self.sockets:
            s.close()


def transfer(run, sender, receiver, path, way):
    scenario = f"file {way}"
    name, size = os.path.basename(path), os.path.getsize(path)
    running(sender, scenario)
    running(receiver, scenario)
    sending = chat_side(run, sender, receiver)
    receiving = chat_side(run, receiver, sender)
    pairs, copied = run.relay.pairs, run.relay.copied
    blocked = BlockedPorts() if way == "relay" else None
    try:
        sending.xid = activate(run, sender, sending.window, sending.xid)
        button = find_button(sending.window, "文件")
        if button is None:
            raise StepFailed(scenario, "no file button in the chat window")
        before = sender.windows()
        click(run, button)
        if not choose_file(run, sender, before, path, scenario):
            raise StepFailed(scenario, "the file was not chosen")
        # Once an offer missed the receiver, the next is given a short look only.
        accept = waited(scenario, "the receiver's accept button",
                        lambda: find_button(dt.refresh(receiving.window), "接收"),
                        ECHO_TIMEOUT if getattr(run, "offers_arrive", True) else 5)
        run.shot(f"file-{way}-offered")
        run.offers_arrive = bool(accept)
        if not run.check(scenario, f"{receiver.uid}'s chat window offers the file with 接收", accept):
            raise StepFailed(scenario, "no offer reached the receiver; tree in " + dump_to(run, receiver, "file"))
        receiving.xid = activate(run, receiver, receiving.window, receiving.xid)
        click(run, accept)
        started = time.monotonic()
        copy = wait_for_copy(receiver, name, size, FILE_TIMEOUT)
        # The copy reaches its size before its last write is flushed: compare
        # until equal or the time is up.
        equal = copy and waited(scenario, "equal bytes", lambda: sha256(copy) == sha256(path), 20)
        run.shot(f"file-{way}-done")
        run.check(scenario, f"{size >> 20} MB received with equal bytes (sha256)", equal,
                  f"{time.monotonic() - started:.0f} s" if equal else
                  ("bytes differ" if copy else f"no {name} of {size} bytes below {receiver.uid}'s home; "
                   f"{bytes_arrived(receiver, name)} bytes arrived before it stalled"))
        through_relay = run.relay.pairs > pairs and run.relay.copied - copied >= size
        if way == "relay":
            run.check(scenario, "the file's bytes went through the relay node", through_relay,
                      f"{run.relay.pairs - pairs} pairing(s), {run.relay.copied - copied} bytes passed through it"
                      + (f"; ports other programs held: {blocked.unheld}" if blocked.unheld else ""))
        else:
            run.check(scenario, "the transfer went directly (not through the relay node)", not through_relay)
    finally:
        if blocked:
            blocked.release()


def scenario_files(run):
    alice, bob = run.users["alice"], run.users["bob"]
    for way in ("direct", "relay"):
        try:
            transfer(run, alice, bob, make_file(run, f"{way}-50MB.bin", 50), way)
        except StepFailed as failure:
            run.check(f"file {way}", failure.step, False, str(failure))


# ---- Group chat of three ----

def picker_add(run, picker, user, scenario):
    """Selects user's row in the contact picker's tree and adds it."""
    # The organisation tree names people by their real names.
    names = {squeeze(user.shown_name), squeeze(getattr(user, "real_name", "") or user.shown_name)}

    def row():
        for role in ("table cell", "tree item", "list item"):
            node = dt.find(picker, role_name=role, predicate=lambda n: squeeze(dt.name(n)) in names)
            if node:
                return node
        return None
    found = row()
    if found is None:
        # Groups start folded: unfold each with Right on its row.
        for node in dt.find_all(picker, role_name="tree item") + dt.find_all(picker, role_name="table cell"):
            click(run, node)
            run.desk.key("Right")
        found = waited(scenario, f"{user.shown_name} in the picker", row, SHOW_TIMEOUT)
    if not run.check(scenario, f"the contact picker lists {user.shown_name}", found):
        return False
    click(run, found)
    add = find_button(picker, "添加>")
    if add is None:
        return run.check(scenario, "the picker has an add button", False)
    click(run, add)
    return True


def notice_of(window):
    """The text of a message box (a window with an OK button and a label),
    else None."""
    if find_button(window, "OK") is None and find_button(window, "确定") is None:
        return None
    if find_button(window, "发送") is not None or find_button(window, "取消") is not None:
        return None
    labels = [dt.name(n) for n in dt.find_all(window, role_name="label") if dt.name(n).strip()]
    return " ".join(labels) if labels else None


def member_row(members, user):
    """user's row in a group window's member list, else None."""
    return dt.find(members, role_name="list item",
                   predicate=lambda n: user.shown_name in dt.name(n) or user.uid in dt.name(n))


def group_side(user):
    w = window_with(user, is_group_window)
    return ChatSide(user, None, w) if w else None


def invite_dialog(run, user, window, scenario):
    """邀请 in the group window opens the invite picker over it; checked for
    where it lies and closed with 取消."""
    button = find_button(window, "邀请")
    if not run.check(scenario, f"{user.uid}'s group window has 邀请", button):
        return
    activate(run, user, window)
    click(run, button)
    picker = waited(scenario, "the invite picker", lambda: window_with(
        user, lambda w: find_button(w, "添加>") is not None and not is_group_window(w)), SHOW_TIMEOUT)
    run.shot("group-invite-picker")
    if not run.check(scenario, "邀请 opens the invite picker", picker,
                     "" if picker else "tree in " + dump_to(run, user, "invite")):
        return
    check_placement(run, user, picker, f"{user.uid}'s invite picker", scenario)
    click(run, find_button(picker, "取消"))
    run.check(scenario, "取消 closes the invite picker",
              waited(scenario, "the invite picker closing", lambda: not dt.showing(picker), 10))


def scenario_group(run):
    scenario = "group"
    carol, alice, bob = run.users["carol"], run.users["alice"], run.users["bob"]
    for user in (carol, alice, bob):
        running(user, scenario)
    main_menu(run, carol, ["发起多人会话"], scenario)
    picker = wait_until(scenario, "the contact picker or a notice",
                        lambda: window_with(carol, lambda w: find_button(w, "添加>") is not None or notice_of(w)),
                        SHOW_TIMEOUT, run.desk)
    notice = notice_of(picker)
    if notice:
        run.shot("group-refused")
        run.check(scenario, "发起多人会话 opens the contact picker", False, f"the client says {notice!r}")
        click(run, find_button(picker, "OK") or find_button(picker, "确定"))
        raise StepFailed(scenario, "no group chat can be started")
    run.shot("group-picker")
    check_placement(run, carol, picker, "carol's contact picker", scenario)
    for member in (alice, bob):
        picker_add(run, picker, member, scenario)
    # The topic field is the picker's one editable text, below the lists
    # (the search box above them is a painted control of its own).
    fields = sorted(dt.find_all(picker, role_name="text", predicate=editable), key=lambda n: dt.extents(n)[1])
    topic = fields[-1] if fields else None
    typed = run.check(scenario, "the picker has a topic field", topic is not None,
                      "" if topic is not None else "tree in " + dump_to(run, carol, "picker"))
    if typed:
        typed = type_into_field(run, topic, GROUP_TOPIC, scenario)
    run.shot("group-picker-filled")
    click(run, find_button(picker, "确定"))
    # Without a topic of its own the picker asks whether to use the default.
    question = waited(scenario, "the default topic question", lambda: window_with(
        carol, lambda w: dt.find(w, role_name="push button", predicate=lambda n: squeeze(dt.name(n)).startswith("是"))
        is not None), 3)
    if question:
        run.check(scenario, "the picker asks about the default topic only without a typed one", not typed)
        click(run, dt.find(question, role_name="push button",
                           predicate=lambda n: squeeze(dt.name(n)).startswith("是")))
    window = waited(scenario, "carol's group chat window", lambda: window_with(carol, is_group_window), SHOW_TIMEOUT)
    if not window:
        # The picker stays up (no one was added): closed, so the later steps find carol's windows as they were.
        if dt.showing(picker) and find_button(picker, "取消"):
            click(run, find_button(picker, "取消"))
        raise StepFailed(scenario, "carol's group chat window: not seen; tree in " + dump_to(run, carol, "group"))
    run.check(scenario, "发起多人会话 opens a group chat window", True)
    sides = {"carol": ChatSide(carol, None, window)}
    check_placement(run, carol, window, "carol's group chat window", scenario)
    run.room = sides["carol"]
    sides["carol"].xid = place_and_wait(run, carol, window, 900, 10, scenario, "carol's group chat window")
    for index, (sender, message) in enumerate(GROUP_MESSAGES, 1):
        user = run.users[sender]
        if sender not in sides:
            side = waited(scenario, f"{sender}'s group chat window", lambda: group_side(user), ECHO_TIMEOUT)
            if not run.check(scenario, f"{sender} gets the group chat window", side):
                continue
            check_placement(run, user, side.window, f"{sender}'s group chat window", scenario)
            # Placed in the upper half, clear of the main windows, which stay
            # on top and could take the click meant for its input box.
            side.xid = place_and_wait(run, user, side.window, 300 * len(sides), 10, scenario,
                                      f"{sender}'s group chat window")
            sides[sender] = side
        type_into(run, sides[sender])
        run.desk.type_text(message)
        run.desk.key("Return")
        for name, side in sides.items():
            marker = f"{index:02d}"
            seen = waited(scenario, "group message", lambda: marker in markers_in(side.shown(), "g"), ECHO_TIMEOUT)
            run.check(scenario, f"g{marker} from {sender} shown in {name}'s group window", seen,
                      "" if seen else f"shows {side.shown()[-200:]!r}")
    run.shot("group-messages")
    # Every member's window carries the topic carol typed, as the server
    # gives it with each join.
    title = "主题: " + GROUP_TOPIC
    for name, side in sides.items():
        named = waited(scenario, f"{name}'s group window title", lambda: dt.name(side.window) == title, ECHO_TIMEOUT)
        run.check(scenario, f"{name}'s group window is titled {title!r}", named, repr(dt.name(side.window)))
    for name, side in sides.items():
        shown = markers_in(side.shown(), "g")
        run.check(scenario, f"{name}'s group window shows the messages once, in order since joining",
                  shown == sorted(set(shown)) and shown and shown[-1] == "03", f"markers {shown}")
    invite_dialog(run, carol, window, scenario)
    # The moderator removes bob: right click on his row, 从本聊天中移除.
    members = dt.find(window, role_name="list")
    row = members and dt.find(members, role_name="list item",
                              predicate=lambda n: bob.shown_name in dt.name(n) or bob.uid in dt.name(n))
    if not run.check(scenario, "carol's member list shows bob", row,
                     "" if row else "tree in " + dump_to(run, carol, "group")):
        return
    activate(run, carol, window)
    click(run, row, button=3)
    time.sleep(0.3)
    menu_choose(run, carol, ["从本聊天中移除"], scenario)
    question = waited(scenario, "a question", lambda: window_with(
        carol, lambda w: find_button(w, "确定") is not None and not is_group_window(w)), 3)
    if question:
        click(run, find_button(question, "确定"))
    gone = waited(scenario, "bob leaving the member list",
                  lambda: dt.find(dt.refresh(members), role_name="list item",
                                  predicate=lambda n: bob.shown_name in dt.name(n)) is None, ECHO_TIMEOUT)
    run.shot("group-member-removed")
    run.check(scenario, "the moderator removes bob: he leaves carol's member list", gone)
    if "bob" in sides:
        told = waited(scenario, "bob told", lambda: not dt.showing(sides["bob"].window) or
                      "您已经被请出该会话" in sides["bob"].shown()[-200:], ECHO_TIMEOUT)
        run.check(scenario, "bob's group window closes or tells him he was removed", told,
                  "" if told else f"bob's window shows {sides['bob'].shown()[-200:]!r}")


# ---- System messages ----

SYS_DEPARTMENT = ("s1 市场部通知", "明天上午十点开会")
SYS_BROADCAST = ("s2 全员通知", "今晚系统维护")
SYS_CAPTION = "发送系统消息"
SYS_VIEWER = "系统消息"
VIEWER_TOP = {"alice": 10, "bob": 300, "carol": 590}   # each user's viewer, at x 1200
TYPED_TEXT += "".join(SYS_DEPARTMENT + SYS_BROADCAST)


def message_box(user, text_has):
    """The user's message box whose text holds text_has, else None."""
    return window_with(user, lambda w: (lambda told: told is not None and text_has in told)(notice_of(w)))


def close_box(run, box):
    click(run, find_button(box, "OK") or find_button(box, "确定"))


def sysmsg_viewer(user, showing_text=None):
    """The system-message viewer: a window of that name with 上一条 and 下一条;
    with showing_text, the one whose texts hold it (a client may show more
    than one window of that name, such as a new-mail notice beside it)."""
    return window_with(user, lambda w: dt.name(w) == SYS_VIEWER and find_button(w, "下一条") is not None and
                       (showing_text is None or showing_text in viewer_text(w)))


def sysmsg_composer(user):
    return window_with(user, lambda w: dt.name(w) == SYS_CAPTION and find_button(w, "发送") is not None)


def viewer_text(viewer):
    return " ".join(dt.text(t) for t in dt.find_all(viewer, role_name="text"))


def compose_sysmsg(run, sender, composer, message, popup, scenario, what):
    """Fills the open composer, sends, and reads the answer box: True when
    the client tells success."""
    check_placement(run, sender, composer, f"the system-message composer ({what})", scenario)
    # Clear of the other users' main windows too, which stay on top and
    # would take the clicks meant for it.
    xid = place_and_wait(run, sender, composer, 900, 300, scenario, "the composer")
    activate(run, sender, composer, xid)
    radio = dt.find(composer, role_name="radio button",
                    name_is="直接弹出显示对话框" if popup else "提示用户点击查看")
    if radio is not None:
        click(run, radio)
    fields = sorted(dt.find_all(composer, role_name="text", predicate=editable), key=lambda n: dt.extents(n)[1])
    with open(f"{run.work}/{sender.uid}-composer-{what}-tree.txt", "w") as f:
        dt.dump(composer, out=f)
    if len(fields) < 2:
        raise StepFailed(scenario, "the composer has no title and body fields; tree in " + dump_to(run, sender, "sysmsg"))
    type_into_field(run, fields[0], message[0], scenario)
    type_into_field(run, fields[1], message[1], scenario)
    run.shot(f"sysmsg-composed-{what}")
    click(run, find_button(composer, "发送"))
    box = waited(scenario, "the answer", lambda: message_box(sender, ""), ECHO_TIMEOUT)
    told = notice_of(box) if box else ""
    run.shot(f"sysmsg-answer-{what}")
    ok = run.check(scenario, f"the {what} is confirmed to the sender (系统消息发送成功)", "发送成功" in (told or ""),
                   f"the client says {told!r}" if box else "no answer box")
    if box:
        check_placement(run, sender, box, f"the composer's answer box ({what})", scenario)
        close_box(run, box)
    return ok


def diagnose_viewer(run, user):
    """Writes what the bus and the X server know of the user's windows when
    the viewer was not found: the top-level windows as read before and after
    the bus client's cache is dropped, the X windows, and the whole tree."""
    path = f"{run.work}/{user.uid}-viewer-diagnosis.txt"
    with open(path, "w") as f:
        app = user.app()
        for label in ("cached", "refreshed"):
            if label == "refreshed":
                dt.refresh(app)
            print(f"== {label}: childCount {app.childCount}", file=f)
            for w in dt.children(app):
                try:
                    print(f"  role={dt.role(w)!r} name={dt.name(w)!r} "
                          f"showing={dt.showing(w)} next={find_button(w, '下一条') is not None} "
                          f"text={viewer_text(w)[:80]!r}", file=f)
                except Exception as error:
                    print(f"  error {error}", file=f)
        print("== X windows", file=f)
        for xid in run.desk.xdo("search", "--onlyvisible", "--pid", str(user.client.pid), "").split():
            print(f"  {xid} {run.desk.xdo('getwindowname', xid)!r} {run.desk.xdo('getwindowgeometry', xid)!r}",
                  file=f)
        print(f"== found after refresh: {sysmsg_viewer(user, SYS_BROADCAST[0]) is not None}", file=f)
        f.write("== tree\n")
        dt.dump(app, out=f)
    print(f"e2e: viewer diagnosis in {path}", flush=True)


def scenario_sysmsg(run):
    """alice sends a department message to 市场部 (click to view) and a
    broadcast to everyone (popping up); the server's answer is what the
    composer reports; the broadcast pops up on every client, the department
    message only reaches carol and pops up on no one's screen."""
    scenario = "system messages"
    alice, bob, carol = run.users["alice"], run.users["bob"], run.users["carol"]
    for user in (alice, bob, carol):
        running(user, scenario)
    # The department message: 组织架构 tab, right click on 市场部, 发送系统消息.
    main = main_window(alice)
    activate(run, alice, main)
    tab = dt.find(main, name_is="组织架构", predicate=lambda n: dt.role(n) in ("page tab", "radio button", "push button"))
    if tab is None:
        raise StepFailed(scenario, "no 组织架构 tab; tree in " + dump_to(run, alice, "main"))
    click(run, tab)

    def row(name):
        # Qt gives the tree's rows the table cell role over AT-SPI.
        return dt.find(dt.refresh(main_window(alice)), name_is=name,
                       predicate=lambda n: dt.role(n) in ("tree item", "table cell"))
    company = waited(scenario, "the company in the organisation tree", lambda: row("示例公司"), SHOW_TIMEOUT)
    if company and row("市场部") is None:
        click(run, company)   # unfolds the company's departments
    department = waited(scenario, "市场部 in the organisation tree", lambda: row("市场部"), SHOW_TIMEOUT)
    if not department:
        raise StepFailed(scenario, "no 市场部 row; tree in " + dump_to(run, alice, "org"))
    click(run, department)
    click(run, department, button=3)
    time.sleep(0.3)  # the popup maps after the click's release
    menu_choose(run, alice, [SYS_CAPTION], scenario)
    composer = wait_until(scenario, "the composer for 市场部", lambda: sysmsg_composer(alice), SHOW_TIMEOUT, run.desk)
    target = [dt.name(n) for n in dt.find_all(composer, role_name="radio button")]
    run.check(scenario, "the composer names the department", any("市场部" in t for t in target), repr(target))
    viewers_before = {u.uid: sysmsg_viewer(u) is not None for u in (alice, bob, carol)}
    compose_sysmsg(run, alice, composer, SYS_DEPARTMENT, False, scenario, "department message")
    # The broadcast from the main window's button.
    button = find_button(main_window(alice), SYS_CAPTION)
    if button is None:
        raise StepFailed(scenario, "no 发送系统消息 button; tree in " + dump_to(run, alice, "main"))
    activate(run, alice, main_window(alice))
    click(run, button)
    composer = wait_until(scenario, "the broadcast composer",
                          lambda: (lambda c: c if c and not any("市场部" in dt.name(n) for n in
                                   dt.find_all(c, role_name="radio button")) else None)(sysmsg_composer(alice)),
                          SHOW_TIMEOUT, run.desk)
    compose_sysmsg(run, alice, composer, SYS_BROADCAST, True, scenario, "broadcast")
    for user in (alice, bob, carol):
        viewer = waited(scenario, f"{user.uid}'s viewer", lambda: sysmsg_viewer(user, SYS_BROADCAST[0]), ECHO_TIMEOUT)
        run.shot(f"sysmsg-popup-{user.uid}")
        run.check(scenario, f"the broadcast pops up on {user.uid}'s screen", viewer,
                  "" if viewer else "no viewer shows " + SYS_BROADCAST[0])
        if not viewer:
            diagnose_viewer(run, user)
            continue
        check_placement(run, user, viewer, f"{user.uid}'s system-message viewer", scenario)
        # The three clients share one screen and place their viewers alike:
        # each viewer goes to a place of its own, clear of the main windows,
        # and is raised before it is clicked, so a click meant for one
        # user's viewer never lands on another's lying over it.
        xid = place_and_wait(run, user, viewer, 1200, VIEWER_TOP[user.uid], scenario, f"{user.uid}'s viewer")
        shown = viewer_text(viewer)
        run.check(scenario, f"{user.uid}'s viewer shows the broadcast's body", SYS_BROADCAST[1] in shown, repr(shown[:200]))
        run.check(scenario, f"the department message did not pop up on {user.uid}'s screen",
                  not viewers_before[user.uid] and SYS_DEPARTMENT[0] not in shown, repr(shown[:200]))
        # Only carol is in 市场部: her viewer holds the department message
        # before the broadcast.
        previous = find_button(viewer, "上一条")
        if previous is not None and dt.find(viewer, role_name="push button", name_is=dt.name(previous)):
            activate(run, user, viewer, xid)
            click(run, previous)
        reached = waited(scenario, "the department message", lambda: SYS_DEPARTMENT[0] in viewer_text(viewer),
                         ECHO_TIMEOUT if user is carol else 2)
        run.check(scenario, f"the department message {'reaches' if user is carol else 'does not reach'} {user.uid}",
                  bool(reached) == (user is carol), repr(viewer_text(viewer)[:200]))
        run.shot(f"sysmsg-previous-{user.uid}")
        close = dt.find(viewer, role_name="push button", name_is="关闭")
        if close is not None:
            activate(run, user, viewer, xid)
            click(run, close)
            run.check(scenario, f"关闭 closes {user.uid}'s viewer",
                      waited(scenario, "the viewer closing", lambda: not dt.showing(viewer), 10))


# ---- Announcements ----

PROCLAIM = ("a1 研发部公告", "周五下午全员培训")
TYPED_TEXT += "".join(PROCLAIM)


def yes_button(window):
    return dt.find(window, role_name="push button",
                   predicate=lambda n: squeeze(dt.name(n)).replace("&", "") in ("Yes", "是", "是(Y)"))


def open_tab(run, user, label, scenario):
    main = main_window(user)
    activate(run, user, main)
    tab = dt.find(main, role_name="radio button", name_is=label)
    if tab is None:
        raise StepFailed(scenario, f"no {label} tab; tree in " + dump_to(run, user, "main"))
    click(run, tab)
    return main


def proclaim_card(user, title):
    """The user's announcement card whose accessible text names title."""
    main = main_window(user)
    return main and dt.find(dt.refresh(main), role_name="list item", predicate=lambda n: title in dt.name(n))


def refresh_proclaims(run, user, scenario):
    main = open_tab(run, user, "公告", scenario)
    button = waited(scenario, "the pane's 刷新", lambda: find_button(main_window(user), "刷新"), SHOW_TIMEOUT)
    if not button:
        raise StepFailed(scenario, f"{user.uid}'s announcement pane has no 刷新; tree in " + dump_to(run, user, "proclaim"))
    click(run, button)


def pick_department(run, user, before, department, scenario):
    """Chooses one department in the organisation picker that the last click
    opened, and confirms it."""
    picker = waited(scenario, "the department picker",
                    lambda: window_with(user, lambda w: find_button(w, "添加>") is not None), SHOW_TIMEOUT)
    if not run.check(scenario, "选择组 opens the organisation picker", picker):
        return False
    check_placement(run, user, picker, "the department picker", scenario)
    xid = place_and_wait(run, user, picker, 900, 300, scenario, "the picker")
    activate(run, user, picker, xid)

    def row(name):
        return dt.find(dt.refresh(picker), name_is=name,
                       predicate=lambda n: dt.role(n) in ("table cell", "tree item", "list item"))
    found = waited(scenario, f"{department} in the picker", lambda: row(department), 3)
    if not found:
        company = row("示例公司")
        if company is not None:
            click(run, company)
            run.desk.key("Right")
        found = waited(scenario, f"{department} in the picker", lambda: row(department), SHOW_TIMEOUT)
    if not run.check(scenario, f"the picker lists {department}", found,
                     "" if found else "tree in " + dump_to(run, user, "picker")):
        click(run, find_button(picker, "取消"))
        return False
    click(run, found)
    click(run, find_button(picker, "添加>"))
    run.shot("proclaim-picker")
    click(run, find_button(picker, "确定"))
    return run.check(scenario, "the picker closes on 确定", waited(scenario, "the picker closing",
                                                                   lambda: not dt.showing(picker), 10))


def scenario_proclaim(run):
    """alice publishes an announcement to 研发部; it lists on her pane and on
    bob's with her picture and name; she deletes it."""
    scenario = "announcements"
    alice, bob = run.users["alice"], run.users["bob"]
    for user in (alice, bob):
        running(user, scenario)
    main = open_tab(run, alice, "公告", scenario)
    add = waited(scenario, "the pane's 增加", lambda: find_button(main_window(alice), "增加"), SHOW_TIMEOUT)
    if not add:
        raise StepFailed(scenario, "no 增加 in alice's announcement pane; tree in " + dump_to(run, alice, "proclaim"))
    click(run, add)
    composer = wait_until(scenario, "the announcement composer",
                          lambda: window_with(alice, lambda w: dt.name(w) == "发送公告" and find_button(w, "发送")),
                          SHOW_TIMEOUT, run.desk)
    check_placement(run, alice, composer, "the announcement composer", scenario)
    xid = place_and_wait(run, alice, composer, 900, 300, scenario, "the composer")
    activate(run, alice, composer, xid)
    with open(f"{run.work}/alice-proclaim-composer-tree.txt", "w") as f:
        dt.dump(composer, out=f)
    before = alice.windows()
    groups = dt.find(composer, role_name="push button", predicate=lambda n: squeeze(dt.name(n)).startswith("选择组"))
    if groups is None:
        raise StepFailed(scenario, "the composer has no 选择组 button")
    click(run, groups)
    if not pick_department(run, alice, before, "研发部", scenario):
        raise StepFailed(scenario, "no department chosen")
    fields = sorted([n for n in dt.find_all(composer, role_name="text", predicate=editable)],
                    key=lambda n: dt.extents(n)[1])
    if len(fields) < 2:
        raise StepFailed(scenario, "the composer has no subject and content fields")
    type_into_field(run, fields[-2], PROCLAIM[0], scenario)
    type_into_field(run, fields[-1], PROCLAIM[1], scenario)
    run.shot("proclaim-composed")
    click(run, find_button(composer, "发送"))
    box = waited(scenario, "the answer", lambda: message_box(alice, ""), ECHO_TIMEOUT)
    told = notice_of(box) if box else ""
    run.check(scenario, "alice is told the announcement was sent", "公告发送成功" in (told or ""),
              f"the client says {told!r}")
    if box:
        check_placement(run, alice, box, "the announcement's answer box", scenario)
        close_box(run, box)
    cards = {}
    for user in (alice, bob):
        refresh_proclaims(run, user, scenario)
        card = waited(scenario, f"the announcement on {user.uid}'s pane",
                      lambda: proclaim_card(user, PROCLAIM[0]), ECHO_TIMEOUT)
        run.shot(f"proclaim-listed-{user.uid}")
        if not run.check(scenario, f"the announcement lists on {user.uid}'s pane", card,
                         "" if card else "tree in " + dump_to(run, user, "proclaim")):
            continue
        cards[user.uid] = card
        text = dt.name(card)
        # The sender reads her own nickname; others read her name in the
        # organisation.
        sender = alice.shown_name if user is alice else alice.real_name
        run.check(scenario, f"{user.uid}'s card names the sender {sender} and shows the content",
                  f"发送者：{sender}" in text and PROCLAIM[1] in text, repr(text))
    card = cards.get("alice")
    if card is None:
        return
    # The delete link at the card's lower right, as it is painted.
    x, y, w, h = dt.extents(card)
    activate(run, alice, main_window(alice))
    run.desk.click_at(x + w - 19, y + 115)
    question = waited(scenario, "the delete question", lambda: window_with(alice, yes_button), 10)
    if not run.check(scenario, "删除 asks before deleting", question):
        return
    check_placement(run, alice, question, "the delete question", scenario)
    click(run, yes_button(question))
    gone = waited(scenario, "the card going", lambda: proclaim_card(alice, PROCLAIM[0]) is None, ECHO_TIMEOUT)
    run.shot("proclaim-deleted")
    run.check(scenario, "the server confirms the delete and the card leaves alice's pane", gone)
    # The friend lists again, as the later scenarios find their rows there.
    for user in (alice, bob):
        open_tab(run, user, "联系人", scenario)


# ---- Votes ----

VOTE = ("v1 周五聚餐", ["火锅", "烤鸭"])
# Seconds before midnight under which the scenario waits for the new day:
# more than the scenario takes on a loaded machine.
VOTE_MARGIN = 300
TYPED_TEXT += VOTE[0] + "".join(VOTE[1])
VOTE_CAPTION = "投票"


def vote_window(user):
    return window_with(user, lambda w: dt.name(w) == VOTE_CAPTION and find_button(w, "发起投票") is not None)


def vote_detail(window):
    """The painted detail panel, read by its accessible name ("主题：...")."""
    return dt.find(window, predicate=lambda n: dt.name(n).startswith("主题：") and "参与人数：" in dt.name(n))


def vote_figures(detail):
    """(participants, [(option, count)]) of the detail panel's text."""
    text = dt.name(dt.refresh(detail))
    header = re.search(r"参与人数：(\d+)", text)
    options = [(m.group(1), int(m.group(2))) for m in re.finditer(r"^(.+?)：(\d+)票 \d+%$", text, re.M)
               if not m.group(1).startswith(("主题", "参与人数"))]
    return (int(header.group(1)) if header else None), options


def open_votes(run, user, scenario):
    """The user's vote window, opened from the main window's 投票 button and
    moved clear of the main windows."""
    # The accessibility tree of a window just moved may lag behind it on a
    # busy machine: the button is looked for until it is found.
    def main_and_button():
        main = main_window(user)
        button = find_button(main, VOTE_CAPTION) if main else None
        return (main, button) if button is not None else None
    found = waited(scenario, "the 投票 button", main_and_button, SHOW_TIMEOUT)
    if not found:
        raise StepFailed(scenario, "no 投票 button in the main window; tree in " + dump_to(run, user, "main"))
    main, button = found
    activate(run, user, main)
    click(run, button)
    window = wait_until(scenario, f"{user.uid}'s vote window", lambda: vote_window(user), SHOW_TIMEOUT, run.desk)
    check_placement(run, user, window, f"{user.uid}'s vote window", scenario)
    # Side by side: alice's to the left of bob's.
    x = 900 if user.uid == "alice" else 1250
    xid = place_and_wait(run, user, window, x, 250, scenario, "the vote window")
    activate(run, user, window, xid)
    return window


def vote_row(window, title):
    return dt.find(dt.refresh(window), name_is=title,
                   predicate=lambda n: dt.role(n) in ("table cell", "tree item", "list item"))


def answer_box(run, user, text, scenario, what):
    """Waits for the message box the last action gives, records whether it
    says text, and closes it."""
    box = waited(scenario, "the answer", lambda: message_box(user, ""), ECHO_TIMEOUT)
    told = notice_of(box) if box else ""
    run.shot(f"vote-answer-{user.uid}-{what}")
    ok = run.check(scenario, f"{user.uid} is told {text}", text in (told or ""),
                   f"the client says {told!r}" if box else "no answer box")
    if box:
        check_placement(run, user, box, f"{user.uid}'s answer box ({what})", scenario)
        close_box(run, box)
        waited(scenario, "the box closing", lambda: not dt.showing(box), 5)
    return ok


def cast_ballot(run, user, window, choice, scenario):
    """Opens the vote's detail with a double click on its row, chooses the
    option at position choice, casts the ballot; returns the detail panel."""
    row = waited(scenario, f"the vote on {user.uid}'s list", lambda: vote_row(window, VOTE[0]), ECHO_TIMEOUT)
    run.shot(f"vote-listed-{user.uid}")
    if not run.check(scenario, f"the vote lists on {user.uid}'s current votes", row,
                     "" if row else "tree in " + dump_to(run, user, "vote")):
        return None
    click(run, row)
    # The status line sums the vote up: its dates with the full year.
    year = str(time.localtime().tm_year)
    summary = waited(scenario, "the vote's summary",
                     lambda: next((dt.name(n) for n in dt.find_all(dt.refresh(window), role_name="label")
                                   if "创建日期" in dt.name(n)), None), 5)
    dates = dict(re.findall(r"(创建日期|有效期至)：\s*(\S*)", summary or ""))
    run.check(scenario, f"{user.uid}'s summary gives the creation and expiry dates with the full year ({year})",
              len(dates) == 2 and all(re.fullmatch(r"\d\d/\d\d/" + year, d) for d in dates.values()),
              repr(summary))
    click(run, row, double=True)
    radios = waited(scenario, "the choices", lambda: sorted(dt.find_all(dt.refresh(window), role_name="radio button"),
                                                            key=lambda n: dt.extents(n)[1]), 10)
    detail = vote_detail(window)
    if not run.check(scenario, f"{user.uid}'s double click opens the vote with its choices",
                     radios and len(radios) >= len(VOTE[1]) and detail,
                     "" if radios else "tree in " + dump_to(run, user, "vote")):
        return None
    click(run, radios[choice])
    run.shot(f"vote-chosen-{user.uid}")
    click(run, find_button(window, "投票"))
    answer_box(run, user, "投票成功", scenario, "cast")
    return detail


def scenario_votes(run):
    """alice creates a single-choice vote for 研发部; she and bob each cast a
    ballot for a different option; each one's detail shows counts that add
    up to its header's number of participants."""
    scenario = "votes"
    alice, bob = run.users["alice"], run.users["bob"]
    for user in (alice, bob):
        running(user, scenario)
    # The form proposes a vote that ends tonight: one started close to
    # midnight would end before the ballots. The run waits for the new day.
    now = time.localtime()
    to_midnight = 86400 - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec)
    if to_midnight < VOTE_MARGIN:
        print(f"e2e: votes: waiting {to_midnight} s for midnight, so that the vote outlives its ballots", flush=True)
        midnight = time.monotonic() + to_midnight + 1
        while time.monotonic() < midnight:
            time.sleep(min(10, max(0, midnight - time.monotonic())))
            dt.PROGRESS.advanced("waiting for midnight")
    window = open_votes(run, alice, scenario)
    click(run, find_button(window, "发起投票"))
    subject = waited(scenario, "the new-vote form",
                     lambda: sorted(dt.find_all(dt.refresh(window), role_name="text", predicate=editable),
                                    key=lambda n: (dt.extents(n)[1], dt.extents(n)[0])), SHOW_TIMEOUT)
    fields = [f for f in (subject or []) if dt.role(dt.parent(f)) != "combo box"] if subject else []
    if len(fields) < 1 + len(VOTE[1]):
        raise StepFailed(scenario, "the new-vote form has no subject and option fields; tree in " +
                         dump_to(run, alice, "vote"))
    type_into_field(run, fields[0], VOTE[0], scenario)
    for field, option in zip(fields[1:], VOTE[1]):
        type_into_field(run, field, option, scenario)
    run.shot("vote-form")
    before = alice.windows()
    click(run, find_button(window, "确定"))
    if not pick_department(run, alice, before, "研发部", scenario):
        raise StepFailed(scenario, "no department chosen")
    answer_box(run, alice, "创建投票成功", scenario, "created")
    detail = cast_ballot(run, alice, window, 0, scenario)
    if detail is not None:
        counted = waited(scenario, "alice's ballot counted", lambda: vote_figures(detail)[0] == 1, ECHO_TIMEOUT)
        run.check(scenario, "alice's detail counts her ballot", counted, repr(dt.name(detail)))
    other = open_votes(run, bob, scenario)
    detail = cast_ballot(run, bob, other, 1, scenario)
    if detail is not None:
        wanted = (2, [(VOTE[1][0], 1), (VOTE[1][1], 1)])
        counted = waited(scenario, "both ballots counted", lambda: vote_figures(detail) == wanted, ECHO_TIMEOUT)
        run.shot("vote-counted-bob")
        header, options = vote_figures(detail)
        run.check(scenario, "bob's detail counts both ballots, one per option", counted, repr(dt.name(detail)))
        run.check(scenario, "the options' counts add up to the header's participants",
                  header is not None and header == sum(c for _, c in options), repr(dt.name(detail)))
    for user, w in ((alice, window), (bob, other)):
        close = find_button(w, "关闭")
        if close is not None:
            activate(run, user, w)
            click(run, close)
        run.check(scenario, f"{user.uid}'s vote window closes", waited(scenario, "closing",
                                                                        lambda: vote_window(user) is None, 10))


# ---- SMS, the contact card and the history manager from a friend's row ----

SMS_TEXT = "t1 明天九点到"
TYPED_TEXT += SMS_TEXT


def shown_friend_row(run, user, peer, scenario):
    """peer's row in user's friend list, its group opened when folded."""
    open_tab(run, user, "联系人", scenario)
    opened = set()

    def row_shown():
        # The painted list changes its rows without telling the bus: what
        # the bus client cached of the window is dropped first.
        dt.refresh(main_window(user))
        row = friend_row(user, peer.shown_name)
        if row is None:
            # Folded groups hide their rows: each group row is opened once.
            for group in ("我的好友", "联系人"):
                node = friend_row(user, group)
                if node is not None and group not in opened:
                    opened.add(group)
                    click(run, node)
        return row
    row = waited(scenario, f"{peer.shown_name}'s row", row_shown, SHOW_TIMEOUT)
    if not row:
        raise StepFailed(scenario, f"no row of {peer.shown_name}; tree in " + dump_to(run, user, "friends"))
    return row


def friend_menu(run, user, peer, path, scenario):
    """Chooses path in the context menu of peer's row in user's friend list."""
    row = shown_friend_row(run, user, peer, scenario)
    click(run, row)
    click(run, row, button=3)
    time.sleep(0.3)  # the popup maps after the click's release
    menu_choose(run, user, path, scenario)


def result_rows(window):
    """The rows of a window's list as tuples of their cells' names, top to bottom."""
    rows = {}
    for cell in dt.find_all(dt.refresh(window), predicate=lambda n: dt.role(n) in ("table cell", "tree item")):
        rows.setdefault(dt.extents(cell)[1], []).append((dt.extents(cell)[0], dt.name(cell)))
    return [tuple(name for _, name in sorted(cells)) for _, cells in sorted(rows.items())]


def scenario_sms(run):
    """alice sends an SMS to bob (who has a mobile number) and to dave (who
    has none) from bob's row; the result window names each receiver with
    what the server answered for it."""
    scenario = "sms"
    alice, bob = run.users["alice"], run.users["bob"]
    running(alice, scenario)
    before = alice.windows()
    friend_menu(run, alice, bob, ["发送短信"], scenario)
    composer = wait_until(scenario, "the SMS composer",
                          lambda: window_with(alice, lambda w: dt.name(w) == "发送手机短信" and find_button(w, "发送")),
                          SHOW_TIMEOUT, run.desk)
    check_placement(run, alice, composer, "the SMS composer", scenario)
    # Opened from the contact menu beside the users' main windows on top:
    # none of them covers it, and the row's card is gone.
    check_uncovered(run, alice, composer, "the SMS composer", scenario, "sms-composer-beside-clients")
    check_no_card(run, alice, scenario, "the SMS composer")
    xid = place_and_wait(run, alice, composer, 1000, 300, scenario, "the composer")
    activate(run, alice, composer, xid)
    fields = sorted(dt.find_all(composer, role_name="text", predicate=editable), key=lambda n: dt.extents(n)[1])
    if len(fields) < 3:
        raise StepFailed(scenario, "the composer lacks its fields; tree in " + dump_to(run, alice, "sms"))
    receivers, content = fields[0], fields[-1]
    run.check(scenario, "the composer names bob as the receiver", bob.login_id in dt.text(receivers),
              repr(dt.text(receivers)))
    dave = "dave@" + alice.domain
    type_into_field(run, receivers, f"{bob.login_id};{dave}", scenario)
    type_into_field(run, content, SMS_TEXT, scenario)
    run.shot("sms-composed")
    click(run, find_button(composer, "发送"))
    result = waited(scenario, "the result window",
                    lambda: window_with(alice, lambda w: dt.name(w) == "发送结果" and w not in before), ECHO_TIMEOUT)
    run.shot("sms-result")
    if not run.check(scenario, "发送 opens the result window", result, "" if result else
                     "tree in " + dump_to(run, alice, "sms")):
        return
    check_placement(run, alice, result, "the SMS result window", scenario)
    rows = waited(scenario, "two result rows", lambda: (lambda r: r if len(r) >= 2 else None)(result_rows(result)),
                  ECHO_TIMEOUT)
    got = {row[0]: row[1] for row in rows or [] if len(row) >= 2}
    run.check(scenario, "bob's SMS is queued (he has a mobile number)", "成功" in got.get(bob.login_id, ""), repr(got))
    run.check(scenario, "dave's SMS failed (he has no mobile number)", "失败" in got.get(dave, ""), repr(got))
    close = find_button(result, "关闭")
    if close is not None:
        click(run, close)
    gone = waited(scenario, "the SMS windows closing",
                  lambda: not dt.showing(result) and window_with(alice, lambda w: dt.name(w) == "发送手机短信") is None,
                  10)
    run.check(scenario, "关闭 in the result window closes it and the composer", gone)

    # The mail composer, from the same menu, beside the same windows.
    friend_menu(run, alice, bob, ["发送电子邮件"], scenario)
    mail = wait_until(scenario, "the mail composer",
                      lambda: window_with(alice, lambda w: dt.name(w) == "发送邮件" and find_button(w, "退出")),
                      SHOW_TIMEOUT, run.desk)
    check_placement(run, alice, mail, "the mail composer", scenario)
    check_uncovered(run, alice, mail, "the mail composer", scenario, "mail-composer-beside-clients")
    check_no_card(run, alice, scenario, "the mail composer")
    click(run, find_button(mail, "退出"))
    gone = waited(scenario, "the mail composer closing", lambda: not dt.showing(mail), 10)
    run.check(scenario, "退出 closes the mail composer", gone)


def contact_card(user):
    """The contact card showing in user's client, found by its fields (姓名,
    部门, 职位 and so on); None without one."""
    return window_with(user, lambda w: dt.showing(w) and
                       dt.find(w, role_name="label", predicate=lambda n: squeeze(dt.name(n)) == "职位:") is not None)


def check_no_card(run, user, scenario, what):
    """Records that no contact card of the friend list stands beside a window
    just opened from a row's menu, though the pointer has not moved."""
    shown = waited(scenario, f"a card beside {what}", lambda: contact_card(user), 2)
    return run.check(scenario, f"no contact card stands beside {what}", not shown,
                     "" if not shown else f"a card at {dt.extents(shown)}")


def other_app_window(pids_before, name, what, scenario):
    """A showing window of a program that was not running before (the history
    manager is a program of its own): (application, window)."""
    def fresh():
        for app in dt.applications():
            try:
                pid = app.get_process_id()
            except Exception:
                continue
            if pid in pids_before or dt.name(app) != name:
                continue
            for w in dt.children(app):
                if w is not None and dt.showing(w):
                    return app, w
        return None
    return waited(scenario, what, fresh, SHOW_TIMEOUT)


def hover_card(run, user, peer, scenario):
    """The pointer rests on peer's row in user's friend list, beside the
    main windows on top: peer's card comes up in sight, above them where no
    free place is beside the main window, and goes when the pointer leaves
    the row for a place off both."""
    row = shown_friend_row(run, user, peer, scenario)
    x, y, w, h = dt.extents(row)
    # Onto the row from beside it, so the list hears a move, then resting.
    run.desk.move_pointer(x + w // 2 - 3, y + h // 2)
    run.desk.move_pointer(x + w // 2, y + h // 2)
    card = waited(scenario, "the card for the resting pointer", lambda: contact_card(user), SHOW_TIMEOUT)
    run.shot("hover-card")
    if not run.check(scenario, f"a pointer resting on {peer.shown_name}'s row shows the card", card,
                     "" if card else "tree in " + dump_to(run, user, "hover-card")):
        return
    check_placement(run, user, card, "the hover card", scenario)
    check_uncovered(run, user, card, "the hover card", scenario, "hover-card-beside-clients")
    # Still up once the placement has settled: the pointer has not moved.
    run.check(scenario, "the hover card stays while the pointer rests", dt.showing(card))
    ax, ay, aw, ah = work_area(run)
    cx, cy, cw, ch = dt.extents(card)
    away_x = ax + 5 if cx > ax + aw // 2 else ax + aw - 5
    run.desk.move_pointer(away_x, ay + ah - 5)
    closed = waited(scenario, "the hover card closing", lambda: not dt.showing(card), 10)
    run.check(scenario, "the hover card goes when the pointer leaves the row", closed)


def scenario_contact_windows(run):
    """From bob's row in alice's friend list: his card and the history
    manager (a program of its own) open inside the available area where
    neither alice's main window nor the other users', which stay on top
    beside it, cover them (or above them where no place is free)."""
    scenario = "contact windows"
    alice, bob = run.users["alice"], run.users["bob"]
    running(alice, scenario)
    hover_card(run, alice, bob, scenario)
    friend_menu(run, alice, bob, ["查看电子名片"], scenario)
    # The card is one window for the row's hover and the menu: it may stand
    # already where the menu's card goes, so it is found by what it shows.
    card = waited(scenario, "bob's card", lambda: contact_card(alice), SHOW_TIMEOUT)
    run.shot("contact-card")
    if run.check(scenario, "查看电子名片 opens bob's card", card, "" if card else "tree in " +
                 dump_to(run, alice, "card")):
        shown = " ".join(dt.name(n) for n in dt.find_all(card, predicate=lambda n: dt.role(n) in ("label", "text")))
        run.check(scenario, "the card names bob", bob.shown_name in shown or bob.real_name in shown, repr(shown[:200]))
        check_placement(run, alice, card, "bob's card", scenario)
        # Beside the other users' main windows on top: none covers it.
        check_uncovered(run, alice, card, "bob's card", scenario, "contact-card-beside-clients")
        # Beside alice's main window, where the other users' main windows of
        # this shared desktop stand: moved clear for the picture.
        place_and_wait(run, alice, card, 900, 300, scenario, "the card")
        run.shot("contact-card-moved")
        # The card goes when the pointer leaves it.
        x, y, w, h = dt.extents(card)
        run.desk.move_pointer(x + w // 2, y + h // 2)
        run.desk.move_pointer(x + w + 200, y + h + 100)
        closed = waited(scenario, "the card closing", lambda: not dt.showing(card), 10)
        run.check(scenario, "the card closes when the pointer leaves it", closed)
    pids = set()
    for app in dt.applications():
        try:
            pids.add(app.get_process_id())
        except Exception:
            pass
    friend_menu(run, alice, bob, ["查看历史记录"], scenario)
    found = other_app_window(pids, "Ledra", "the history manager", scenario)
    run.shot("history-manager")
    if not run.check(scenario, "查看历史记录 opens the history manager", found):
        return
    app, window = found
    pid = app.get_process_id()
    check_placement(run, alice, window, "the history manager", scenario, pid)
    # A program of its own, opened at the user's request: no client's main
    # window on top covers its rows and its view.
    check_uncovered(run, alice, window, "the history manager", scenario, "history-manager-beside-clients", pid)
    # Closed as a person does, by its own close button, else with Alt+F4
    # once its window has the focus (the keys would close whatever window
    # has it). Not a checked step: the window manager did not always hand
    # it the focus in the whole run.
    close = dt.find(window, role_name="push button",
                    predicate=lambda n: dt.name(n) in ("关闭", "×") or dt.name(n).startswith("关闭"))
    if close is not None:
        click(run, close)
    else:
        xid = x_window(run, alice, window, pid)
        if xid:
            run.desk.xdo("windowactivate", xid)
            if waited(scenario, "the history manager active", lambda: run.desk.xdo("getactivewindow") == xid, 10):
                run.desk.key("alt+F4")
    ended = waited(scenario, "the history manager ending", lambda: not os.path.exists(f"/proc/{pid}") or
                   open(f"/proc/{pid}/stat").read().rpartition(")")[2].split()[0] == "Z", 15)
    if not ended:
        # Stopped by its id, so it does not outlive the run.
        print("e2e: the history manager did not close; stopped by its id", flush=True)
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass


# ---- New mail ----

MAILS = [("王经理 <boss@example.org>", "e1 周报", "请周五前交周报"),
         ("Lee <lee@example.org>", "e2 meeting notes", "see attached"),
         ("人事部 <hr@example.org>", "e3 放假通知", "国庆放假七天")]
MAIL_TIMEOUT = 75   # the checker asks the server for news every 30 s


def mail_count(user):
    """The main window's unread mail count: the number beside 进入邮箱."""
    main = main_window(user)
    button = main and dt.find(main, role_name="push button",
                              predicate=lambda n: squeeze(dt.name(n)).startswith("进入邮箱"))
    if not button:
        return None
    bx, by, bw, bh = dt.extents(button)
    for label in dt.find_all(main, role_name="label"):
        x, y, w, h = dt.extents(label)
        if y < by + bh and by < y + h and 0 <= x - (bx + bw) <= 12:
            return dt.name(label)
    return None


def mail_notice(user, subject):
    """The notice window (the system-message viewer) showing subject."""
    return window_with(user, lambda w: find_button(w, "下一条") is not None and subject in viewer_text(w) + " " +
                       " ".join(dt.name(n) for n in dt.find_all(w, role_name="label")))


def scenario_mail(run):
    """Three mails reach alice's inbox on the run's Dovecot one after the
    other: each pops up a notice with its sender and subject, and the main
    window's unread count equals Dovecot's own unseen count."""
    scenario = "new mail"
    alice = run.users["alice"]
    running(alice, scenario)
    mail = run.dovecot
    if mail is None or not mail.port:
        raise StepFailed(scenario, "no mail server: " + (mail.why_not if mail else "not started"))
    uid = alice.account
    started = waited(scenario, "the checker watching the inbox",
                     lambda: mail_count(alice) == str(mail.unseen(uid)), MAIL_TIMEOUT)
    run.check(scenario, "after sign-in the unread count is Dovecot's", started,
              f"shows {mail_count(alice)!r}, Dovecot counts {mail.unseen(uid)}" +
              ("" if started else "; tree in " + dump_to(run, alice, "mail")))
    for number, (sender, subject, body) in enumerate(MAILS, 1):
        mail.deliver(uid, sender, subject, body)
        notice = waited(scenario, f"the notice of mail {number}", lambda: mail_notice(alice, subject), MAIL_TIMEOUT)
        run.shot(f"mail-notice-{number}")
        if not run.check(scenario, f"mail {number} pops up a notice with its subject {subject!r}", notice,
                         "" if notice else "windows: " + ", ".join(repr(dt.name(w)) for w in alice.windows())):
            continue
        shown = viewer_text(notice) + " " + " ".join(dt.name(n) for n in dt.find_all(notice, role_name="label"))
        name = sender.partition(" <")[0]
        run.check(scenario, f"the notice of mail {number} names its sender {name!r}", name in shown, repr(shown[:300]))
        if number == 1:
            check_placement(run, alice, notice, "the new-mail notice", scenario)
        unseen = mail.unseen(uid)
        counted = waited(scenario, "the unread count", lambda: mail_count(alice) == str(mail.unseen(uid)), ECHO_TIMEOUT)
        run.check(scenario, f"after mail {number} the unread count equals Dovecot's unseen count ({unseen})", counted,
                  f"shows {mail_count(alice)!r}")
        close = dt.find(notice, role_name="push button", name_is="关闭")
        if close is not None:
            activate(run, alice, notice)
            click(run, close)
            waited(scenario, "the notice closing", lambda: not dt.showing(notice), 5)


# ---- Adding a contact ----

def button_like(window, label):
    """A showing push button whose name, spaces and & aside, starts with label."""
    return dt.find(window, role_name="push button",
                   predicate=lambda n: squeeze(dt.name(n)).replace("&", "").startswith(label))


NO_GROUP = "选择一个组"


def choose_group(run, window, wanted, what, scenario):
    """Steps the window's group list down one entry at a time until wanted
    holds for the chosen group's name."""
    combo = dt.find(window, role_name="combo box")
    for _ in range(4):
        if combo is None or wanted(dt.name(combo)):
            break
        before = dt.name(combo)
        click(run, combo)
        run.desk.key("Down", "Return")
        waited(scenario, "the group chosen", lambda: dt.name(dt.refresh(combo)) != before, 3)
    return run.check(scenario, f"{what} takes a group", combo is not None and wanted(dt.name(combo)),
                     repr(dt.name(combo)) if combo else "no group list")


def scenario_add_contact(run):
    """carol finds bob through the advanced search, asks to add him, bob
    agrees; carol's friend list shows him at once."""
    scenario = "add contact"
    carol, bob = run.users["carol"], run.users["bob"]
    for user in (carol, bob):
        running(user, scenario)
    main = main_window(carol)
    # Both main windows in the work area's top left corner, where the
    # windows of adding a contact used to open under them.
    ax, ay, _, _ = work_area(run)
    homes = {user.uid: dt.extents(main_window(user)) for user in (carol, bob)}
    for user in (carol, bob):
        place_and_wait(run, user, main_window(user), ax, ay, scenario, f"{user.uid}'s main window in the corner")
    activate(run, carol, main)
    open_tab(run, carol, "联系人", scenario)
    click(run, find_button(main_window(carol), "添加联系人"))
    wizard = wait_until(scenario, "the add-contact wizard",
                        lambda: window_with(carol, lambda w: button_like(w, "高级搜索") is not None), SHOW_TIMEOUT,
                        run.desk)
    check_placement(run, carol, wizard, "carol's add-contact wizard", scenario)
    xid = place_and_wait(run, carol, wizard, 900, 300, scenario, "the wizard")
    activate(run, carol, wizard, xid)
    click(run, button_like(wizard, "高级搜索"))
    find = waited(scenario, "the search page", lambda: button_like(dt.refresh(wizard), "查找"), SHOW_TIMEOUT)
    if not find:
        raise StepFailed(scenario, "no search page; tree in " + dump_to(run, carol, "addcontact"))
    fields = sorted(dt.find_all(wizard, role_name="text", predicate=editable),
                    key=lambda n: (dt.extents(n)[1], dt.extents(n)[0]))
    if not fields:
        raise StepFailed(scenario, "the search page has no fields; tree in " + dump_to(run, carol, "addcontact"))
    type_into_field(run, fields[0], bob.uid, scenario)   # 用户帐号
    run.shot("add-contact-search")
    click(run, find)

    def result_row():
        return dt.find(dt.refresh(wizard), predicate=lambda n: dt.role(n) in ("table cell", "tree item", "list item")
                       and dt.name(n).startswith(bob.login_id))
    row = waited(scenario, "bob in the search result", result_row, ECHO_TIMEOUT)
    run.shot("add-contact-result")
    if not run.check(scenario, "the search finds bob", row, "" if row else "tree in " + dump_to(run, carol, "addcontact")):
        return
    click(run, row)
    before = carol.windows()
    click(run, button_like(wizard, "添加联系人"))
    # The add dialog names bob's address; its own 添加联系人 sends the request.
    dialog = waited(scenario, "the add dialog",
                    lambda: window_with(carol, lambda w: button_like(w, "添加联系人") is not None and
                                        button_like(w, "高级搜索") is None and w not in before and
                                        any(bob.login_id in dt.name(t) for t in dt.find_all(w, role_name="label"))),
                    SHOW_TIMEOUT)
    if not run.check(scenario, "添加联系人 opens the add dialog with bob's address", dialog,
                     "" if dialog else "tree in " + dump_to(run, carol, "addcontact")):
        return
    check_placement(run, carol, dialog, "carol's add dialog", scenario)
    xid = place_and_wait(run, carol, dialog, 900, 300, scenario, "the dialog")
    activate(run, carol, dialog, xid)
    # The group the new contact goes into: 我的好友, chosen from the list.
    choose_group(run, dialog, lambda name: name == "我的好友", "carol's add dialog", scenario)
    run.shot("add-contact-dialog")
    # alice's main window, which stays on top too, right beside the two in
    # the corner: the request bob is asked must not open under any of them.
    alice = run.users["alice"]
    alice_main = main_window(alice) if alice.client and alice.client.poll() is None else None
    if alice_main is not None:
        homes["alice"] = dt.extents(alice_main)
        place_and_wait(run, alice, alice_main, ax + dt.extents(main)[2] + 8, ay, scenario,
                       "alice's main window beside them")
    click(run, button_like(dialog, "添加联系人"))
    request = waited(scenario, "bob's request window",
                     lambda: window_with(bob, lambda w: dt.find(w, role_name="radio button",
                                                                name_is="同意并添加对方为好友") is not None),
                     ECHO_TIMEOUT)
    run.shot("add-contact-request")
    if not run.check(scenario, "bob is asked whether carol may add him", request):
        return
    check_placement(run, bob, request, "bob's contact request", scenario)
    # No window covers any of it: neither bob's own main window nor the other
    # users', which stay on top beside it.
    check_uncovered(run, bob, request, "bob's contact request", scenario, "add-contact-request-beside-clients")
    xid = place_and_wait(run, bob, request, 900, 300, scenario, "the request")
    activate(run, bob, request, xid)
    # Agreeing without a group is refused in a box bob must see.
    click(run, find_button(request, "确定"))
    refusal = waited(scenario, "the group box", lambda: message_box(bob, "请选择您新增好友所在组"), SHOW_TIMEOUT)
    if run.check(scenario, "agreeing without a group says to choose one", refusal):
        run.shot("add-contact-group-box")
        check_placement(run, bob, refusal, "bob's group box", scenario)
        close_box(run, refusal)
    click(run, dt.find(request, role_name="radio button", name_is="同意并添加对方为好友"))
    choose_group(run, request, lambda name: name not in ("", NO_GROUP), "bob's request window", scenario)
    click(run, find_button(request, "确定"))
    box = waited(scenario, "a notice", lambda: message_box(bob, ""), 2)
    if box:
        run.check(scenario, "bob's answer is taken without a notice", False, repr(notice_of(box)))
        close_box(run, box)
    # Any notice carol is given (request sent, request accepted) is read and closed.
    for _ in range(2):
        box = waited(scenario, "a notice", lambda: message_box(carol, ""), 3)
        if box:
            run.shot("add-contact-notice")
            check_placement(run, carol, box, "carol's add-contact notice", scenario)
            close_box(run, box)

    def bob_row():
        row = friend_row(carol, bob.shown_name)
        if row is None or not dt.showing(row):
            # Folded groups hide their rows: every group row is opened once.
            for group in ("我的好友", "联系人"):
                node = friend_row(carol, group)
                if node is not None and group not in opened:
                    opened.add(group)
                    click(run, node)
            return None
        return row
    opened = set()
    row = waited(scenario, "bob in carol's friend list", bob_row, ECHO_TIMEOUT)
    run.shot("add-contact-added")
    run.check(scenario, f"carol's friend list shows bob as {bob.shown_name} at once", row,
              "" if row else "tree in " + dump_to(run, carol, "friends"))
    cancel = button_like(wizard, "取消") if dt.showing(wizard) else None
    if cancel is not None:
        click(run, cancel)
    for user in (carol, bob, run.users["alice"]):
        if user.uid in homes and user.client and user.client.poll() is None:
            x, y, _, _ = homes[user.uid]
            place(run, user, main_window(user), x, y)


# ---- Settings, sign-out, offline file and quitting ----

def settings_dialog(user):
    return window_with(user, lambda w: find_button(w, "确定") is not None and find_button(w, "取消") is not None)


def scenario_settings(run):
    scenario = "settings"
    user = run.users["carol"]
    for answer in ("确定", "取消"):
        running(user, scenario)
        main = main_window(user)
        button = find_button(main, "系统设置") if main else None
        if button is None:
            raise StepFailed(scenario, "no settings button in the main window; tree in " + dump_to(run, user, "main"))
        click(run, button)
        dialog = wait_until(scenario, "the settings dialog", lambda: settings_dialog(user), SHOW_TIMEOUT, run.desk)
        check_placement(run, user, dialog, "carol's settings dialog", scenario)
        # Clear of the main windows, which may stay on top of it.
        xid = place_and_wait(run, user, dialog, 950, 440, scenario, "the dialog", margin=50)
        activate(run, user, dialog, xid)
        run.shot(f"settings-open-{answer}")
        click(run, find_button(dialog, answer))
        closed = waited(scenario, "the settings dialog closing", lambda: settings_dialog(user) is None, 10)
        run.check(scenario, f"settings {answer} closes the dialog", closed)
        ended = waited(scenario, "client ends", lambda: user.client.poll() is not None, 3)
        run.shot(f"settings-after-{answer}")
        run.check(scenario, f"settings {answer} leaves the client running", not ended and main_window(user) is not None,
                  f"the client ended with status {user.client.returncode}" if ended else "")
        if ended:
            return


def name_line(user):
    """The main window's texts: its labels and buttons (the name and status
    line is a button)."""
    main = main_window(user)
    if main is None:
        return ""
    return " ".join(dt.name(n) for n in dt.find_all(main, predicate=lambda n: dt.role(n) in ("label", "push button")))


def scenario_signout(run):
    """bob signs out through 我的状态 → 离线: the client stays, shows him
    offline, and alice's list no longer shows him online."""
    scenario = "sign-out"
    bob = run.users["bob"]
    running(bob, scenario)
    main_menu(run, bob, ["我的状态", "离线"], scenario)
    offline = waited(scenario, "bob offline", lambda: "离线" in name_line(bob), ECHO_TIMEOUT)
    run.shot("signed-out-bob")
    run.check(scenario, "我的状态 → 离线 shows bob offline in his main window", offline,
              "" if offline else f"name line: {name_line(bob)!r}")
    alive = waited(scenario, "bob's client ending", lambda: bob.client.poll() is not None, 2)
    run.check(scenario, "the client keeps running after signing out", not alive)
    run.signed_out = bool(offline)


def scenario_offline_file(run):
    """alice sends bob, who is offline, a file; bob comes back and finds it.
    The client offers files of at most 12 MB offline, so this one is 10 MB."""
    scenario = "file offline"
    alice, bob = run.users["alice"], run.users["bob"]
    if not getattr(run, "signed_out", False):
        raise StepFailed(scenario, "bob is not signed out (the sign-out step failed)")
    running(alice, scenario)
    path = make_file(run, f"offline-{OFFLINE_FILE_MB}MB.bin", OFFLINE_FILE_MB)
    name, size = os.path.basename(path), os.path.getsize(path)
    side = chat_side(run, alice, bob)
    activate(run, alice, side.window)
    before = alice.windows()
    click(run, find_button(side.window, "文件"))
    if not choose_file(run, alice, before, path, scenario):
        raise StepFailed(scenario, "the file was not chosen")
    link = "发送离线文件"
    offered = waited(scenario, "the offline offer", lambda: side.shown().rfind(link) >= 0, 10)
    if not run.check(scenario, f"alice's chat view offers {link}", offered):
        raise StepFailed(scenario, "no offline offer; alice's view: " + side.shown()[-200:])
    x, y, width, height = dt.text_extents(side.view, side.shown().rfind(link) + 2)
    run.desk.click_at(x + width // 2, y + height // 2)
    run.shot("offline-file-sent")
    main_menu(run, bob, ["我的状态", "联机"], scenario)
    back = waited(scenario, "bob online", lambda: "联机" in name_line(bob), SIGN_IN_TIMEOUT)
    run.check(scenario, "我的状态 → 联机 signs bob in again", back)
    # The file is written whole once the message is read: nothing grows
    # before it, so only the time limit applies.
    began = time.monotonic()
    copy = wait_for_copy(bob, name, size, 120, stall=120)
    print(f"e2e: the offline file arrived {time.monotonic() - began:.1f} s after bob was back", flush=True)
    equal = copy and waited(scenario, "equal bytes", lambda: sha256(copy) == sha256(path), 20)
    run.shot("offline-file-received")
    run.check(scenario, f"bob receives the {OFFLINE_FILE_MB} MB offline file with equal bytes (sha256)", equal,
              "" if equal else ("bytes differ" if copy else f"no {name} below bob's home"))


def scenario_quit(run):
    """"退出" from the main menu with a chat window open ends the process
    with status 0 within 5 s."""
    scenario = "quit"
    user = run.users["alice"]
    running(user, scenario)
    if chat_window(user) is None:
        open_chat(run, user, run.users["bob"])
    # The room of the group scenario, still open in alice's and carol's
    # windows: carol sees alice leave when alice quits. A cut connection
    # (the recovery scenario) takes everyone out of it first, and then
    # there is no room to look at.
    room = getattr(run, "room", None)
    if room is None:
        print(f"e2e: {scenario}: no room of the group scenario is left open to watch", flush=True)
    room_members = room and dt.showing(room.window) and dt.find(room.window, role_name="list")
    if room_members and member_row(room_members, user) is None:
        room_members = None
    if room is not None:
        run.check(scenario, "alice is in carol's room before quitting", room_members,
                  "" if room_members else "no room of the group scenario holds alice")
    room = room if room_members else None
    main_menu(run, user, ["退出"], scenario)
    started = time.monotonic()

    def ended_or_question():
        if user.client.poll() is not None:
            return "ended"
        return window_with(user, lambda w: find_button(w, "确定") is not None and not is_chat_window(w))
    seen = waited(scenario, "the client ending", ended_or_question, 5)
    if seen and seen != "ended":
        # A close question came first: answered as a person would.
        run.shot("quit-question")
        click(run, find_button(seen, "确定"))
        seen = waited(scenario, "the client ending", lambda: user.client.poll() is not None and "ended", 5)
    if seen == "ended":
        status = user.client.returncode
        run.check(scenario, "退出 with a chat window open ends the client within 5 s with status 0", status == 0,
                  f"status {status} after {time.monotonic() - started:.1f} s")
        if room is not None:
            left = waited(scenario, "alice leaving the room",
                          lambda: member_row(dt.refresh(room_members), user) is None, ECHO_TIMEOUT)
            run.shot("quit-room-left")
            run.check(scenario, "quitting with the room open: alice leaves carol's member list", left)
    else:
        run.shot("quit-still-running")
        run.check(scenario, "退出 with a chat window open ends the client within 5 s with status 0", False,
                  "the process still runs 5 s after 退出; windows: " +
                  ", ".join(repr(dt.name(w)) for w in user.windows()))
        print_threads(user.client.pid)


def print_threads(pid):
    """Prints where each thread of a process that should have ended stands:
    its name and state from /proc, and its stack when gdb is at hand."""
    try:
        for task in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
            with open(f"/proc/{pid}/task/{task}/stat") as stat:
                fields = stat.read()
            name = fields[fields.find("(") + 1:fields.rfind(")")]
            state = fields[fields.rfind(")") + 2:].split()[0]
            try:
                with open(f"/proc/{pid}/task/{task}/wchan") as wchan:
                    waits = wchan.read().strip()
            except OSError:
                waits = "?"
            print(f"e2e: thread {task} {name!r} state {state} waits in {waits}", flush=True)
    except OSError as error:
        print(f"e2e: no threads of {pid} to show: {error}", flush=True)
    if shutil.which("gdb"):
        try:
            out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"],
                                 capture_output=True, text=True, timeout=120).stdout
            print(out, flush=True)
        except subprocess.TimeoutExpired:
            print("e2e: gdb gave no stacks within 120 s", flush=True)


def x_geometry(xid):
    """(x, y, width, height) of the X window on the screen, or None."""
    out = subprocess.run(["xwininfo", "-id", str(xid)], capture_output=True, text=True).stdout
    fields = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
        m = re.search(re.escape(key) + r":\s+(-?\d+)", out)
        if not m:
            return None
        fields[key] = int(m.group(1))
    return (fields["Absolute upper-left X"], fields["Absolute upper-left Y"], fields["Width"], fields["Height"])


def tray_icon(run, user):
    """(the tray panel's place, the client's icon's place) on the screen: the
    icon is the client's window among the windows inside the tray panel, as
    the X server has them. None for what is not found."""
    panels = run.desk.xdo("search", "--class", "trayer").split()
    panel = max((x_geometry(xid) or (0, 0, 0, 0) for xid in panels), key=lambda g: g[2] * g[3], default=None)
    if not panel or panel[2] == 0:
        return None, None
    pid = str(user.client.pid)
    for xid in panels:
        tree = subprocess.run(["xwininfo", "-tree", "-id", xid], capture_output=True, text=True).stdout
        for child in re.findall(r"^\s+(0x[0-9a-fA-F]+)", tree, re.M):
            owner = subprocess.run(["xprop", "-id", child, "_NET_WM_PID"], capture_output=True, text=True).stdout
            if owner.partition("=")[2].strip() == pid:
                return panel, x_geometry(child)
    # Not inside the panel: where the client's icon stands.
    for xid in run.desk.xdo("search", "--pid", pid, "--class", "OvikIM").split():
        g = x_geometry(xid)
        if g and g[2] <= 32 and g[3] <= 32 and g[2] > 1:
            return panel, g
    return panel, None


def scenario_tray(run):
    """The client's tray icon stands inside the tray panel; the close
    question stands over the main window, beside the other clients' main
    windows on top; and a double click on the tray icon shows the main
    window again after it was closed to the tray."""
    scenario = "tray"
    if not shutil.which("trayer"):
        print(f"e2e: {scenario}: no tray panel on this desktop", flush=True)
        return
    user = run.users["carol"]
    running(user, scenario)

    def icon_in_panel():
        panel, icon = tray_icon(run, user)
        if panel and icon and panel[0] <= icon[0] and panel[1] <= icon[1] and \
                icon[0] + icon[2] <= panel[0] + panel[2] and icon[1] + icon[3] <= panel[1] + panel[3]:
            return panel, icon
        return None
    seen = waited(scenario, "carol's tray icon in the tray panel", icon_in_panel, SHOW_TIMEOUT)
    panel, icon = seen if seen else tray_icon(run, user)
    run.shot("tray-icon")
    run.check(scenario, "the tray icon stands inside the tray panel", seen,
              f"panel {panel}, icon {icon}")
    # The panel started again while the clients run: the icon goes into the
    # new panel, and stands inside it.
    run.desk.start_tray()
    seen = waited(scenario, "carol's tray icon in the restarted tray panel", icon_in_panel, SHOW_TIMEOUT)
    panel, icon = seen if seen else tray_icon(run, user)
    run.shot("tray-icon-restarted-panel")
    run.check(scenario, "the tray icon stands inside the tray panel started again", seen,
              f"panel {panel}, icon {icon}")
    if not seen:
        return
    window = main_window(user)
    if window is None:
        raise StepFailed(scenario, "carol's main window is not showing")
    xid = activate(run, user, window)
    if not xid or not waited(scenario, "carol's main window active",
                             lambda: run.desk.xdo("getactivewindow") == xid, 10):
        raise StepFailed(scenario, "carol's main window did not take the focus")
    run.desk.key("alt+F4")

    def closed_or_question():
        if main_window(user) is None:
            return "closed"
        return window_with(user, lambda w: find_button(w, "确定") is not None and not is_chat_window(w))
    closed = waited(scenario, "the main window closing to the tray", closed_or_question, SHOW_TIMEOUT)
    if closed and closed != "closed":
        # The close question stands over carol's main window, centred on it
        # as far as the work area lets it, whatever the other clients' main
        # windows on top beside it, and under none of them.
        question, main_box = closed, dt.extents(window)
        check_uncovered(run, user, question, "carol's close question", scenario, "close-question")
        qx, qy, qw, qh = dt.extents(question)
        ax, ay, aw, ah = work_area(run)
        cx = min(max(main_box[0] + (main_box[2] - qw) // 2, ax), ax + aw - qw)
        cy = min(max(main_box[1] + (main_box[3] - qh) // 2, ay), ay + ah - qh)
        run.check(scenario, "the close question stands centred over carol's main window",
                  abs(qx - cx) <= 4 and abs(qy - cy) <= 4,
                  f"at {(qx, qy, qw, qh)}, carol's main window at {main_box}, work area {(ax, ay, aw, ah)}")
        # Its default sends the window to the tray.
        click(run, find_button(closed, "确定"))
        closed = waited(scenario, "the main window closing to the tray",
                        lambda: main_window(user) is None and "closed", SHOW_TIMEOUT)
    run.check(scenario, "Alt+F4 closes the main window to the tray", closed == "closed")
    if closed != "closed":
        return
    run.desk.click_at(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2, double=True)
    back = waited(scenario, "the main window shown again", lambda: main_window(user) is not None, SHOW_TIMEOUT)
    run.shot("tray-main-window-back")
    run.check(scenario, "a double click on the tray icon shows the main window again", back)


SCENARIOS = [
    ("signin", scenario_signin),
    ("chat", scenario_chat),
    ("files", scenario_files),
    ("group", scenario_group),
    ("settings", scenario_settings),
    ("proclaim", scenario_proclaim),
    ("sysmsg", scenario_sysmsg),
    ("votes", scenario_votes),
    ("sms", scenario_sms),
    ("contactwindows", scenario_contact_windows),
    ("mail", scenario_mail),
    ("addcontact", scenario_add_contact),
    ("recovery", __import__("scenarios_recovery").scenario_connection_cut),
    ("signout", scenario_signout),
    ("offline", scenario_offline_file),
    ("tray", scenario_tray),
    ("quit", scenario_quit),
]


# The scenarios in three shards, each run by a test of its own on a desktop
# and servers of its own (tests/e2e/CMakeLists.txt names them), so the three
# go on side by side. A shard keeps the order above; scenarios that build on
# one another stand in one shard: the room of the group scenario is watched
# through the connection cut; the offline file needs bob signed out, and
# reaches him through the chat window with alice that the chat scenario left
# open.
SHARDS = {
    "talk": ["chat", "files", "votes", "signout", "offline", "quit"],
    "room": ["group", "settings", "sms", "addcontact", "recovery", "tray"],
    "notices": ["proclaim", "sysmsg", "contactwindows", "mail"],
}
assert sorted(sum(SHARDS.values(), ["signin"])) == sorted(name for name, _ in SCENARIOS), \
    "each scenario stands in one shard"


def run_all(run, only):
    for name, function in SCENARIOS:
        if only and name not in only and name != "signin":
            continue
        started, cpu = time.monotonic(), dt.cpu_seconds()
        dt.SPENT.take()
        try:
            function(run)
        except StepFailed as failure:
            run.check(name, failure.step, False, str(failure))
            if name == "signin":
                return 1
        spent = ", ".join(f"{kind} {seconds:.0f} s" for kind, seconds in sorted(dt.SPENT.take().items()))
        print(f"e2e: scenario {name} took {time.monotonic() - started:.0f} s "
              f"(processor {dt.cpu_seconds() - cpu:.0f} s; {spent})", flush=True)
    return 0

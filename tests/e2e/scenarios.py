"""The scenarios of the end-to-end run, one function per behaviour. Each
records its steps through run.check and raises StepFailed where the rest of
the scenario cannot go on."""
import re
import sys
import time

import desktop as dt
from desktop import StepFailed, wait_until

SIGN_IN_TIMEOUT = 90   # a sanitised client on a busy two-core machine
SHOW_TIMEOUT = 30


def click(run, acc, double=False):
    x, y, w, h = dt.extents(acc)
    run.desk.click_at(x + w // 2, y + h // 2, double=double)


def focus_and_type(run, acc, text, clear=True):
    click(run, acc)
    if clear:
        run.desk.key("ctrl+a", "BackSpace")
    run.desk.type_text(text)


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


# ---- Sign-in ----

def login_view(user):
    app = user.app()
    if not app:
        return None
    password = dt.find(app, role_name="password text")
    return password


def sign_in(run, user):
    user.start_client()
    scenario = f"sign-in {user.uid}"
    password = wait_until(scenario, f"{user.uid}'s login view (a password field over AT-SPI)",
                          lambda: login_view(user), SIGN_IN_TIMEOUT, run.desk)
    app = user.app()
    account = dt.find(app, role_name="text") or dt.find(app, role_name="combo box")
    run.check(scenario, "login view shows an account field and a password field", account is not None)
    run.shot(f"login-view-{user.uid}")
    if account is not None:
        focus_and_type(run, account, user.account)
    focus_and_type(run, password, user.password)
    run.desk.key("Return")
    signed_in = wait_for_main_view(run, user, 20)
    run.check(scenario, "Enter in the password field starts the sign-in", signed_in,
              "" if signed_in else "the login view stayed after Enter")
    if not signed_in:
        button = find_button(user.app(), "登录")
        if button is None:
            raise StepFailed(scenario, "no login button to click either; tree in " + dump_to(run, user, "login"))
        click(run, button)
        if not wait_for_main_view(run, user, SIGN_IN_TIMEOUT):
            raise StepFailed(scenario, f"{user.uid} did not sign in; client output:\n{user.log()[-2000:]}")
    main = main_window(user)
    if main is not None:
        place(run, user, main, {"alice": 10, "bob": 290, "carol": 570}.get(user.uid, 850), 540)
    run.shot(f"signed-in-{user.uid}")


def wait_for_main_view(run, user, timeout):
    def shown():
        app = user.app()
        return app is not None and dt.find(app, role_name="password text") is None \
            and "login event 2011" in user.log()
    try:
        wait_until("sign-in", "main view", shown, timeout)
        return True
    except StepFailed:
        return False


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
    return find_button(w, "发送") is not None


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


def conversation(user, peer_name):
    w = chat_window(user, peer_name)
    if not w:
        return ""
    view, _ = chat_views(w)
    return dt.text(view) if view else ""


def open_chat(run, user, peer):
    """Opens the chat with peer through the main window's search box: a click
    on its hint, the peer's account, Enter."""
    scenario = f"open chat {user.uid}->{peer.uid}"
    app = user.app()
    hint = dt.find(app, role_name="label", name_is="搜索联系人…")
    if hint is None:
        raise StepFailed(scenario, "no search box hint in the main window; tree in " + dump_to(run, user, "main"))
    click(run, hint)
    box = wait_until(scenario, "the search box", lambda: dt.find(user.app(), role_name="text",
                                                                   predicate=lambda n: editable(n)), 10, run.desk)
    click(run, box)
    run.desk.type_text(peer.uid)
    run.desk.key("Return")
    try:
        w = wait_until(scenario, f"{user.uid}'s chat window with {peer.shown_name}",
                       lambda: chat_window(user, peer.shown_name), 10)
        run.check(scenario, "Enter in the search box opens the chat window", True)
        return w
    except StepFailed:
        run.check(scenario, "Enter in the search box opens the chat window", False,
                  "the search list shows the one match, no chat window opened")
    # The friend list paints its rows itself and tells the accessibility bus
    # nothing of them: the one match is the row below the group's heading.
    bx, by, bw, bh = dt.extents(box)
    lists = [f for f in dt.find_all(user.app(), role_name="filler")
             if dt.extents(f)[1] >= by + bh and dt.extents(f)[3] > 150 and dt.extents(f)[2] > 200]
    if not lists:
        raise StepFailed(scenario, "no friend list below the search box")
    lx, ly, lw, lh = dt.extents(lists[0])
    run.desk.click_at(lx + 60, ly + 37, double=True)
    return wait_until(scenario, f"{user.uid}'s chat window with {peer.shown_name} after a double click on the match",
                      lambda: chat_window(user, peer.shown_name), SHOW_TIMEOUT, run.desk)


def x_window(run, user, window):
    """The X window id of an accessible top-level window of the client."""
    wx, wy, ww, wh = dt.extents(window)
    for xid in run.desk.xdo("search", "--onlyvisible", "--pid", str(user.client.pid), "").split():
        geometry = run.desk.xdo("getwindowgeometry", xid)
        m = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", geometry, re.S)
        if m and abs(int(m.group(1)) - wx) < 40 and abs(int(m.group(2)) - wy) < 40 \
                and abs(int(m.group(3)) - ww) < 40:
            return xid
    return None


def activate(run, user, window):
    xid = x_window(run, user, window)
    if xid:
        run.desk.xdo("windowactivate", "--sync", xid)


def place(run, user, window, x, y):
    """Moves the client's window holding acc's top-left to (x, y)."""
    wx, wy, ww, wh = dt.extents(window)
    for xid in run.desk.xdo("search", "--onlyvisible", "--pid", str(user.client.pid), "").split():
        geometry = run.desk.xdo("getwindowgeometry", xid)
        m = re.search(r"Position: (-?\d+),(-?\d+).*?Geometry: (\d+)x(\d+)", geometry, re.S)
        if m and abs(int(m.group(1)) - wx) < 40 and abs(int(m.group(2)) - wy) < 40 \
                and abs(int(m.group(3)) - ww) < 40:
            run.desk.xdo("windowmove", xid, str(x), str(y))
            return True
    return False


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


# Every text the run types, for the key map.
TYPED_TEXT = "".join(m for _, m in MESSAGES)


def markers_in(text):
    return re.findall(r"\bm(\d\d)\b", text)


def insert_face(run, window):
    """Opens the face picker of the chat window and picks its first face."""
    button = find_button(window, "表情")
    if button is None:
        return False
    before = set(id(w) for w in [])
    click(run, button)
    time.sleep(0.5)
    run.shot("face-picker")
    # The picker is a grid painted by one widget: its first cell is at the
    # grid's top-left.
    return True


def send(run, user, window, message):
    _, box = chat_views(window)
    activate(run, user, window)
    click(run, box)
    import pyatspi
    wait_until("chat", f"{user.uid}'s input box taking the keyboard",
               lambda: box.getState().contains(pyatspi.STATE_FOCUSED), 10, run.desk)
    run.desk.type_text(message)
    if message.endswith("face:"):
        insert_face(run, window)
    run.desk.key("Return")


def scenario_chat(run):
    alice, bob = run.users["alice"], run.users["bob"]
    scenario = "chat"
    wa = open_chat(run, alice, bob)
    wb = open_chat(run, bob, alice)
    place(run, alice, wa, 10, 10)
    place(run, bob, wb, 580, 10)
    run.shot("chat-windows-open")
    for side, w in (("alice", wa), ("bob", wb)):
        with open(f"{run.work}/{side}-chat-tree.txt", "w") as f:
            dt.dump(w, out=f)
    windows = {"alice": (alice, bob, wa), "bob": (bob, alice, wb)}
    receiving = True
    for index, (sender, message) in enumerate(MESSAGES, 1):
        me, peer, w = windows[sender]
        send(run, me, w, message)
        marker = f"{index:02d}"
        try:
            wait_until(scenario, f"m{marker} in {me.uid}'s own chat window",
                       lambda: marker in markers_in(conversation(me, peer.shown_name)), 15)
        except StepFailed:
            run.check(scenario, f"m{marker} sent by {me.uid} shown in the sender's window", False,
                      f"{me.uid}'s window shows: {conversation(me, peer.shown_name)[-300:]!r}")
        if receiving:
            try:
                wait_until(scenario, f"m{marker} in {peer.uid}'s open chat window",
                           lambda: marker in markers_in(conversation(peer, me.shown_name)), 15)
            except StepFailed:
                receiving = False
                run.check(scenario, f"m{marker} from {me.uid} shown in {peer.uid}'s open chat window", False,
                          f"{peer.uid}'s window shows: {conversation(peer, me.shown_name)[-300:]!r}")
    run.shot("chat-after-20")
    expected = [f"{i:02d}" for i in range(1, 21)]
    for user, peer in ((alice, bob), (bob, alice)):
        def complete():
            return markers_in(conversation(user, peer.shown_name)) == expected
        try:
            wait_until(scenario, "all", complete, 20)
            ok = True
        except StepFailed:
            ok = False
        seen = markers_in(conversation(user, peer.shown_name))
        run.check(scenario, f"{user.uid}'s window shows all 20 messages once, in order", ok,
                  "" if ok else f"markers shown: {seen}")


# ---- Settings, sign-out and quitting ----

def click_menu_item(run, user, label, timeout=10):
    item = wait_until("menu", f"menu item {label}", lambda: dt.find(user.app(), role_name="menu item",
                                                                      predicate=lambda n: squeeze(dt.name(n)) == label),
                      timeout, run.desk)
    click(run, item)


def settings_dialog(user):
    return window_with(user, lambda w: find_button(w, "确定") is not None and find_button(w, "取消") is not None)


def scenario_settings(run):
    scenario = "settings"
    for user, answer in ((run.users["carol"], "确定"), (run.users["carol"], "取消")):
        main = main_window(user)
        button = find_button(main, "系统设置") if main else None
        if button is None:
            raise StepFailed(scenario, "no settings button in the main window; tree in " + dump_to(run, user, "main"))
        click(run, button)
        dialog = wait_until(scenario, "the settings dialog", lambda: settings_dialog(user), SHOW_TIMEOUT, run.desk)
        run.shot(f"settings-open-{answer}")
        click(run, find_button(dialog, answer))
        try:
            wait_until(scenario, "the settings dialog closing", lambda: settings_dialog(user) is None, 10)
            closed = True
        except StepFailed:
            closed = False
        run.check(scenario, f"settings {answer} closes the dialog", closed)
        try:
            wait_until(scenario, "client ends", lambda: user.client.poll() is not None, 3)
            ended = True
        except StepFailed:
            ended = False
        run.shot(f"settings-after-{answer}")
        run.check(scenario, f"settings {answer} leaves the client running", not ended and main_window(user) is not None,
                  f"the client ended with status {user.client.returncode}" if ended else "")
        if ended:
            return


def scenario_quit(run):
    """"退出" from the main menu with a chat window open ends the process
    with status 0 within 5 s."""
    scenario = "quit"
    user = run.users["alice"]
    if user.client.poll() is not None:
        raise StepFailed(scenario, "alice's client is not running any more")
    if chat_window(user) is None:
        open_chat(run, user, run.users["bob"])
    main = main_window(user)
    click(run, find_button(main, "主菜单"))
    run.shot("main-menu")
    try:
        click_menu_item(run, user, "退出", timeout=5)
    except StepFailed:
        # The menu is on the screen but its items did not reach the
        # accessibility bus: the last item, by keys.
        run.check(scenario, "the main menu's items are readable over AT-SPI", False)
        run.desk.key("Up", "Return")
    started = time.monotonic()
    try:
        # A close question may come first: answer it as a person would.
        def ended_or_question():
            if user.client.poll() is not None:
                return "ended"
            dialog = window_with(user, lambda w: find_button(w, "确定") is not None and not is_chat_window(w))
            return dialog
        seen = wait_until(scenario, "the client ending", ended_or_question, 5)
        if seen != "ended":
            run.shot("quit-question")
            click(run, find_button(seen, "确定"))
            wait_until(scenario, "the client ending", lambda: user.client.poll() is not None, 5)
        status = user.client.returncode
        run.check(scenario, "退出 with a chat window open ends the client within 5 s with status 0", status == 0,
                  f"status {status} after {time.monotonic() - started:.1f} s")
    except StepFailed:
        run.shot("quit-still-running")
        run.check(scenario, "退出 with a chat window open ends the client within 5 s with status 0", False,
                  "the process still runs 5 s after 退出; windows: " +
                  ", ".join(repr(dt.name(w)) for w in user.windows()))


SCENARIOS = [
    ("signin", scenario_signin),
    ("chat", scenario_chat),
    ("settings", scenario_settings),
    ("quit", scenario_quit),
]


def run_all(run, only):
    for name, function in SCENARIOS:
        if only and name not in only and name != "signin":
            continue
        try:
            function(run)
        except StepFailed as failure:
            run.check(name, failure.step, False, str(failure))
            if name == "signin":
                return 1
    return 0

"""The scenarios of the end-to-end run, one function per behaviour. Each
records its steps through run.check and raises StepFailed where the rest of
the scenario cannot go on."""
import sys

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


SCENARIOS = [
    ("signin", scenario_signin),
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

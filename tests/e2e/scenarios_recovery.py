"""Scenarios of the end-to-end run in which the clients recover by
themselves: the connection to the IM server cut on the way."""
import subprocess

import desktop as dt
from desktop import StepFailed

import scenarios as sc


def cut_connections(port):
    """Destroys every connection to the IM server's port as a cut on the way
    does (the server keeps running): each client reads an aborted connection.
    The number of connections cut, and what ss said on its error output."""
    out = subprocess.run(["ss", "-K", "-t", "dst", "127.0.0.1", "dport", "=", f":{port}"],
                         capture_output=True, text=True)
    lines = [line for line in out.stdout.splitlines()[1:] if line.strip()]
    return len(lines), out.stderr.strip()


def scenario_connection_cut(run):
    """The connection of every signed-in client to the IM server is cut: each
    shows 网络错误 where its user sees it, and signs in again by itself while
    the box is still open."""
    scenario = "connection cut"
    users = [user for _, user in sorted(run.users.items()) if user.client is not None and user.client.poll() is None]
    for user in users:
        sc.running(user, scenario)
    cut, said = cut_connections(run.server_port)
    if not cut and "not permitted" in said:
        # Destroying sockets takes CAP_NET_ADMIN, which a run outside a
        # namespace of its own may lack.
        print(f"e2e: scenario {scenario} skipped: ss -K is not permitted here ({said})", flush=True)
        return
    if not cut:
        raise StepFailed(scenario, f"no connection to the IM server could be cut (ss -K: {said!r})")
    boxes = {}
    for user in users:
        box = sc.waited(scenario, f"{user.uid}'s 网络错误 box", lambda: sc.message_box(user, "网络错误"),
                        sc.ECHO_TIMEOUT)
        if run.check(scenario, f"{user.uid} is told of the cut connection", box):
            boxes[user.uid] = box
            sc.check_placement(run, user, box, f"{user.uid}'s 网络错误 box", scenario)
    run.shot("connection-cut-boxes")
    # The boxes stay open: the clients come back all the same.
    for user in users:
        back = sc.waited(scenario, f"{user.uid} online again", lambda: "联机" in sc.name_line(user),
                         sc.SIGN_IN_TIMEOUT)
        run.check(scenario, f"{user.uid} is online again with the box still open", back,
                  "" if back else f"name line: {sc.name_line(user)!r}")
    run.shot("connection-cut-back")
    # The room of the group scenario, open in carol's window through the cut:
    # out of the room, it lists no one, neither carol nor those who left
    # with her.
    room = getattr(run, "room", None)
    if room is not None and dt.showing(room.window):
        members = dt.find(room.window, role_name="list")
        rows = [dt.name(n) for n in dt.find_all(members, role_name="list item")] if members else []
        run.check(scenario, "the room open through the cut lists no one", members is not None and not rows,
                  f"rows: {rows!r}" if members is not None else "no member list")
        run.room = None
    # Each user answers the box. The three users share one desktop, so a box
    # can lie partly under another user's main window, which stays on top:
    # it is brought to the front first, as a click on its visible part does.
    for user in users:
        for _ in range(3):
            box = sc.message_box(user, "网络错误")
            if box is None or not dt.showing(box):
                break
            xid = sc.activate(run, user, box)
            if xid:
                sc.waited(scenario, f"{user.uid}'s box in front",
                          lambda: run.desk.xdo("getactivewindow").strip() == xid, 10)
            sc.close_box(run, box)
            sc.waited(scenario, f"{user.uid}'s box closed", lambda: not dt.showing(box), 10)
        box = sc.message_box(user, "网络错误")
        run.check(scenario, f"{user.uid}'s box goes when answered", box is None or not dt.showing(box))

#!/usr/bin/python3
"""Resident memory and window-thread stall of the real client while strangers
send large chats to windows the user has not opened, measured from outside.

    peer_content_memory.py --bin BUILD/bin --case CASE [--users 1000]

Cases:
  pictures-six     six members, one after the other (12 s apart), each send
                   one chat of 100 blank 5000 x 5000 PNGs
  pictures-twelve  twelve members send such a chat at once
  text-one         one member sends one chat of 16 MiB of text
  text-three       three members each send such a chat at once
  rooms-N          one member sends one room message of 16 MiB of text to
                   each of N rooms (3, 6, 12 or 24) at once; the rooms' windows
                   are not shown

Starts the scripted IM server, the background service and the client
(offscreen, or on an X display) as senders_memory.py does, signs in as alice, waits until the
client is idle, then pushes the chats through the server's control socket
as the server relays a member's message; no window is opened, so each waits
in a hidden chat window. Prints the client's VmRSS before, its peak (VmHWM)
and its VmRSS 28 s after it went idle again, and the longest time the
client's window thread ran without a break (sampled from its schedstat
every 5 ms: a window thread that runs all the time does not answer).
"""
import argparse
import base64
import os
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from senders_memory import (ACCOUNT, Control, member, memory_kib, run_in_work_folder, start_client,  # noqa: E402
                            start_server, wait_idle)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def blank_png(side, packed_rows, mark):
    # Grey 8-bit; a tEXt chunk tells the pictures apart (no compressed text).
    header = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"tEXt", b"mark\x00" + str(mark).encode())
            + chunk(b"IDAT", packed_rows) + chunk(b"IEND", b""))


def rich_stanza(sender, objects):
    return (f'<message from="{sender}" to="{ACCOUNT}" type="chat"><body color="0" height="-12" width="0" '
            'escp="0" ort="0" weight="400" charset="134" facename="微软雅黑" italic="false" '
            'strikeout="false" underline="false"><![CDATA[<OvikRichEditFormat>'
            f'{objects}</OvikRichEditFormat>]]></body></message>')


def picture_stanza(sender, count, packed_rows, first_mark):
    objects = '<Object type="0">pictures</Object>'
    for i in range(count):
        data = base64.b64encode(blank_png(5000, packed_rows, first_mark + i)).decode()
        objects += f'<Object type="2" Data="{data}"/>'
    return rich_stanza(sender, objects)


def long_text():
    sentence = "Please bring the Q3 report and the budget sheet. "
    room = (16 << 20) - 4096
    return sentence * (room // len(sentence))


def text_stanza(sender):
    return rich_stanza(sender, f'<Object type="0">{long_text()}THE-END</Object>')


def room_stanza(sender, room, text):
    # A room message as the server relays it: from, the room, its time.
    return (f'<cmessage from="{sender}" to="{room}" type="muc" time="{int(time.time())}"><body color="0" '
            'height="-12" width="0" escp="0" ort="0" weight="400" charset="134" facename="微软雅黑" '
            'italic="false" strikeout="false" underline="false"><![CDATA[<OvikRichEditFormat>'
            f'<Object type="0">{text}THE-END</Object></OvikRichEditFormat>]]></body></cmessage>')


class StallWatch:
    """Samples the run time of the process's main thread every 5 ms and
    keeps the longest stretch in which it ran at least 90 % of the time."""

    def __init__(self, pid):
        self.path = f"/proc/{pid}/task/{pid}/schedstat"
        self.longest = 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def ran(self):
        with open(self.path) as f:
            return int(f.read().split()[0]) / 1e9

    def run(self):
        last_time, last_ran = time.monotonic(), self.ran()
        busy_since = None
        while not self.stop.is_set():
            time.sleep(0.005)
            now, ran = time.monotonic(), self.ran()
            if now > last_time and (ran - last_ran) / (now - last_time) >= 0.9:
                busy_since = busy_since if busy_since is not None else last_time
                self.longest = max(self.longest, now - busy_since)
            else:
                busy_since = None
            last_time, last_ran = now, ran

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.longest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the release tree's bin folder")
    parser.add_argument("--sample", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                         "../../tests/support/sample"))
    parser.add_argument("--case", required=True,
                        choices=["pictures-six", "pictures-twelve", "text-one", "text-three",
                                 "rooms-3", "rooms-6", "rooms-12", "rooms-24"])
    parser.add_argument("--users", type=int, default=1000)
    parser.add_argument("--xcb", action="store_true",
                        help="run the client on the X display in DISPLAY (an Xvfb), not offscreen: the heap is "
                             "given back only after the display reports the user idle")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    def measure(work, processes):
        binary = os.path.abspath(args.bin)
        _, port, control_path = start_server(processes.start, work, binary, args.sample, args.users)
        _, client = start_client(processes.start, work, binary, port,
                                 {"QT_QPA_PLATFORM": "xcb" if args.xcb else "offscreen"})

        if args.case.startswith("pictures"):
            rows = zlib.compress(b"\x00" * (5000 * 5001), 9)
            count = 6 if args.case == "pictures-six" else 12
            batches = [[picture_stanza(member(i + 1), 100, rows, 1000 * i)] for i in range(count)]
            if args.case == "pictures-twelve":
                batches = [[s for batch in batches for s in batch]]
            gap = 12
        elif args.case.startswith("rooms"):
            text = long_text()
            count = int(args.case.split("-")[1])
            batches = [[room_stanza(member(1), 8001 + i, text) for i in range(count)]]
            gap = 0
        else:
            count = 1 if args.case == "text-one" else 3
            batches = [[text_stanza(member(i + 1)) for i in range(count)]]
            gap = 0
        before, before_peak = memory_kib(client.pid)
        control = Control(control_path)
        watch = StallWatch(client.pid)
        for n, batch in enumerate(batches):
            if n:
                time.sleep(gap)
            control.push_all(ACCOUNT, batch, batch=len(batch))
        wait_idle(client.pid)
        stall = watch.finish()
        time.sleep(28)
        kept, peak = memory_kib(client.pid)
        print(f"{args.case}: VmRSS {before / 1024:.0f} MB before (peak {before_peak / 1024:.0f} MB), peak {peak / 1024:.0f} MB, "
              f"{kept / 1024:.0f} MB 28 s after the client went idle; the window thread ran without a break "
              f"for {stall:.2f} s at most", flush=True)
        if client.poll() is not None:
            print(f"the client ended with {client.returncode}", file=sys.stderr)
            return 1
        return 0

    return run_in_work_folder("peer_content_memory", "ovik-peer-content-", args.keep, measure)


if __name__ == "__main__":
    sys.exit(main())

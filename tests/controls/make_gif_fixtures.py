#!/usr/bin/env python3
"""Writes the GIF fixtures of the animated picture tests into tests/controls/gif
and, as seeds, into the corpus of fuzz/gif_splitter. Run from anywhere:
    python3 tests/controls/make_gif_fixtures.py
The image data is coded with a clear code after every two pixels, so every
code stays three bits wide and no LZW table is needed to write it."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT = [os.path.join(HERE, "gif"), os.path.join(ROOT, "fuzz", "gif_splitter", "corpus")]

# Colour table of four entries: white, red, green, blue.
PALETTE = bytes([255, 255, 255, 255, 0, 0, 0, 160, 0, 0, 0, 255])
WHITE, RED, GREEN, BLUE = 0, 1, 2, 3


def image_data(pixels, min_code=2):
    clear, end, size = 1 << min_code, (1 << min_code) + 1, min_code + 1
    codes = []
    for i in range(0, len(pixels), 2):
        codes.append(clear)
        codes.extend(pixels[i:i + 2])
    codes.append(end)
    bits = nbits = 0
    packed = bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            packed.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        packed.append(bits & 0xFF)
    out = bytearray([min_code])
    for i in range(0, len(packed), 255):
        chunk = packed[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\0")


def header(width, height, palette=PALETTE, background=0):
    entries = len(palette) // 3
    bits = entries.bit_length() - 2     # 4 entries -> 1, 2 entries -> 0
    return b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | bits, background, 0) + palette


def gce(delay, disposal=0):
    return bytes([0x21, 0xF9, 4, disposal << 2]) + struct.pack("<H", delay) + b"\0\0"


def frame(left, top, width, height, colour, data=None):
    body = data if data is not None else image_data([colour] * (width * height))
    return b"\x2C" + struct.pack("<HHHHB", left, top, width, height, 0) + body


def gif(width, height, *blocks, **kw):
    return header(width, height, **kw) + b"".join(blocks) + b"\x3B"


# A frame whose data makes no picture: a code-size byte out of range and no codes.
BROKEN = bytes([0x0F, 1, 0xFF, 0])

FIXTURES = {
    "pic_one.gif": gif(8, 8, gce(10), frame(0, 0, 8, 8, RED)),
    "pic_three.gif": gif(16, 16, gce(10), frame(0, 0, 16, 16, RED), gce(20), frame(0, 0, 16, 16, GREEN),
                         gce(30), frame(0, 0, 16, 16, BLUE)),
    "pic_delays.gif": gif(4, 4, *[b for d in range(6) for b in (gce(d), frame(0, 0, 4, 4, 1 + d % 3))]),
    "pic_no_gce.gif": gif(4, 4, frame(0, 0, 4, 4, RED), frame(0, 0, 4, 4, GREEN)),
    # Blue ground; a red square that is cleared (2); a green corner whose
    # ground comes back (3); a last frame that changes nothing.
    "pic_dispose.gif": gif(20, 20, gce(10, 1), frame(0, 0, 20, 20, BLUE), gce(10, 2), frame(5, 5, 10, 10, RED),
                           gce(10, 3), frame(0, 0, 4, 4, GREEN), gce(10, 1), frame(19, 19, 1, 1, BLUE)),
    "pic_bad_frame.gif": gif(6, 6, gce(10), frame(0, 0, 6, 6, RED), gce(10), frame(0, 0, 6, 6, 0, BROKEN),
                             gce(10), frame(0, 0, 6, 6, BLUE)),
    "pic_one_good.gif": gif(6, 6, gce(10), frame(0, 0, 6, 6, 0, BROKEN), gce(10), frame(0, 0, 6, 6, GREEN)),
    # Two colours in the table, background index far past them.
    "pic_bg_index.gif": gif(4, 4, gce(10), frame(0, 0, 4, 4, 1), gce(10), frame(0, 0, 4, 4, 0),
                            palette=bytes([0, 0, 0, 255, 0, 0]), background=200),
    "pic_huge.gif": gif(16000, 16000, gce(10), frame(0, 0, 2, 2, RED), gce(10), frame(2, 2, 2, 2, GREEN)),
}
FIXTURES["pic_truncated.gif"] = FIXTURES["pic_three.gif"][:60]

if __name__ == "__main__":
    for folder in OUT:
        os.makedirs(folder, exist_ok=True)
        for name, data in FIXTURES.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

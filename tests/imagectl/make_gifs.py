#!/usr/bin/env python3
"""Writes the GIF fixtures of the animated-image control's tests.

The encoder is deliberately plain: every pixel is one literal LZW code and a
clear code follows before the code width would grow, which every decoder
reads. That keeps each block's bytes predictable for the splitter's tests.
"""
import os
import struct
import sys


def lzw_literal(pixels, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    width = min_code_size + 1
    out = bytearray()
    acc = 0
    nbits = 0

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    run = (1 << min_code_size) - 2
    emit(clear)
    for i, p in enumerate(pixels):
        if i and i % run == 0:
            emit(clear)
        emit(p)
    emit(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def table_bits(count):
    n = 0
    while (1 << (n + 1)) < count:
        n += 1
    return n


def colour_table(colours):
    n = table_bits(len(colours))
    size = 1 << (n + 1)
    padded = list(colours) + [(0, 0, 0)] * (size - len(colours))
    return n, b"".join(bytes(c) for c in padded)


def gce(disposal=0, delay=0, transparent=None):
    packed = (disposal & 7) << 2
    if transparent is not None:
        packed |= 1
    return b"\x21\xF9\x04" + bytes([packed]) + struct.pack("<H", delay) + bytes([transparent or 0]) + b"\x00"


def comment(text):
    return b"\x21\xFE" + sub_blocks(text.encode())


def application():
    return b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"


def image(left, top, w, h, pixels, lct=None):
    packed = 0
    table = b""
    palette_size = 4
    if lct:
        n, table = colour_table(lct)
        packed = 0x80 | n
        palette_size = len(table) // 3
    min_code = max(2, table_bits(palette_size) + 1)
    return (b"\x2C" + struct.pack("<HHHH", left, top, w, h) + bytes([packed]) + table
            + bytes([min_code]) + sub_blocks(lzw_literal(pixels, min_code)))


def gif(w, h, blocks, gct=None):
    packed = 0
    table = b""
    if gct:
        n, table = colour_table(gct)
        packed = 0x80 | 0x70 | n
    return b"GIF89a" + struct.pack("<HH", w, h) + bytes([packed, 0, 0]) + table + b"".join(blocks) + b"\x3B"


RED, GREEN, BLUE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0)
PALETTE = [RED, GREEN, BLUE, BLACK]


def fill(w, h, index):
    return [index] * (w * h)


def far_apart(w, h):
    return gif(w, h, [gce(1, 10), image(0, 0, 4, 4, fill(4, 4, 0)),
                      gce(3, 10), image(w - 4, h - 4, 4, 4, fill(4, 4, 1)),
                      gce(2, 10), image(w // 2, h // 2, 4, 4, fill(4, 4, 2)),
                      gce(1, 10), image(w - 4, 0, 4, 4, fill(4, 4, 0))], PALETTE)


def fixtures():
    return {
        "one.gif": gif(4, 4, [image(0, 0, 4, 4, fill(4, 4, 0))], PALETTE),
        "three.gif": gif(8, 8, [application(),
                                gce(1, 50), image(0, 0, 8, 8, fill(8, 8, 0)),
                                gce(1, 0), image(0, 0, 8, 8, fill(8, 8, 1)),
                                gce(1, 200), image(0, 0, 8, 8, fill(8, 8, 2))], PALETTE),
        "offset.gif": gif(32, 32, [gce(1, 10), image(0, 0, 32, 32, fill(32, 32, 2)),
                                   gce(2, 10), image(10, 20, 4, 4, fill(4, 4, 0))], PALETTE),
        "local_tables.gif": gif(4, 4, [gce(0, 10), image(0, 0, 4, 4, fill(4, 4, 1), [BLACK, GREEN]),
                                       gce(0, 10), image(0, 0, 4, 4, fill(4, 4, 1), [BLACK, BLUE])]),
        "transparent.gif": gif(4, 4, [gce(1, 10), image(0, 0, 4, 4, fill(4, 4, 0)),
                                      gce(1, 10, transparent=3),
                                      image(0, 0, 4, 4, [1, 3, 3, 3] * 4)], PALETTE),
        "dispose3.gif": gif(16, 16, [gce(1, 10), image(0, 0, 16, 16, fill(16, 16, 2)),
                                     gce(3, 10), image(4, 4, 4, 4, fill(4, 4, 0)),
                                     gce(1, 10), image(0, 0, 2, 2, fill(2, 2, 1))], PALETTE),
        # The middle frame claims 65535 x 65535 on a 4 x 4 screen, with disposal 3.
        "huge_frame.gif": gif(4, 4, [gce(1, 10), image(0, 0, 4, 4, fill(4, 4, 2)),
                                     gce(3, 10), image(0, 0, 65535, 65535, fill(1, 1, 0)),
                                     gce(3, 10), image(2, 2, 4, 4, fill(4, 4, 1)),
                                     gce(1, 10), image(0, 0, 1, 1, fill(1, 1, 0))], PALETTE),
        # The second frame, 8 x 8 with all its pixels, is larger than the
        # 4 x 4 screen and starts at its middle.
        "oversized_frame.gif": gif(4, 4, [gce(1, 10), image(0, 0, 4, 4, fill(4, 4, 2)),
                                          gce(1, 10), image(2, 2, 8, 8, fill(8, 8, 1))], PALETTE),
        # Two small frames on a 16000 x 12000 screen.
        "small_frames_huge_screen.gif": gif(16000, 12000, [gce(1, 10), image(100, 200, 4, 4, fill(4, 4, 0)),
                                                           gce(1, 10), image(102, 202, 4, 3, fill(4, 3, 1))],
                                            PALETTE),
        # Four small frames at the corners and the middle of a huge screen,
        # whose bounding rectangle is over the decode budget, and the same on
        # the largest screen whose rectangle is within it.
        "far_apart_frames.gif": far_apart(16000, 12000),
        "far_apart_frames_in_budget.gif": far_apart(8000, 8000),
        "small_still_huge_screen.gif": gif(16000, 12000, [image(10, 10, 2, 2, fill(2, 2, 2))], PALETTE),
        # The first frame claims 64 x 64 pixels but holds sixteen.
        "short_data.gif": gif(64, 64, [gce(1, 10), image(0, 0, 64, 64, fill(4, 4, 0)),
                                       gce(1, 10), image(0, 0, 2, 2, fill(2, 2, 1))], PALETTE),
        "no_gce.gif": gif(4, 4, [image(0, 0, 4, 4, fill(4, 4, 0)), image(0, 0, 4, 4, fill(4, 4, 1))], PALETTE),
        "comments.gif": gif(4, 4, [comment("before"), gce(0, 10), comment("inside"),
                                   image(0, 0, 4, 4, fill(4, 4, 0)),
                                   gce(0, 10), image(0, 0, 4, 4, fill(4, 4, 1))], PALETTE),
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, data in fixtures().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        if name == "three.gif":
            with open(os.path.join(out, "truncated.gif"), "wb") as f:
                f.write(data[: len(data) * 2 // 3])


if __name__ == "__main__":
    main()

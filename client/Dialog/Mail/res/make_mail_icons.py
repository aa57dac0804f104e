#!/usr/bin/python3
"""Draws the mail composer's icons into the program's picture folder.

    make_mail_icons.py RESOURCE_FOLDER

1211.png: the send button's envelope, 32 x 32.
1213.png: the exit button's cross, 16 x 16.
1214.png: the options button's three dots, 16 x 16.
1217.png: an attachment row's file page, 16 x 16.
Drawn here from simple shapes with the skin script's canvas; what lies
outside the shapes is transparent.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "UI", "skin"))
from make_skin import Canvas, rgb, write_pictures  # noqa: E402

INK, WHITE = rgb(0x3B6592), rgb(0xFFFFFF)


def line(canvas, x0, y0, x1, y1, colour, width=1.5):
    """A straight stroke of about `width` pixels, drawn as overlapping dots."""
    steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 4) + 1
    for k in range(steps + 1):
        t = k / steps
        canvas.circle(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, colour)


def envelope():
    canvas = Canvas(32, 32)
    canvas.rect(3, 8, 29, 26, INK)
    canvas.rect(4, 9, 28, 25, WHITE)
    line(canvas, 4, 9, 16, 18, INK)
    line(canvas, 28, 9, 16, 18, INK)
    return canvas


def tile(colour):
    canvas = Canvas(16, 16)
    canvas.rect(2, 1, 14, 15, colour)
    canvas.rect(1, 2, 15, 14, colour)
    return canvas


def exit_cross():
    canvas = tile(rgb(0x995544))
    line(canvas, 5, 5, 11, 11, WHITE, 2)
    line(canvas, 11, 5, 5, 11, WHITE, 2)
    return canvas


def option_dots():
    canvas = tile(INK)
    for x in (4.5, 8, 11.5):
        canvas.circle(x, 8.5, 1.3, WHITE)
    return canvas


def file_page():
    canvas = Canvas(16, 16)
    canvas.rect(3, 1, 13, 15, rgb(0x7A7A7A))
    canvas.rect(4, 2, 12, 14, WHITE)
    for y in range(1, 4):                          # the folded corner cut away...
        canvas.rows[y][4 * 10:4 * 13] = bytes(12)
    canvas.rect(10, 2, 11, 5, rgb(0x7A7A7A))      # ...and its fold
    canvas.rect(10, 4, 13, 5, rgb(0x7A7A7A))
    for y in (6, 8, 10, 12):
        canvas.rect(5, y, 11, y + 1, rgb(0xB0B8C8))
    return canvas


if __name__ == "__main__":
    write_pictures(__doc__, (("1211.png", envelope), ("1213.png", exit_cross), ("1214.png", option_dots),
                             ("1217.png", file_page)))

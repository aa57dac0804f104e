#!/usr/bin/python3
"""Draws the sound page's row symbols into the program's picture folder.

    make_sound_marks.py RESOURCE_FOLDER

151.png: the play symbol, 7 x 12, a right-pointing triangle.
152.png: the state "on", 12 x 12, a tick in a box.
153.png: the state "off", 12 x 12, a cross in a box.
Drawn here from simple shapes with the skin script's canvas.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "UI", "skin"))
from make_skin import Canvas, rgb, write_pictures  # noqa: E402

PLAY, FRAME, ON, OFF, WHITE = rgb(0x287828), rgb(0x5A5A5A), rgb(0x008C00), rgb(0xC80000), rgb(0xFFFFFF)


def play():
    canvas = Canvas(7, 12)
    for y in range(12):
        half = 6 - abs(y - 5.5)          # widest in the middle rows
        canvas.rect(0, y, max(1, int(half * 7 / 6 + 0.5)), y + 1, PLAY)
    return canvas


def box():
    canvas = Canvas(12, 12, WHITE)
    canvas.rect(0, 0, 12, 1, FRAME)
    canvas.rect(0, 11, 12, 12, FRAME)
    canvas.rect(0, 0, 1, 12, FRAME)
    canvas.rect(11, 0, 12, 12, FRAME)
    return canvas


def stroke(canvas, points, colour):
    """A line through the points, two pixels wide."""
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        steps = max(abs(x1 - x0), abs(y1 - y0)) * 4
        for k in range(steps + 1):
            x, y = x0 + (x1 - x0) * k / steps, y0 + (y1 - y0) * k / steps
            canvas.rect(int(x), int(y), int(x) + 2, int(y) + 2, colour)


def tick():
    canvas = box()
    stroke(canvas, [(2, 5), (4, 7), (8, 2)], ON)
    return canvas


def cross():
    canvas = box()
    stroke(canvas, [(2, 2), (8, 8)], OFF)
    stroke(canvas, [(8, 2), (2, 8)], OFF)
    return canvas


if __name__ == "__main__":
    write_pictures(__doc__, (("151.png", play), ("152.png", tick), ("153.png", cross)))

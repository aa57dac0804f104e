#!/usr/bin/python3
"""Draws the user-search results' status marks into the program's picture folder.

    make_status_marks.py RESOURCE_FOLDER

133.png: a green ball, 16 x 16, for a user who is online.
141.png: a grey ball, 16 x 16, for one who is offline.
Drawn here from simple shapes with the skin script's canvas; the corners are
transparent.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "UI", "skin"))
from make_skin import Canvas, rgb, write_pictures  # noqa: E402


def mark(edge, body, light):
    canvas = Canvas(16, 16)
    canvas.circle(8, 8, 5.5, rgb(edge))
    canvas.circle(8, 8, 4.5, rgb(body))
    canvas.circle(6.8, 6.8, 2, rgb(light, 170))    # the shine, up and to the left
    return canvas


if __name__ == "__main__":
    write_pictures(__doc__, (("133.png", lambda: mark(0x287828, 0x5AC850, 0xB4F0AA)),
                             ("141.png", lambda: mark(0x787878, 0xBEBEBE, 0xF0F0F0))))

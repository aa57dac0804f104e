#!/usr/bin/python3
"""Draws the SMS result window's row pictures into the program's picture folder.

    make_sms_balls.py RESOURCE_FOLDER

146.png: a green ball, 16 x 16, for a receiver the message was queued for.
147.png: a red ball, 16 x 16, for one it was not.
Drawn here from simple shapes with the skin script's canvas; the corners are
transparent.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "UI", "skin"))
from make_skin import Canvas, rgb, write_pictures  # noqa: E402


def ball(edge, body, light):
    canvas = Canvas(16, 16)
    canvas.circle(8, 8, 7, rgb(edge))
    canvas.circle(8, 8, 6, rgb(body))
    canvas.circle(6.5, 6.5, 3.5, rgb(light, 170))   # the shine, up and to the left
    canvas.circle(6, 6, 1.5, rgb(0xFFFFFF, 200))
    return canvas


if __name__ == "__main__":
    write_pictures(__doc__, (("146.png", lambda: ball(0x1E6E2C, 0x28AA3C, 0x8EE09A)),
                             ("147.png", lambda: ball(0x8A1A1A, 0xD22828, 0xF08A8A))))

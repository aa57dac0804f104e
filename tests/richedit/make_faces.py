#!/usr/bin/env python3
"""Writes the animated GIF fixtures of the rich edit's tests: a face that
blinks, and two pictures of different heights for one line."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "imagectl"))
from make_gifs import application, gce, gif, image  # noqa: E402

WHITE, YELLOW, BROWN, RED = (255, 255, 255), (250, 204, 40), (90, 50, 20), (220, 40, 40)
PALETTE = [WHITE, YELLOW, BROWN, RED]


def face(size, eyes_open):
    pixels = []
    c = (size - 1) / 2
    r = size / 2 - 1
    for y in range(size):
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            index = 0
            if d <= r:
                index = 2 if d > r - 1.5 else 1
                eye_y = int(size * 0.38)
                for ex in (int(size * 0.33), int(size * 0.66)):
                    if eyes_open and abs(x - ex) <= 1 and abs(y - eye_y) <= 2:
                        index = 2
                    if not eyes_open and abs(x - ex) <= 2 and y == eye_y:
                        index = 2
                if y == int(size * 0.7) and abs(x - c) <= size * 0.22:
                    index = 3
                if y == int(size * 0.7) - 1 and size * 0.18 <= abs(x - c) <= size * 0.26:
                    index = 3
            pixels.append(index)
    return pixels


def block(w, h, index, border):
    return [border if x in (0, w - 1) or y in (0, h - 1) else index for y in range(h) for x in range(w)]


def animated(w, h, frames):
    blocks = [application()]
    for pixels in frames:
        blocks += [gce(1, 30), image(0, 0, w, h, pixels)]
    return gif(w, h, blocks, PALETTE)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "face.gif": animated(24, 24, [face(24, True), face(24, False)]),
        # System face 9000 as the readers look it up in the face folder.
        "0.gif": animated(24, 24, [face(24, True), face(24, False)]),
        "tall.gif": animated(20, 40, [block(20, 40, 3, 2), block(20, 40, 1, 2)]),
        "short.gif": animated(20, 20, [block(20, 20, 1, 2), block(20, 20, 3, 2)]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Draws the contact pictures the client ships.

    make_pictures.py OUTPUT_CPP RESOURCE_FOLDER

OUTPUT_CPP: a C++ source defining BuiltInHeadPicture(index), the eleven
built-in pictures of the own picture chooser compiled in as PNG bytes.
RESOURCE_FOLDER: the program's contact pictures 135.png (male), 136.png
(female) and 140.png (offline). Everything is drawn here from simple shapes
with the skin script's canvas.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "UI", "skin"))
from make_skin import BLUE, GREY, PINK, Canvas, person, rgb, write_whole  # noqa: E402

SIDE = 120
WHITE, BLACK = rgb(0xFFFFFF), rgb(0x333333)


def sky(top, bottom):
    canvas = Canvas(SIDE, SIDE)
    canvas.vertical_gradient(rgb(top), rgb(bottom))
    return canvas


def face(canvas, cx, cy, r, skin=0xF6D2B0):
    canvas.circle(cx, cy, r, rgb(skin))
    canvas.circle(cx - r * 0.35, cy - r * 0.1, r * 0.1, BLACK)
    canvas.circle(cx + r * 0.35, cy - r * 0.1, r * 0.1, BLACK)
    canvas.ellipse(cx, cy + r * 0.42, r * 0.28, r * 0.1, rgb(0xD0605A))


def student():
    c = sky(0xBFE3FF, 0xEAF6FF)
    c.ellipse(60, 122, 44, 34, rgb(0x2F6FB2))
    face(c, 60, 62, 28)
    c.rect(30, 30, 90, 40, rgb(0x20303F))          # cap
    c.rect(52, 22, 68, 32, rgb(0x20303F))
    c.rect(86, 36, 89, 52, rgb(0xF2B418))           # tassel
    return c


def little_girl():
    c = sky(0xFFE1EC, 0xFFF6F9)
    c.ellipse(60, 124, 40, 34, rgb(0xE0719A))
    c.circle(60, 58, 34, rgb(0x5A3A22))              # hair
    face(c, 60, 64, 26)
    c.circle(30, 40, 10, rgb(0xE0719A))              # bows
    c.circle(90, 40, 10, rgb(0xE0719A))
    return c


def doodle():
    c = Canvas(SIDE, SIDE, rgb(0xFFFDF2))
    colours = [0x3D7CC9, 0xD9342B, 0x3CB043, 0xF2B418]
    for k, colour in enumerate(colours):
        for t in range(0, 360, 2):
            a = math.radians(t)
            r = 18 + 10 * k + 6 * math.sin(a * (3 + k))
            c.circle(60 + r * math.cos(a), 60 + r * math.sin(a), 2.2, rgb(colour))
    return c


def strange_flower():
    c = sky(0xDFF5E1, 0xF7FFF7)
    c.rect(58, 64, 62, 118, rgb(0x3CB043))
    c.ellipse(44, 96, 14, 6, rgb(0x3CB043))
    for k in range(7):
        a = math.radians(k * 360 / 7)
        c.ellipse(60 + 22 * math.cos(a), 46 + 22 * math.sin(a), 13, 13, rgb(0x9B59D0 if k % 2 else 0xE0719A))
    c.circle(60, 46, 12, rgb(0xF2B418))
    return c


def classic_doll():
    c = sky(0xFFF0D6, 0xFFFAF0)
    c.ellipse(60, 120, 46, 40, rgb(0xD9342B))
    c.rect(20, 30, 100, 70, rgb(0x2A2A2A))           # straight fringe hair
    c.circle(60, 40, 40, rgb(0x2A2A2A))
    face(c, 60, 64, 26, 0xFBE3D0)
    c.circle(44, 72, 5, rgb(0xF4A3A8))
    c.circle(76, 72, 5, rgb(0xF4A3A8))
    return c


def old_town():
    c = sky(0xA9D3F0, 0xE6F3FB)
    c.rect(0, 86, SIDE, SIDE, rgb(0x6FA8C8))         # water
    for x, h, roof in ((8, 40, 0x4A4A4A), (44, 52, 0x3A3A3A), (80, 36, 0x4A4A4A)):
        c.rect(x, 86 - h, x + 32, 86, WHITE)
        for y in range(12):
            c.rect(x - 4 + y // 2, 86 - h - 12 + y, x + 36 - y // 2, 86 - h - 11 + y, rgb(roof))
        c.rect(x + 12, 70, x + 20, 86, rgb(0x8A5A3A))
    return c


def pilgrimage():
    c = sky(0xF9D9A6, 0xFFF3DC)
    for y in range(40, SIDE):
        half = (y - 40) * 0.9
        c.rect(int(60 - half), y, int(60 + half), y + 1, rgb(0x8C7B6B))
    for y in range(40, 58):
        half = (y - 40) * 0.9
        c.rect(int(60 - half), y, int(60 + half), y + 1, WHITE)
    c.circle(92, 24, 10, rgb(0xF2B418))
    c.rect(58, 100, 62, 118, BLACK)                   # a walker
    c.circle(60, 96, 4, BLACK)
    return c


def childhood():
    c = sky(0x9FD4FF, 0xE8F6FF)
    c.rect(0, 100, SIDE, SIDE, rgb(0x6CC46F))
    for y in range(0, 36):                           # kite
        half = 18 - abs(18 - y)
        c.rect(70 - half, 14 + y, 70 + half, 15 + y, rgb(0xD9342B if y < 18 else 0xF2B418))
    for k in range(30):
        c.circle(70 - k * 1.2, 50 + k * 1.7, 0.9, BLACK)
    return c


def dusk():
    c = sky(0xF28C38, 0xFFD58A)
    c.circle(60, 80, 26, rgb(0xFFF1B0))
    c.rect(0, 80, SIDE, SIDE, rgb(0x5B3A6E))
    for y in range(84, SIDE, 6):
        c.rect(40, y, 80, y + 2, rgb(0xF2B418, 120))
    return c


def good_life():
    c = sky(0xFFF4E6, 0xFFFFFF)
    c.circle(44, 52, 20, rgb(0xD9342B))              # a heart
    c.circle(76, 52, 20, rgb(0xD9342B))
    for y in range(56, 100):
        half = (100 - y) * 0.95
        c.rect(int(60 - half), y, int(60 + half), y + 1, rgb(0xD9342B))
    c.circle(50, 46, 5, rgb(0xFFFFFF, 160))
    return c


def fish():
    c = sky(0x7CC6E8, 0xCDEFFB)
    c.ellipse(54, 60, 34, 20, rgb(0xF28C38))
    for y in range(40, 81):
        half = 20 - abs(60 - y) // 2
        c.rect(88, y, 88 + max(0, 20 - abs(60 - y)), y + 1, rgb(0xF28C38))
    c.circle(36, 56, 5, WHITE)
    c.circle(36, 56, 2.5, BLACK)
    for k, (x, y) in enumerate(((20, 24), (30, 14), (44, 8))):
        c.circle(x, y, 3 + k, rgb(0xFFFFFF, 170))
    return c


# In the chooser's order: 学娃, 小女孩, 涂鸦, 奇异花, 经典娃娃, 古镇, 朝圣, 童年,
# 黄昏, 美好生活, 鱼.
PICTURES = [student, little_girl, doodle, strange_flower, classic_doll, old_town, pilgrimage, childhood, dusk,
            good_life, fish]


def write_source(path):
    lines = ["// Made by client/cards/res/make_pictures.py; do not edit.",
             '#include "cards/head_pictures.h"', "", "namespace {", ""]
    for i, draw in enumerate(PICTURES):
        data = draw().png()
        lines.append("const unsigned char kPicture%d[] = {" % i)
        for start in range(0, len(data), 24):
            lines.append("    " + ", ".join(str(b) for b in data[start:start + 24]) + ",")
        lines.append("};")
    lines += ["", "struct Picture {", "    const unsigned char* data;", "    unsigned size;", "};",
              "const Picture kPictures[] = {"]
    lines += ["    {kPicture%d, sizeof kPicture%d}," % (i, i) for i in range(len(PICTURES))]
    lines += ["};", "static_assert(sizeof kPictures / sizeof kPictures[0] == kBuiltInPictureCount);", "",
              "} // namespace", "",
              "QImage BuiltInHeadPicture(int index)", "{",
              "    if (index < 0 || index >= kBuiltInPictureCount)", "        return {};",
              "    return QImage::fromData(kPictures[index].data, static_cast<int>(kPictures[index].size), \"PNG\");",
              "}", ""]
    write_whole(path, "\n".join(lines).encode())


def write_resources(folder):
    os.makedirs(folder, exist_ok=True)
    light = rgb(0xE9F1FA)
    for name, canvas in (("135.png", person(96, BLUE, light)), ("136.png", person(96, PINK, rgb(0xFBEFF4))),
                         ("140.png", person(96, GREY, rgb(0xEFEFEF), faded=True))):
        write_whole(os.path.join(folder, name), canvas.png())


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write_source(sys.argv[1])
    write_resources(sys.argv[2])


if __name__ == "__main__":
    main()

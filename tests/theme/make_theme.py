#!/usr/bin/python3
"""Writes the small theme package the theme tests draw from.

Every image is made here from arithmetic, so the package never has to be
checked in. Bitmaps carry position-dependent colours, so a test can tell from
a drawn pixel which source pixel was copied there; a few regions hold fixed
colours the tests name (see COLOURS below).

usage: make_theme.py <output folder>
writes <folder>/theme.zip and <folder>/images/<entry> for each entry.
"""
import os
import struct
import sys
import zipfile
import zlib

BASE = (0x08, 0x86, 0xC3)  # the colour the package's images are drawn in


def bmp(width, height, pixel, bits=24, top_down=False):
    """An uncompressed BMP; pixel(x, y) -> (r, g, b)."""
    palette = b""
    colours = []
    if bits == 8:
        for y in range(height):
            for x in range(width):
                c = pixel(x, y)
                if c not in colours:
                    colours.append(c)
        assert len(colours) <= 256
        palette = b"".join(struct.pack("<BBBB", c[2], c[1], c[0], 0) for c in colours)
    stride = ((width * bits + 31) // 32) * 4
    rows = []
    for row in range(height):
        y = row if top_down else height - 1 - row
        line = bytearray()
        for x in range(width):
            c = pixel(x, y)
            if bits == 8:
                line.append(colours.index(c))
            elif bits == 24:
                line += bytes((c[2], c[1], c[0]))
            else:
                line += bytes((c[2], c[1], c[0], 0))
        line += b"\0" * (stride - len(line))
        rows.append(bytes(line))
    offset = 14 + 40 + len(palette)
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0, len(data),
                       2835, 2835, len(colours) if bits == 8 else 0, 0)
    return header + info + palette + data


def png(width, height, pixel):
    """An RGBA PNG; pixel(x, y) -> (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(pixel(x, y))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def pattern(x, y):
    """Base-coloured, but every position differs."""
    return ((BASE[0] + x * 3 + y) & 0xFF, (BASE[1] + x + y * 5) & 0xFF, (BASE[2] + x * 7 + y * 2) & 0xFF)


def solid(colour):
    return lambda x, y: colour


def cells(width, colours):
    """Side-by-side cells of one colour each (sprites with states)."""
    return lambda x, y: colours[min(x // width, len(colours) - 1)]


def login(x, y):
    # The coloured area's colour is sampled at (20, 160).
    if x == 20 and y == 160:
        return (0x20, 0x60, 0xA0)
    return pattern(x, y)


def tip_state(x, y):
    if x == 10 and y == 89:
        return (0x30, 0x70, 0xB0)
    return pattern(x, y)


def chat(x, y):
    if x == 10 and y == 87:
        return (0x11, 0x22, 0x33)
    if x == 372 and y == 86:
        return (0x44, 0x55, 0x66)
    if x == 373 and y == 86:
        return (0xDD, 0xEE, 0xF0)   # the side area
    if x == 372 and y == 117:
        return (0x40, 0x40, 0x40)   # the separator pen
    return pattern(x, y)


SWATCHES = [(10, 10, 40, 40, 0x0886C3), (40, 10, 70, 40, 0x804040), (70, 10, 100, 40, 0xBC1212),
            (100, 10, 130, 40, 0x88D000), (10, 40, 40, 70, 0xFF9627), (40, 40, 70, 70, 0x955DFC),
            (70, 40, 100, 70, 0xCCCCCC), (100, 40, 130, 70, 0xFF4637), (10, 70, 40, 100, 0x0F78B5),
            (40, 70, 70, 100, 0xD98152), (70, 70, 100, 100, 0x893576), (100, 70, 130, 100, 0xFF9EB5),
            (10, 105, 130, 123, 0x808080)]


def picker(x, y):
    for left, top, right, bottom, colour in SWATCHES:
        if left <= x < right and top <= y < bottom:
            return ((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF)
    return (0xF0, 0xF0, 0xF0)


def icon(colour, size):
    def pixel(x, y):
        edge = x == 0 or y == 0 or x == size - 1 or y == size - 1
        return (0, 0, 0, 255) if edge else colour + (255,)
    return pixel


def entries():
    out = {}
    out["LoginPanel.bmp"] = bmp(260, 192, login)
    out["MainPanel.bmp"] = bmp(260, 110, pattern)
    out["ChatPanel.bmp"] = bmp(530, 133, chat)
    out["TipPanel.bmp"] = bmp(200, 100, pattern)
    out["DialogFrame.bmp"] = bmp(530, 133, pattern)
    out["TipStatePanel.bmp"] = bmp(408, 107, tip_state)
    for name, colour in (("sysbtn_minimiz.bmp", (0x10, 0x90, 0x10)), ("sysbtn_maximize.bmp", (0x10, 0x10, 0x90)),
                         ("sysbtn_close.bmp", (0xC0, 0x10, 0x10))):
        out[name] = bmp(32, 16, cells(16, [BASE, colour]))
    out["ChatPanel_ToolBtn_Hot.bmp"] = bmp(46, 35, solid((0x30, 0x90, 0xD0)))
    out["ChatPanel_MiniToolBtn_Hot.bmp"] = bmp(24, 23, solid((0x50, 0xA0, 0xE0)))
    out["ChatPanel_MiniToolBtn_Down.bmp"] = bmp(24, 23, solid((0x05, 0x50, 0x80)))
    out["MainPanel_Type.bmp"] = bmp(87, 280, lambda x, y: ((y // 40) * 30, 0x40 if x < 29 else 0xC0, 0x80))
    out["MainPanel_Btn_Hot.bmp"] = bmp(24, 19, solid((0x60, 0xB0, 0xF0)))
    out["MainPanel_proclaimNew.bmp"] = bmp(58, 40, cells(29, [(0xF0, 0x20, 0x20), (0xF0, 0xA0, 0x20)]))
    out["Calendar_barTitle.bmp"] = bmp(190, 25, pattern)
    out["Calendar_dateTitle.bmp"] = bmp(9, 22, cells(3, [(0x10, 0x20, 0x30), (0x40, 0x50, 0x60), (0x70, 0x80, 0x90)]))
    out["VotePanel_Label.bmp"] = bmp(80, 24, solid((0xE8, 0xF0, 0xF8)))
    out["ColorPanel.bmp"] = bmp(140, 127, picker)
    out["progress.bmp"] = bmp(34, 10, lambda x, y: (0x20 + x * 4, 0x80, 0x30), bits=32)
    out["VotePanel_check.bmp"] = bmp(26, 26, lambda x, y: ((0xFF if x >= 13 else 0x80), (0xFF if y >= 13 else 0x80), 0x40),
                                     top_down=True)
    out["VotePanel_Btn.bmp"] = bmp(164, 104, solid((0xA0, 0xC0, 0xE0)))
    out["VotePanel_LeftBar.bmp"] = bmp(163, 12, solid((0xC8, 0xD8, 0xE8)))
    out["VotePanel_listBar.bmp"] = bmp(12, 20, solid((0xD0, 0xE0, 0xF0)))
    out["warn_icon.bmp"] = bmp(16, 16, lambda x, y: (0xFF, 0xC0, 0x00) if (x + y) % 2 else (0xFF, 0x80, 0x00), bits=8)
    out["mainfrm_icon.png"] = png(24, 24, icon((0x30, 0x60, 0x90), 24))
    out["mainfrm_iconfemale.png"] = png(24, 24, icon((0xC0, 0x40, 0x80), 24))
    out["LoginPanel_icon.png"] = png(64, 32, icon((0xFA, 0xFA, 0x10), 64))
    for i, name in enumerate(("Invite", "File", "Email", "Voice", "Video", "DisAssist", "Set", "Help", "Font", "Face",
                              "Shake", "Pic", "Screenshots", "Sound", "Log", "vote")):
        out["ChatPanel_%s.png" % name] = png(24, 24, icon((0x20 + i * 10, 0x90, 0x20), 24))
    for name in ("Invite", "File", "Voice", "Video", "DisAssist", "Font", "Face", "Shake", "Pic", "Screenshots", "Sound"):
        out["ChatPanel_Grey%s.png" % name] = png(24, 24, icon((0x99, 0x99, 0x99), 24))
    for i, name in enumerate(("Mail", "Group", "Set", "Menu", "AddF", "View", "Color", "Sns", "WebStore", "Sysmsg")):
        out["MainPanel_%s.png" % name] = png(16, 16, icon((0x90, 0x20 + i * 10, 0x20), 16))
    return out


def main():
    folder = sys.argv[1]
    images = os.path.join(folder, "images")
    os.makedirs(images, exist_ok=True)
    data = entries()
    for name, body in data.items():
        with open(os.path.join(images, name), "wb") as f:
            f.write(body)
    target = os.path.join(folder, "theme.zip")
    with zipfile.ZipFile(target + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in sorted(data.items()):
            z.writestr(name, body)
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()

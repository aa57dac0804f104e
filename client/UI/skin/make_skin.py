#!/usr/bin/python3
"""Makes the client's skin files in a folder.

    make_skin.py OUTPUT_FOLDER FORM_FILE...

OvikIm.dui: every <form> of the given XML files in one <skin> document.
BlueIce.skn: a zip of PNG images named "<image name>.png", drawn here from
simple shapes (no image library is needed: the PNGs are written with zlib).
"""
import math
import os
import struct
import sys
import xml.etree.ElementTree as ET
import zipfile
import zlib


# --- drawing ---------------------------------------------------------------

class Canvas:
    def __init__(self, width, height, colour=(0, 0, 0, 0)):
        self.width, self.height = width, height
        self.rows = [bytearray(bytes(colour) * width) for _ in range(height)]

    def fill_row(self, y, colour):
        self.rows[y][:] = bytes(colour) * self.width

    def blend(self, x, y, colour, coverage=1.0):
        if not (0 <= x < self.width and 0 <= y < self.height) or coverage <= 0:
            return
        row, i = self.rows[y], 4 * x
        alpha = colour[3] / 255.0 * min(coverage, 1.0)
        for c in range(3):
            row[i + c] = int(row[i + c] * (1 - alpha) + colour[c] * alpha + 0.5)
        row[i + 3] = int(min(255, row[i + 3] + (255 - row[i + 3]) * alpha) + 0.5)

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.blend(x, y, colour)

    def ellipse(self, cx, cy, rx, ry, colour):
        """A filled ellipse with a soft one-pixel edge."""
        for y in range(max(0, int(cy - ry - 1)), min(self.height, int(cy + ry + 2))):
            for x in range(max(0, int(cx - rx - 1)), min(self.width, int(cx + rx + 2))):
                d = math.hypot((x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry)
                edge = (1.0 - d) * min(rx, ry) + 0.5
                if edge > 0:
                    self.blend(x, y, colour, edge)

    def circle(self, cx, cy, r, colour):
        self.ellipse(cx, cy, r, r, colour)

    def vertical_gradient(self, top, bottom):
        for y in range(self.height):
            t = y / max(1, self.height - 1)
            self.fill_row(y, tuple(int(top[c] + (bottom[c] - top[c]) * t) for c in range(4)))

    def png(self):
        raw = b"".join(b"\x00" + bytes(row) for row in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def rgb(value, alpha=255):
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, alpha)


GREEN, RED, YELLOW, GREY = rgb(0x3CB043), rgb(0xD9342B), rgb(0xF2B418), rgb(0x9A9A9A)
BLUE, PINK = rgb(0x3D7CC9), rgb(0xE0719A)
DARK_BLUE = rgb(0x1B4F74)   # the client's notice colour, RGB(27, 79, 116)


def status_dot(size, colour):
    canvas = Canvas(size, size)
    canvas.circle(size / 2, size / 2, size / 2 - 0.5, rgb(0xFFFFFF))
    canvas.circle(size / 2, size / 2, size / 2 - 1.5, colour)
    return canvas


def person(size, body, background, faded=False):
    """A head-and-shoulders picture of a contact."""
    canvas = Canvas(size, size, background)
    if faded:
        body = GREY
    canvas.ellipse(size / 2, size * 0.95, size * 0.36, size * 0.32, body)
    canvas.circle(size / 2, size * 0.40, size * 0.2, body)
    return canvas


def square_icon(size, colour, inner=None):
    canvas = Canvas(size, size)
    canvas.rect(1, 1, size - 1, size - 1, colour)
    if inner:
        canvas.rect(size // 4, size // 4, size - size // 4, size - size // 4, inner)
    return canvas


def background(index, pure):
    """Window backgrounds: 15 main ones with soft circles, 10 plain ones."""
    width, height = 240, 520
    hue = (index * 24 + (7 if pure else 0)) % 360
    top = hsv(hue, 0.45 if not pure else 0.25, 0.92)
    bottom = hsv(hue, 0.15 if not pure else 0.08, 0.99)
    canvas = Canvas(width, height)
    if pure:
        flat = hsv(hue, 0.3, 0.95)
        for y in range(height):
            canvas.fill_row(y, flat)
    else:
        canvas.vertical_gradient(top, bottom)
        for n in range(3):
            canvas.circle(40 + n * 80 + (index * 13) % 30, 30 + (n * 37 + index * 11) % 60, 22 + n * 6,
                          (255, 255, 255, 60))
    return canvas


def hsv(h, s, v):
    c = v * s
    x = c * (1 - abs((h / 60.0) % 2 - 1))
    m = v - c
    r, g, b = [(c, x, 0), (x, c, 0), (0, c, x), (0, x, c), (x, 0, c), (c, 0, x)][int(h // 60) % 6]
    return (int((r + m) * 255), int((g + m) * 255), int((b + m) * 255), 255)


def tab_button(pressed):
    canvas = Canvas(60, 28)
    canvas.vertical_gradient(rgb(0xFFFFFF) if pressed else rgb(0xEAF2FB),
                             rgb(0xDCEBFA) if pressed else rgb(0xC9DDF2))
    if pressed:
        canvas.rect(0, 25, 60, 28, BLUE)
    return canvas


def images():
    avatar_bg = rgb(0xEAF2FB)
    made = {
        # status pictures and icons
        "state_online.spp": status_dot(16, GREEN),
        "state_offline.spp": status_dot(16, GREY),
        "state_busy.spp": status_dot(16, RED),
        "state_leave.spp": status_dot(16, YELLOW),
        "icon_online": status_dot(12, GREEN),
        "icon_busy": status_dot(12, RED),
        "icon_leave": status_dot(12, YELLOW),
        "icon_offline": status_dot(12, GREY),
        "tray_online.spp": status_dot(16, GREEN),
        "tray_busy.spp": status_dot(16, RED),
        "tray_leave.spp": status_dot(16, YELLOW),
        "tray_offline.spp": status_dot(16, GREY),
        "gift_busy.spp": status_dot(12, RED),
        "gift_leave.spp": status_dot(12, YELLOW),
        "state1.spp": status_dot(12, rgb(0xF5C400)),
        # contact pictures: male, female, and the offline (faded) ones
        "avadetailm.spp": person(48, BLUE, avatar_bg),
        "avadetailf.spp": person(48, PINK, avatar_bg),
        "avadetailmd.spp": person(48, BLUE, avatar_bg, faded=True),
        "avadetailfd.spp": person(48, PINK, avatar_bg, faded=True),
        "chatavam.spp": person(40, BLUE, avatar_bg),
        "chatavaf.spp": person(40, PINK, avatar_bg),
        "chatavamd.spp": person(40, BLUE, avatar_bg, faded=True),
        "chatavafd.spp": person(40, PINK, avatar_bg, faded=True),
        "chatsleader.spp": person(16, rgb(0xE8A317), (0, 0, 0, 0)),
        "chatsmember.spp": person(16, BLUE, (0, 0, 0, 0)),
        # small icons
        "fileicon.spp": square_icon(32, rgb(0xFFFFFF), rgb(0x7FA7D6)),
        "sysmsg.spp": square_icon(16, DARK_BLUE, rgb(0xFFFFFF)),
        "checkbox.spp": square_icon(16, rgb(0x8FB4D8), rgb(0xFFFFFF)),
        "log16.spp": status_dot(16, BLUE),
        "spliter.spp": Canvas(4, 4, rgb(0xC9DDF2)),
        "tabbuttonnormal": tab_button(False),
        "tabbuttonpress": tab_button(True),
    }
    for n in range(1, 8):
        made["MainPanel_Type_%d.spp" % n] = square_icon(20, hsv(n * 50, 0.5, 0.85))
    made["MainPanel_Type_3n.spp"] = square_icon(20, hsv(150, 0.5, 0.85), RED)
    for n in range(1, 16):
        made["logback_%d" % n] = background(n, pure=False)
    for n in range(1, 11):
        made["logback_p%d" % n] = background(n, pure=True)
    made["LoginBackground"] = background(1, pure=False)
    made.update(vote_images())
    return made


# --- vote window -------------------------------------------------------------

def vote_strip(cell_width, height, faces, plus=False):
    """A strip of four button cells (normal, hot, pressed, disabled): a
    rounded, framed face with a top-to-bottom ramp; `plus` adds a "+" mark
    at the left of each cell (the add-option button)."""
    canvas = Canvas(cell_width * 4, height)
    for cell, (top, bottom, frame) in enumerate(faces):
        x0 = cell * cell_width
        for y in range(height):
            t = y / max(1, height - 1)
            colour = tuple(int(top[c] + (bottom[c] - top[c]) * t) for c in range(4))
            for x in range(x0 + 1, x0 + cell_width - 1):
                canvas.blend(x, y, colour)
        canvas.rect(x0 + 1, 0, x0 + cell_width - 1, 1, frame)
        canvas.rect(x0 + 1, height - 1, x0 + cell_width - 1, height, frame)
        canvas.rect(x0, 1, x0 + 1, height - 1, frame)
        canvas.rect(x0 + cell_width - 1, 1, x0 + cell_width, height - 1, frame)
        if plus:
            mark = rgb(0x2E8B57) if cell != 3 else rgb(0xA0A0A0)
            cx, cy = x0 + 12, height // 2
            canvas.rect(cx - 5, cy - 1, cx + 6, cy + 1, mark)
            canvas.rect(cx - 1, cy - 5, cx + 1, cy + 6, mark)
            # three short lines standing for the option text
            for n, width in enumerate((46, 38, 52)):
                canvas.rect(x0 + 24, 5 + n * 4, x0 + 24 + width, 6 + n * 4, rgb(0x9FB7D3) if cell != 3 else rgb(0xC8C8C8))
    return canvas


def vote_list_title():
    """The band above the vote lists: a light ramp with the column split."""
    canvas = Canvas(318, 20)
    canvas.vertical_gradient(rgb(0xF3F8FE), rgb(0xD9E7F7))
    canvas.rect(0, 19, 318, 20, rgb(0xA9C3E3))
    canvas.rect(228, 3, 229, 17, rgb(0xA9C3E3))
    return canvas


def vote_images():
    faces = [
        (rgb(0xFDFEFF), rgb(0xDCE9F7), rgb(0x7FA3CC)),   # normal
        (rgb(0xFFFFFF), rgb(0xE8F2FD), rgb(0x4F86C6)),   # hot
        (rgb(0xCFE0F3), rgb(0xE9F1FB), rgb(0x3D6FA8)),   # pressed
        (rgb(0xF2F2F2), rgb(0xE4E4E4), rgb(0xB8B8B8)),   # disabled
    ]
    return {
        "VotePanel_button.spp": vote_strip(48, 19, faces),
        "VotePanel_addOpt.spp": vote_strip(93, 20, faces, plus=True),
        "VOTE_HISTORYLISTTITLE.spp": vote_list_title(),
    }


# --- files -----------------------------------------------------------------

def write_forms(path, form_files):
    skin = ET.Element("skin")
    names = set()
    for form_file in sorted(form_files):
        for form in ET.parse(form_file).getroot().iter("form"):
            name = form.get("name")
            if name in names:
                sys.exit("form %s is defined twice (%s)" % (name, form_file))
            names.add(name)
            skin.append(form)
    ET.indent(skin)
    ET.ElementTree(skin).write(path, encoding="utf-8", xml_declaration=True)


def write_images(path):
    temporary = path + ".tmp"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as package:
        for name, canvas in sorted(images().items()):
            info = zipfile.ZipInfo(name + ".png", date_time=(2020, 1, 1, 0, 0, 0))
            package.writestr(info, canvas.png())
    os.replace(temporary, path)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_forms(os.path.join(folder, "OvikIm.dui"), sys.argv[2:])
    write_images(os.path.join(folder, "BlueIce.skn"))


if __name__ == "__main__":
    main()

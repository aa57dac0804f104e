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
    made.update(main_window_images())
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


# --- main window -------------------------------------------------------------
# The main window's pictures: the function-button icons, the sign-in button's
# faces, the lock pictures, the notices tab with and without news, the logo,
# and the tray icons shipped as icon files beside the image package.

WHITE = rgb(0xFFFFFF)


def line(canvas, x0, y0, x1, y1, colour, width=1.5):
    """A straight stroke with soft edges."""
    steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 3) + 1
    for i in range(steps + 1):
        t = i / steps
        canvas.circle(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, colour)


def frame(canvas, x0, y0, x1, y1, colour):
    canvas.rect(x0, y0, x1, y0 + 1, colour)
    canvas.rect(x0, y1 - 1, x1, y1, colour)
    canvas.rect(x0, y0, x0 + 1, y1, colour)
    canvas.rect(x1 - 1, y0, x1, y1, colour)


def glyph(kind, size=20, colour=DARK_BLUE):
    c = Canvas(size, size)
    s = size / 20.0
    if kind == "mail":
        c.rect(int(2 * s), int(5 * s), int(18 * s), int(15 * s), WHITE)
        frame(c, int(2 * s), int(5 * s), int(18 * s), int(15 * s), colour)
        line(c, 2.5 * s, 5.5 * s, 10 * s, 11 * s, colour)
        line(c, 17.5 * s, 5.5 * s, 10 * s, 11 * s, colour)
    elif kind == "find":
        c.circle(8 * s, 8 * s, 5.5 * s, colour)
        c.circle(8 * s, 8 * s, 4 * s, WHITE)
        line(c, 12 * s, 12 * s, 17 * s, 17 * s, colour, 2.5 * s)
    elif kind == "menu":
        for y in (5, 10, 15):
            c.rect(int(3 * s), int((y - 1) * s), int(17 * s), int((y + 1) * s), colour)
    elif kind == "group":
        c.circle(7 * s, 7 * s, 3 * s, BLUE)
        c.ellipse(7 * s, 16 * s, 5 * s, 4 * s, BLUE)
        c.circle(13.5 * s, 6 * s, 3 * s, GREEN)
        c.ellipse(13.5 * s, 15 * s, 5 * s, 4 * s, GREEN)
    elif kind == "settings":
        for a in range(8):
            angle = a * math.pi / 4
            c.circle(10 * s + 6.5 * s * math.cos(angle), 10 * s + 6.5 * s * math.sin(angle), 2 * s, GREY)
        c.circle(10 * s, 10 * s, 6 * s, GREY)
        c.circle(10 * s, 10 * s, 2.5 * s, WHITE)
    elif kind == "sysmsg":
        c.rect(int(3 * s), int(7 * s), int(8 * s), int(13 * s), colour)
        for i in range(6):
            c.rect(int((8 + i) * s), int((7 - i) * s), int((9 + i) * s), int((13 + i) * s), colour)
    elif kind == "vote":
        c.rect(int(3 * s), int(3 * s), int(17 * s), int(17 * s), WHITE)
        frame(c, int(3 * s), int(3 * s), int(17 * s), int(17 * s), colour)
        line(c, 6 * s, 10 * s, 9 * s, 14 * s, GREEN, 2 * s)
        line(c, 9 * s, 14 * s, 15 * s, 6 * s, GREEN, 2 * s)
    elif kind == "add":
        c.circle(10 * s, 10 * s, 8 * s, GREEN)
        c.rect(int(9 * s), int(5 * s), int(11 * s), int(15 * s), WHITE)
        c.rect(int(5 * s), int(9 * s), int(15 * s), int(11 * s), WHITE)
    elif kind == "view":
        c.ellipse(10 * s, 10 * s, 8 * s, 5 * s, colour)
        c.ellipse(10 * s, 10 * s, 6.5 * s, 3.8 * s, WHITE)
        c.circle(10 * s, 10 * s, 2.5 * s, colour)
    elif kind == "skin":
        c.circle(10 * s, 10 * s, 8 * s, rgb(0xF2E6C9))
        for i, tint in enumerate((RED, GREEN, BLUE, YELLOW)):
            angle = i * math.pi / 2 + 0.6
            c.circle(10 * s + 4.5 * s * math.cos(angle), 10 * s + 4.5 * s * math.sin(angle), 1.8 * s, tint)
    elif kind == "lock":
        c.circle(10 * s, 8 * s, 5 * s, colour)
        c.circle(10 * s, 8 * s, 3.3 * s, (0, 0, 0, 0))
        c.rect(int(4 * s), int(8 * s), int(16 * s), int(18 * s), rgb(0xE8A317))
        c.rect(int(9 * s), int(11 * s), int(11 * s), int(15 * s), colour)
    else:   # the web functions: a globe
        c.circle(10 * s, 10 * s, 8 * s, colour)
        c.circle(10 * s, 10 * s, 6.5 * s, WHITE)
        c.ellipse(10 * s, 10 * s, 3 * s, 7 * s, colour)
        c.ellipse(10 * s, 10 * s, 1.8 * s, 6 * s, WHITE)
        c.rect(int(2 * s), int(9.5 * s), int(18 * s), int(10.5 * s), colour)
    # Canvas.circle with a transparent colour blends nothing; the lock's hole
    # is punched by hand.
    if kind == "lock":
        for y in range(size):
            for x in range(size):
                d = math.hypot(x + 0.5 - 10 * s, y + 0.5 - 8 * s)
                if d < 3.3 * s and y < 8 * s:
                    c.rows[y][4 * x:4 * x + 4] = bytes(4)
    return c


def login_button(top, bottom):
    c = Canvas(200, 34)
    c.vertical_gradient(top, bottom)
    frame(c, 0, 0, 200, 34, rgb(0x2A5F96))
    return c


def notice_tab(news):
    """The notices tab's face: the tab with a note, a red dot when news wait."""
    c = tab_button(False)
    c.rect(4, 8, 15, 20, WHITE)
    frame(c, 4, 8, 15, 20, DARK_BLUE)
    for y in (11, 14, 17):
        c.rect(6, y, 13, y + 1, DARK_BLUE)
    if news:
        c.circle(15, 8, 3.5, RED)
    return c


def logo(width, height):
    c = Canvas(width, height)
    cx, cy, r = width / 2, height * 0.46, min(width, height) * 0.36
    c.circle(cx, cy, r, BLUE)
    c.circle(cx, cy, r * 0.84, rgb(0x5B9BE0))
    # a speech bubble with two heads inside
    c.ellipse(cx, cy - r * 0.05, r * 0.62, r * 0.46, WHITE)
    line(c, cx - r * 0.25, cy + r * 0.35, cx - r * 0.45, cy + r * 0.62, WHITE, r * 0.16)
    c.circle(cx - r * 0.22, cy - r * 0.08, r * 0.13, BLUE)
    c.circle(cx + r * 0.22, cy - r * 0.08, r * 0.13, GREEN)
    c.ellipse(cx - r * 0.22, cy + r * 0.2, r * 0.2, r * 0.1, BLUE)
    c.ellipse(cx + r * 0.22, cy + r * 0.2, r * 0.2, r * 0.1, GREEN)
    return c


def tray_picture(status, female, size=16):
    """A tray icon: a person in the account's colour with the status dot."""
    c = person(size, PINK if female else BLUE, (0, 0, 0, 0), faded=status == "offline")
    dot = {"online": GREEN, "busy": RED, "leave": YELLOW, "offline": GREY}[status]
    r = size * 0.22
    c.circle(size - r - 0.5, size - r - 0.5, r + 0.8, WHITE)
    c.circle(size - r - 0.5, size - r - 0.5, r, dot)
    return c


def ico(canvas):
    """A one-picture icon file: a 32-bit bitmap with an empty mask."""
    w, h = canvas.width, canvas.height
    pixels = b"".join(bytes([row[i + 2], row[i + 1], row[i], row[i + 3]])
                      for row in reversed(canvas.rows) for i in range(0, 4 * w, 4))
    mask_row = ((w + 31) // 32) * 4
    mask = bytes(mask_row * h)
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    body = header + pixels + mask
    return (struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(body), 22)
            + body)


TRAY_ICONS = [("tray_busy", "busy", False), ("tray_busyfemale", "busy", True),
              ("tray_leave", "leave", False), ("tray_leavefemale", "leave", True),
              ("tray_online", "online", False), ("tray_onlinefemale", "online", True),
              ("tray_offline", "offline", False)]


def main_window_images():
    made = {}
    for kind in ("mail", "find", "menu", "group", "settings", "sysmsg", "vote", "add", "view", "skin", "lock"):
        made["main_" + kind] = glyph(kind)
    for kind in ("sns", "web", "weibo", "oa"):
        made["main_" + kind] = glyph("web")
    made["main_lock_big"] = glyph("lock", 56)
    made["main_logo"] = logo(130, 88)
    made["main_login"] = login_button(rgb(0x5B9BE0), rgb(0x2F6DB5))
    made["main_login_hover"] = login_button(rgb(0x74AEEB), rgb(0x3C7CC4))
    made["main_login_pressed"] = login_button(rgb(0x2F6DB5), rgb(0x24568F))
    # flat buttons: nothing drawn but their text or icon, a light shade under the pointer
    made["main_flat"] = Canvas(4, 4)
    made["main_flat_hover"] = Canvas(4, 4, (255, 255, 255, 90))
    made["main_flat_pressed"] = Canvas(4, 4, (27, 79, 116, 50))
    made["MainPanel_Type_3.spp"] = notice_tab(False)
    made["MainPanel_Type_3n.spp"] = notice_tab(True)
    return made


def write_main_window_files(folder):
    """logo.png and the tray icon files, which the main window reads by name."""
    with open(os.path.join(folder, "logo.png"), "wb") as out:
        out.write(logo(130, 88).png())
    for name, status, female in TRAY_ICONS:
        with open(os.path.join(folder, name + ".ico"), "wb") as out:
            out.write(ico(tray_picture(status, female)))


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


def write_whole(path, data):
    """Writes `data` to `path` whole or not at all: beside it, then renamed over it."""
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def write_pictures(usage, pictures):
    """What a picture script does: draws each (file name, drawing function) of
    `pictures` into the folder its one argument names (`usage` otherwise)."""
    if len(sys.argv) != 2:
        sys.exit(usage)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, draw in pictures:
        write_whole(os.path.join(folder, name), draw().png())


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
    write_main_window_files(folder)


if __name__ == "__main__":
    main()

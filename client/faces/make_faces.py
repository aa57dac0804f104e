#!/usr/bin/env python3
"""Draws the built-in faces and the two face sheets.

Usage: make_faces.py <face folder> <sheet source file>

Writes <face folder>/1.gif .. 50.gif (two frames each: the face blinks), the
mail composer's faces <face folder>/mail/0.gif .. 59.gif (the faces of the
mail sheet, by their cell number) and a
C++ source holding the chat sheet (388 x 268, the 50 faces in their picker
cells above an empty strip for the custom faces) and the mail sheet
(309 x 189, 60 smaller faces) as GIF bytes. Every face is drawn here from
circles and strokes; no picture comes from anywhere else.
"""
import math
import os
import struct
import sys

PALETTE = [
    (255, 255, 255),  # 0 background
    (60, 45, 20),     # 1 outline
    (255, 214, 64),   # 2 face
    (240, 160, 40),   # 3 shade
    (220, 40, 40),    # 4 mouth / red
    (70, 140, 230),   # 5 tears / blue
    (255, 150, 170),  # 6 blush
    (250, 250, 250),  # 7 eye white
    (239, 239, 239),  # 8 sheet grid
    (204, 204, 204),  # 9 sheet rule
    (120, 200, 90),   # 10 green
    (150, 90, 200),   # 11 purple
    (0, 0, 0),        # 12
    (0, 0, 0),        # 13
    (0, 0, 0),        # 14
    (0, 0, 0),        # 15
]


class Canvas:
    def __init__(self, w, h, fill=0):
        self.w, self.h = w, h
        self.px = [fill] * (w * h)

    def set(self, x, y, c):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = c

    def disc(self, cx, cy, r, c):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def ring(self, cx, cy, r, c):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                d = math.hypot(x - cx, y - cy)
                if r - 1.0 <= d <= r:
                    self.set(x, y, c)

    def line(self, x0, y0, x1, y1, c):
        n = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
        for i in range(n + 1):
            t = i / n
            self.set(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, c)

    def arc(self, cx, cy, r, a0, a1, c):
        steps = int(r * 6) + 8
        for i in range(steps + 1):
            a = math.radians(a0 + (a1 - a0) * i / steps)
            self.set(cx + r * math.cos(a), cy + r * math.sin(a), c)

    def blit(self, other, ox, oy, transparent=None):
        for y in range(other.h):
            for x in range(other.w):
                c = other.px[y * other.w + x]
                if c != transparent:
                    self.set(ox + x, oy + y, c)


def draw_face(n, size, blink=False):
    """Face n (1-based): the eyes, mouth and extras vary with n."""
    cv = Canvas(size, size)
    s = size / 24.0
    cx = cy = (size - 1) / 2.0
    r = 10.5 * s
    colour = [2, 2, 2, 10, 2, 6, 2, 11][n % 8]
    cv.disc(cx, cy, r, colour)
    cv.arc(cx, cy, r - 1.5 * s, 20, 160, 3)
    cv.ring(cx, cy, r + 0.5, 1)
    ex, ey = 4.0 * s, -2.5 * s
    eyes = n % 5
    for side in (-1, 1):
        x, y = cx + side * ex, cy + ey
        if blink:
            cv.line(x - 1.5 * s, y, x + 1.5 * s, y, 1)
        elif eyes == 0:
            cv.disc(x, y, 1.3 * s, 1)
        elif eyes == 1:
            cv.disc(x, y, 2.0 * s, 7)
            cv.disc(x, y + 0.4, 1.0 * s, 1)
        elif eyes == 2:
            cv.arc(x, y + 1 * s, 1.8 * s, 200, 340, 1)
        elif eyes == 3:
            cv.line(x - 1.5 * s, y - side * 1.2 * s, x + 1.5 * s, y + side * 1.2 * s, 1)
            cv.disc(x, y + 0.8 * s, 0.9 * s, 1)
        else:
            cv.line(x - 1.5 * s, y - 1.5 * s, x + 1.5 * s, y + 1.5 * s, 1)
            cv.line(x - 1.5 * s, y + 1.5 * s, x + 1.5 * s, y - 1.5 * s, 1)
    mouth = (n // 5) % 5
    my = cy + 4.0 * s
    if mouth == 0:
        cv.arc(cx, my - 2.5 * s, 4.0 * s, 30, 150, 1)
    elif mouth == 1:
        cv.disc(cx, my, 2.2 * s, 4)
        cv.ring(cx, my, 2.2 * s, 1)
    elif mouth == 2:
        cv.arc(cx, my + 3.0 * s, 3.5 * s, 210, 330, 1)
    elif mouth == 3:
        cv.line(cx - 3 * s, my, cx + 3 * s, my, 1)
    else:
        for k in range(3):
            cv.line(cx - 3 * s + k * 2 * s, my + (k % 2) * s, cx - 2 * s + k * 2 * s, my + ((k + 1) % 2) * s, 1)
    if n % 3 == 0:
        cv.disc(cx - 6.5 * s, cy + 2 * s, 1.4 * s, 6)
        cv.disc(cx + 6.5 * s, cy + 2 * s, 1.4 * s, 6)
    if n % 7 == 2:
        cv.disc(cx - 5.5 * s, cy + 1 * s, 1.2 * s, 5)
        cv.disc(cx - 5.5 * s, cy + 3.5 * s, 1.0 * s, 5)
    return cv


def lzw_literal(pixels, min_code_size=4):
    clear = 1 << min_code_size
    width = min_code_size + 1
    out = bytearray()
    acc = nbits = 0

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    run = clear - 2
    emit(clear)
    for i, p in enumerate(pixels):
        if i and i % run == 0:
            emit(clear)
        emit(p)
    emit(clear + 1)
    if nbits:
        out.append(acc & 0xFF)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks.append(len(chunk))
        blocks += chunk
    blocks.append(0)
    return bytes(blocks)


def gif(frames, delay=0):
    w, h = frames[0].w, frames[0].h
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", w, h, 0xF3, 0, 0)
    for c in PALETTE:
        data += bytes(c)
    if len(frames) > 1:
        data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in frames:
        if len(frames) > 1:
            data += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, 0x04, delay, 0, 0)
        data += struct.pack("<BHHHHB", 0x2C, 0, 0, w, h, 0)
        data.append(4)
        data += lzw_literal(f.px)
    data.append(0x3B)
    return bytes(data)


def chat_sheet():
    sheet = Canvas(388, 268)
    for i in range(50):
        left, top = (i % 12) * 32 + 2, (i // 12) * 33 + 2
        for x in range(left, left + 32):
            sheet.set(x, top + 32, 8)
        for y in range(top, top + 33):
            sheet.set(left + 31, y, 8)
        sheet.blit(draw_face(i + 1, 24), left + 4, top + 4)
    for x in range(2, 386):
        sheet.set(x, 168, 9)
    return sheet


def mail_face(i, blink=False):
    """Mail face i (0-59), as its cell of the mail sheet shows it."""
    return draw_face(i + 51, 22, blink=blink)


def mail_sheet():
    sheet = Canvas(309, 189)
    for i in range(60):
        left, top = 6 + (i % 10) * 30, 8 + (i // 10) * 30
        sheet.blit(mail_face(i), left + 2, top + 2)
    return sheet


def as_cpp_array(name, data):
    rows = []
    for i in range(0, len(data), 24):
        rows.append("    " + ", ".join(str(b) for b in data[i:i + 24]) + ",")
    return ("extern const unsigned char %s[] = {\n%s\n};\nextern const unsigned %sSize = %d;\n"
            % (name, "\n".join(rows), name, len(data)))


def main():
    face_dir, sheet_source = sys.argv[1], sys.argv[2]
    os.makedirs(face_dir, exist_ok=True)
    for n in range(1, 51):
        with open(os.path.join(face_dir, "%d.gif" % n), "wb") as f:
            f.write(gif([draw_face(n, 24), draw_face(n, 24, blink=True)], delay=60))
    mail_dir = os.path.join(face_dir, "mail")
    os.makedirs(mail_dir, exist_ok=True)
    for i in range(60):
        with open(os.path.join(mail_dir, "%d.gif" % i), "wb") as f:
            f.write(gif([mail_face(i), mail_face(i, blink=True)], delay=60))
    os.makedirs(os.path.dirname(sheet_source), exist_ok=True)
    with open(sheet_source, "w") as f:
        f.write("// Generated by make_faces.py: the face sheets as GIF bytes.\n")
        f.write(as_cpp_array("kChatFaceSheet", gif([chat_sheet()])))
        f.write(as_cpp_array("kMailFaceSheet", gif([mail_sheet()])))


if __name__ == "__main__":
    main()

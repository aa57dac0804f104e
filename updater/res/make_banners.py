#!/usr/bin/python3
"""Draws the update dialog's two banner pictures (inittip.bmp shown with the
version list, downloadtip.bmp during the update) into the folder given.
Plain 24-bit BMP files: a blue gradient with a lighter band, no text."""
import os
import struct
import sys

WIDTH, HEIGHT = 364, 84


def write_bmp(path, pixel):
    row_size = (WIDTH * 3 + 3) & ~3
    data = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # BMP rows run bottom-up
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + data)


def banner(band_x):
    def pixel(x, y):
        t = x / (WIDTH - 1)
        r, g, b = int(20 + 40 * t), int(80 + 70 * t), int(170 + 60 * t)
        if abs(x - band_x) < 40:
            lift = 40 - abs(x - band_x)
            r, g, b = min(255, r + lift), min(255, g + lift), min(255, b + lift)
        if y == HEIGHT - 1:
            r, g, b = 255, 255, 255
        return r, g, b
    return pixel


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_bmp(os.path.join(folder, "inittip.bmp"), banner(WIDTH // 4))
    write_bmp(os.path.join(folder, "downloadtip.bmp"), banner(3 * WIDTH // 4))


if __name__ == "__main__":
    main()

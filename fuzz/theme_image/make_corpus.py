#!/usr/bin/python3
"""Writes the seed corpus of the theme image fuzz target (small BMPs, and
packages holding them), so no binary seeds need checking in.

usage: make_corpus.py <folder>
"""
import io
import os
import struct
import sys
import zipfile


def bmp(width, height, bits, top_down=False, colours=0):
    stride = ((width * bits + 31) // 32) * 4
    palette = b"".join(struct.pack("<BBBB", (i * 40) & 0xFF, (255 - i * 40) & 0xFF, (i * 10) & 0xFF, 0) for i in range(colours))
    data = bytes((x * 7 + y) & 0xFF for y in range(height) for x in range(stride))
    offset = 14 + 40 + len(palette)
    return (struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
            + struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0, len(data),
                          0, 0, colours, 0)
            + palette + data)


def rle_bmp(width, height, bits, codes, colours=16):
    """A run-length bitmap (8-bit runs for 8 bits, 4-bit runs for 4) with the
    codes given as they are."""
    palette = b"".join(struct.pack("<BBBB", (i * 40) & 0xFF, (255 - i * 40) & 0xFF, (i * 10) & 0xFF, 0) for i in range(colours))
    offset = 14 + 40 + len(palette)
    return (struct.pack("<2sIHHI", b"BM", offset + len(codes), 0, 0, offset)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 1 if bits == 8 else 2, len(codes),
                          0, 0, colours, 0)
            + palette + codes)


# Runs, indexes one by one (padded), end of row, a move, end of picture.
RLE8_CODES = bytes([2, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 1, 5, 4, 0, 1])
RLE4_CODES = bytes([3, 0x12, 0, 5, 0x31, 0x23, 0x10, 0, 2, 0x44, 0, 0, 0, 1])


def package(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in entries:
            z.writestr(name, body)
    return out.getvalue()


def enciphered(entries):
    """A package whose entries are marked as enciphered with a compression
    method nobody knows, so opening them with the password fails."""
    data = bytearray(package(entries))
    for signature, flag_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = data.find(signature)
        while at != -1:
            data[at + flag_at] |= 0x41
            data[at + flag_at + 2:at + flag_at + 4] = struct.pack("<H", 80)
            at = data.find(signature, at + 4)
    return bytes(data)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "bmp24": b"\0" + bmp(5, 3, 24),
        "bmp32_topdown": b"\0" + bmp(4, 4, 32, top_down=True),
        "bmp8_palette": b"\0" + bmp(6, 2, 8, colours=4),
        "bmp1": b"\0" + bmp(9, 2, 1, colours=2),
        "bmp4": b"\0" + bmp(3, 3, 4, colours=16),
        "bmp16": b"\0" + bmp(3, 2, 16),
        "bmp_truncated": b"\0" + bmp(8, 8, 24)[:-20],
        "bmp_rle8": b"\0" + rle_bmp(4, 3, 8, RLE8_CODES),
        "bmp_rle4": b"\0" + rle_bmp(10, 2, 4, RLE4_CODES),
        "bmp_rle8_cut": b"\0" + rle_bmp(4, 3, 8, RLE8_CODES)[:-5],
        "package": b"\1" + package([("LoginPanel.bmp", bmp(260, 4, 24)), ("TipPanel.bmp", bmp(10, 10, 24)),
                                    ("warn_icon.bmp", bmp(16, 16, 8, colours=4)),
                                    ("VotePanel_check.bmp", rle_bmp(4, 3, 8, RLE8_CODES))]),
        "package_recolour": b"\x81" + package([("DialogFrame.bmp", bmp(20, 20, 24)),
                                               ("MainPanel.bmp", bmp(30, 30, 24)[:-1])]),
        "package_empty": b"\1" + package([]),
        "package_enciphered_entry": b"\1" + enciphered([("LoginPanel.bmp", bmp(12, 4, 24))]),
    }
    for name, body in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body)


if __name__ == "__main__":
    main()

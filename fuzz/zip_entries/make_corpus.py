#!/usr/bin/python3
"""Writes the seed packages of the zip_entries corpus (run from this folder)."""
import io
import os
import zipfile

os.makedirs("corpus", exist_ok=True)


def write(name, entries, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for entry, data in entries:
            archive.writestr(entry, data)
    data = buffer.getvalue()
    with open(os.path.join("corpus", name), "wb") as out:
        out.write(data)
    return data


write("plain.zip", [("readme.txt", b"hello\n"), ("bin/", b""), ("bin/tool", b"\x7fELF" + b"\0" * 20)])
write("stored.zip", [("a", b"aaaa"), ("b/c", b"cc")], zipfile.ZIP_STORED)
write("hostile.zip", [("../up", b"x"), ("/abs", b"y"), ("a\\..\\..\\b", b"z")])
data = write("compressed.zip", [("zeros", b"\0" * 4000)])
with open(os.path.join("corpus", "truncated.zip"), "wb") as out:
    out.write(data[: len(data) // 2])
with open(os.path.join("corpus", "not_a_zip"), "wb") as out:
    out.write(b"<html><body>404 Not Found</body></html>")

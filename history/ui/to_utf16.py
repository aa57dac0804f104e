"""Writes a UTF-8 text file as UTF-16LE (the form the history manager reads)."""
import os
import sys

source, target = sys.argv[1], sys.argv[2]
os.makedirs(os.path.dirname(target), exist_ok=True)
with open(source, encoding="utf-8") as f:
    text = f.read()
with open(target, "wb") as f:
    f.write(text.encode("utf-16-le"))

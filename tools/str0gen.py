#!/usr/bin/env python3
"""Builds a message table in the STR0 format from a readable source.

Source: one message per line, "<id> <text>"; blank lines and lines starting with "#" are
skipped. The text is UTF-8 in the source and UTF-16LE in the table.

Table (integers 32-bit little-endian, offsets from the table's first byte):
  "STR0", count N, N entries (id, text offset, text length in UTF-16 code units) sorted by
  id, then the texts back to back in entry order, without terminators.
"""
import struct
import sys


def read_messages(path):
    messages = {}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            ident, _, text = line.partition(" ")
            try:
                ident = int(ident)
            except ValueError:
                sys.exit(f"{path}:{number}: a line starts with its message id")
            if ident in messages:
                sys.exit(f"{path}:{number}: id {ident} appears twice")
            messages[ident] = text
    return messages


def build_table(messages):
    idents = sorted(messages)
    texts = [messages[i].encode("utf-16-le") for i in idents]
    offset = 8 + 12 * len(idents)
    index = bytearray()
    for ident, text in zip(idents, texts):
        index += struct.pack("<iii", ident, offset, len(text) // 2)
        offset += len(text)
    return b"STR0" + struct.pack("<i", len(idents)) + bytes(index) + b"".join(texts)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: str0gen.py source.txt table.bin")
    with open(sys.argv[2], "wb") as out:
        out.write(build_table(read_messages(sys.argv[1])))

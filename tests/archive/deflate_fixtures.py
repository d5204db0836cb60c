#!/usr/bin/env python3
"""Writes raw deflate streams made by zlib, with the plain data they hold, for the inflate tests.

Usage: deflate_fixtures.py OUTDIR

Plain inputs (deterministic):
  text.bin  about 200 KiB of word-like text (long outputs, every kind of match)
  far.bin   a 32 500-byte block of noise repeated: matches reach back nearly 32 KiB
Streams: <input>-<level>.deflate for levels 0, 1, 6 and 9, and <input>-fixed.deflate and
<input>-huffman.deflate (level 6 with the fixed-code-only and Huffman-only strategies).
"""
import os
import random
import sys
import zlib


def text_input():
    rng = random.Random(1951)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 9)))
             for _ in range(400)]
    out = []
    size = 0
    while size < 200 * 1024:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + ".\n"
        out.append(line)
        size += len(line)
    return "".join(out).encode("ascii")


def far_input():
    rng = random.Random(32768)
    block = bytes(rng.getrandbits(8) for _ in range(32500))
    return block * 3 + block[:1000]


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    strategies = {"fixed": zlib.Z_FIXED, "huffman": zlib.Z_HUFFMAN_ONLY}
    for name, data in (("text", text_input()), ("far", far_input())):
        with open(os.path.join(outdir, name + ".bin"), "wb") as f:
            f.write(data)
        cases = [(str(level), level, zlib.Z_DEFAULT_STRATEGY) for level in (0, 1, 6, 9)]
        cases += [(label, 6, strategy) for label, strategy in strategies.items()]
        for label, level, strategy in cases:
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            packed = c.compress(data) + c.flush()
            with open(os.path.join(outdir, "%s-%s.deflate" % (name, label)), "wb") as f:
                f.write(packed)
    with open(os.path.join(outdir, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()

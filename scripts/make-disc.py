#!/usr/bin/env python3
"""Lays out a sample distribution disc for the launcher.

Usage: make-disc.py OUT LAUNCHER PROGRAM DEMO

OUT/Start holds the launcher (Uruchom.exe), the archive Serwis.pch with the newer PROGRAM
as "Tav2L.exe", the demonstration program Tav2ld.exe and the examples folder Przyklad (files
marked read-only, as on a disc, and one subfolder that is not to be installed); OUT/Tav2QD
holds the help file LekcjeL.hlp and the library LessL.dll. OUT/archives holds variants of the
archive for the tests: one without "Tav2L.exe", one whose "Tav2L.exe" fails its CRC check.
"""
import os
import shutil
import stat
import struct
import sys
import zipfile


def write(path, data, read_only=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.chmod(path, stat.S_IWUSR | stat.S_IRUSR)
    with open(path, "wb") as f:
        f.write(data)
    if read_only:
        os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def make_zip(path, entries):
    if os.path.exists(path):
        os.remove(path)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)


def spoil_crc(path):
    """Changes the stored CRC-32 of the single entry in both of its headers."""
    data = bytearray(open(path, "rb").read())
    central = data.find(b"PK\x01\x02")
    for offset in (14, central + 16):
        (crc,) = struct.unpack_from("<I", data, offset)
        struct.pack_into("<I", data, offset, crc ^ 0xFFFFFFFF)
    open(path, "wb").write(bytes(data))


def main():
    out, launcher, program, demo = sys.argv[1:5]
    start = os.path.join(out, "Start")
    if os.path.isdir(out):
        for root, dirs, files in os.walk(out):
            for name in files:
                os.chmod(os.path.join(root, name), stat.S_IWUSR | stat.S_IRUSR)
        shutil.rmtree(out)
    os.makedirs(start)
    shutil.copyfile(launcher, os.path.join(start, "Uruchom.exe"))
    shutil.copyfile(demo, os.path.join(start, "Tav2ld.exe"))
    program_bytes = open(program, "rb").read()
    make_zip(os.path.join(start, "Serwis.pch"),
             [("Tav2L.exe", program_bytes), ("Czytaj.txt", b"TAV 2.0 Quadrelle - uaktualnienie\r\n")])
    examples = os.path.join(start, "Przyklad")
    for name, text in [("Lekcja1.tav", b"lekcja 1\r\n"), ("Lekcja2.tav", b"lekcja 2\r\n"),
                       ("Opis.txt", b"Przyklady do programu TAV 2.0 Quadrelle\r\n")]:
        write(os.path.join(examples, name), text, read_only=True)
    write(os.path.join(examples, "Stare", "Lekcja0.tav"), b"lekcja 0\r\n", read_only=True)
    write(os.path.join(out, "Tav2QD", "LekcjeL.hlp"), b"help file\r\n", read_only=True)
    write(os.path.join(out, "Tav2QD", "LessL.dll"), b"library\r\n", read_only=True)

    archives = os.path.join(out, "archives")
    os.makedirs(archives)
    make_zip(os.path.join(archives, "no-item.pch"), [("Czytaj.txt", b"nothing to install\r\n")])
    bad = os.path.join(archives, "bad-crc.pch")
    make_zip(bad, [("Tav2L.exe", program_bytes)])
    spoil_crc(bad)


if __name__ == "__main__":
    main()

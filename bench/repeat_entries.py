#!/usr/bin/env python3
"""Writes a ZIP archive that holds the entries of given methods from an archive, repeated.

The compressed bytes are copied unchanged (nothing is compressed here); each copy gets a name
of its own. This gives decoders of the legacy methods an input large enough to time, made only
of entries written by the original tools.

Usage: repeat_entries.py [--typical-names] source.zip method[,method...] copies out.zip

Names are short (00042/17.bin) unless --typical-names asks for names of 30 to 60 bytes, as a
source tree or a document collection has them (project/src/module0042/part17/item-00042.txt).
"""
import struct
import sys
import zipfile


def main():
    arguments = sys.argv[1:]
    typical = arguments[0] == "--typical-names"
    if typical:
        arguments = arguments[1:]
    source, methods, copies, out = arguments[0], arguments[1], int(arguments[2]), arguments[3]
    wanted = {int(m) for m in methods.split(",")}
    with open(source, "rb") as f:
        data = f.read()
    infos = [i for i in zipfile.ZipFile(source).infolist() if i.compress_type in wanted]
    if not infos:
        sys.exit(f"no entry of method {methods} in {source}")
    local, central = bytearray(), bytearray()
    count = 0
    for n in range(copies):
        for info in infos:
            at = info.header_offset
            (sig, version, flags, method, mtime, mdate, crc, csize, usize, nlen,
             xlen) = struct.unpack_from("<IHHHHHIIIHH", data, at)
            body = data[at + 30 + nlen + xlen:at + 30 + nlen + xlen + info.compress_size]
            name = (f"project-{n % 7}/src/module{n // 100:05d}/part{count:02d}/item-{n:07d}.txt"
                    if typical else f"{n:05d}/{count:02d}.bin").encode()
            count = (count + 1) % 100
            offset = len(local)
            local += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags & ~8, method, mtime,
                                 mdate, info.CRC, info.compress_size, info.file_size,
                                 len(name), 0) + name + body
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, version, flags & ~8,
                                   method, mtime, mdate, info.CRC, info.compress_size,
                                   info.file_size, len(name), 0, 0, 0, 0, 0, offset) + name
    entries = copies * len(infos)
    zip64 = b""
    if entries > 0xFFFF:
        # More entries than the end record counts: the ZIP64 end record and its locator carry
        # the count, and the end record's count is escaped.
        record = len(local) + len(central)
        zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries,
                            len(central), len(local))
        zip64 += struct.pack("<IIQI", 0x07064B50, 0, record, 1)
    shown = min(entries, 0xFFFF)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, shown, shown, len(central), len(local), 0)
    with open(out, "wb") as f:
        f.write(local + central + zip64 + end)


if __name__ == "__main__":
    main()

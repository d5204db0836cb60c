#!/usr/bin/env python3
"""Builds the fuzz targets' seed corpora from the test archives.

Usage: make_seeds.py <repository root> <output folder> [STR0 tables...]
Writes <output>/<target>/ for every target: the archives themselves for the archive target,
the raw deflate streams of their deflated entries for the inflate target and, behind a
mode byte, for the differential inflate target, which also gets the entries' contents behind
a few choices of zlib's parameters; every entry's data
behind the legacy target's header for the legacy target, the encrypted entry's header and
data for the decryption target, the engine's message tables for the STR0 target and a few
name and mask pairs for the engine's matcher and for tavunzip's wildcards. The archive target
also gets the records of modern archives: ZIP64, an empty archive, a long comment, entries
that share a local header and (where 7z is at hand) Deflate64, and an item of each of the
archivers' methods (bzip2, LZMA, XZ, Zstandard, PPMd); the bzip2 block target, bzip2 streams
and text behind its mode byte.
"""
import bz2
import glob
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

root, out = sys.argv[1], sys.argv[2]
archives = sorted(glob.glob(os.path.join(root, "tests/data/zip/*")) +
                  glob.glob(os.path.join(root, "tests/data/legacy/*.zip")))


def write(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def entries(path):
    """(info, raw data) for every entry, the data as stored (after the local header)."""
    blob = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            name_length, extra_length = struct.unpack_from("<HH", blob, at + 26)
            start = at + 30 + name_length + extra_length
            yield info, blob[start:start + info.compress_size]


def small_archive(items):
    """A ZIP archive of (info, data) pairs, written afresh with the sizes of the data given."""
    local, central = b"", b""
    for info, data, size in items:
        name = info.filename.encode("cp437", "replace")
        fields = struct.pack("<HHHHHIII", 20, info.flag_bits, info.compress_type, 0x6000,
                             0x5021, info.CRC, len(data), size)
        central += (b"PK\1\2" + struct.pack("<H", 20) + fields +
                    struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0x20, len(local)) + name)
        local += b"PK\3\4" + fields + struct.pack("<HH", len(name), 0) + name + data
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, len(items), len(items), len(central),
                                    len(local), 0)
    return local + central + end


# Whole legacy archives decode about 100 KB per run: the fuzzer gets on faster with their
# entries cut short. The CRC then fails, but only after every decoding step has run.
CUT = 3072
for number, path in enumerate(archives):
    base = os.path.basename(path)
    if "legacy" in path:
        cut = [(info, data[:CUT], min(info.file_size, 8 * CUT)) for info, data in entries(path)]
        write("fuzz_archive", base, small_archive(cut))
    else:
        write("fuzz_archive", base, open(path, "rb").read())
    for index, (info, data) in enumerate(entries(path)):
        tag = "%s-%d" % (base, index)
        encrypted = info.flag_bits & 1
        if encrypted:
            # retries 1, one check byte, the CRC as check value, the password "secret".
            header = struct.pack("<BBI", 1, 1, info.CRC) + bytes([6]) + b"secret" + bytes([0])
            write("fuzz_zipcrypt", tag, header + data)
            continue
        if info.compress_type == 8:
            write("fuzz_inflate", tag, data)
            write("fuzz_inflate_zlib", tag + "-raw", bytes([1]) + data)
        if info.compress_type in (0, 8):
            # The round trip: level, strategy, window bits, memory level, piece size, repeats,
            # the seed of the flushes, then the data (cut short: the fuzzer repeats it).
            content = zipfile.ZipFile(path).read(info)[:2048]
            for level, strategy, window, pieces, repeats in ((7, 0, 6, 8191, 0), (2, 1, 0, 100, 3),
                                                             (10, 4, 6, 4096, 7)):
                header = struct.pack("<BBBBBHBI", 0, level, strategy, window, 7, pieces, repeats,
                                     0x9E3779B9)
                write("fuzz_inflate_zlib", "%s-%d-%d" % (tag, level, strategy), header + content)
            for level, strategy in ((1, zlib.Z_DEFAULT_STRATEGY), (9, zlib.Z_FIXED)):
                packer = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
                stream = packer.compress(content) + packer.flush()
                write("fuzz_inflate_zlib", "%s-raw-%d" % (tag, level), bytes([1]) + stream)
        if info.compress_type in (0, 1, 2, 3, 4, 5, 6):
            selector = info.compress_type
            if info.compress_type == 6:
                selector |= (0x08 if info.flag_bits & 2 else 0) | (0x10 if info.flag_bits & 4 else 0)
            size = min(info.file_size, 8 * CUT)
            write("fuzz_legacy", tag, struct.pack("<BBII", selector, 0, size, 0) + data[:CUT])

# The two places where our inflate is deliberately more lenient than zlib, as raw streams:
# a stored block "x", then a dynamic block whose first code length is a repeat code 16 (ours
# repeats a length of 0), with "A"; a fixed block with "a" and a match of distance 5.
write("fuzz_inflate_zlib", "lenient-repeat-first",
      bytes.fromhex("01000100feff782dc0054010000000a0f1" + "ff" * 20 + "bf85ef17"))
write("fuzz_inflate_zlib", "lenient-too-far-back", bytes.fromhex("014b041200"))


def zip64_archive(name, data, escape_end):
    """One stored entry whose central sizes and offset stand in the ZIP64 extra field, with the
    ZIP64 end record and locator; the end record's fields escaped or as they are."""
    name = name.encode()
    extra = struct.pack("<HHQQQ", 1, 24, len(data), len(data), 0)
    local_extra = struct.pack("<HHQQ", 1, 16, len(data), len(data))
    crc = zlib.crc32(data)
    local = (b"PK\3\4" + struct.pack("<HHHHHIIIHH", 45, 0, 0, 0x6000, 0x5021, crc, 0xFFFFFFFF,
                                      0xFFFFFFFF, len(name), len(local_extra)) +
             name + local_extra + data)
    central = (b"PK\1\2" + struct.pack("<HHHHHHIIIHHHHHII", 45, 45, 0, 0, 0x6000, 0x5021, crc,
                                        0xFFFFFFFF, 0xFFFFFFFF, len(name), len(extra), 0, 0, 0,
                                        0x20, 0xFFFFFFFF) + name + extra)
    record = len(local) + len(central)
    zip64_end = b"PK\6\6" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, 1, 1, len(central),
                                          len(local))
    locator = b"PK\6\7" + struct.pack("<IQI", 0, record, 1)
    counts = (0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF) if escape_end else (1, 1, len(central),
                                                                          len(local))
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, *counts, 0)
    return local + central + zip64_end + locator + end


# The records of modern archives: ZIP64 (by hand, and as Python writes it), an empty archive,
# a comment past the first 2 KiB looked at, and Deflate64 where 7-Zip is at hand.
write("fuzz_archive", "zip64-escaped", zip64_archive("big.txt", b"ZIP64 sizes" * 20, True))
write("fuzz_archive", "zip64-plain-end", zip64_archive("big.txt", b"ZIP64 sizes" * 20, False))
forced = io.BytesIO()
with zipfile.ZipFile(forced, "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("forced.txt", "w", force_zip64=True) as item:
        item.write(b"forced into ZIP64 " * 40)
write("fuzz_archive", "zip64-forced", forced.getvalue())
write("fuzz_archive", "empty", b"PK\5\6" + bytes(18))
commented = io.BytesIO()
with zipfile.ZipFile(commented, "w") as z:
    z.writestr("a.txt", b"beside a long comment")
    z.comment = b"c" * 3000
write("fuzz_archive", "long-comment", commented.getvalue())
# Entries that share bytes, which the load refuses: a second central record, under another
# name, pointing at the first entry's local header.
shared = io.BytesIO()
with zipfile.ZipFile(shared, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.txt", b"shared " * 40)
blob = shared.getvalue()
directory_size, directory_start = struct.unpack_from("<II", blob, len(blob) - 22 + 12)
record = blob[directory_start:directory_start + directory_size]
write("fuzz_archive", "overlap-shared-header",
      blob[:directory_start] + record + record[:46] + b"b" + record[47:] + b"PK\5\6" +
      struct.pack("<HHHHIIH", 0, 0, 2, 2, 2 * directory_size, directory_start, 0))
if shutil.which("7z"):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "words.txt"), "wb") as f:
            f.write(b" ".join(b"word%d" % (i * 7919 % 5000) for i in range(20000)))
        subprocess.run(["7z", "a", "-tzip", "-mm=Deflate64", "d64.zip", "words.txt"], cwd=work,
                       check=True, stdout=subprocess.DEVNULL)
        write("fuzz_archive", "deflate64", open(os.path.join(work, "d64.zip"), "rb").read())



# The archivers' methods, one small item each: bzip2 (12), LZMA (14, with its end marker, as
# flag bit 1 says), XZ (95) from Python's own modules, Zstandard (93) and PPMd (98) where zstd
# and 7z are at hand.
def method_item(name, method, packed, data, flags=0):
    info = zipfile.ZipInfo(name)
    info.compress_type, info.flag_bits, info.CRC = method, flags, zlib.crc32(data)
    return info, packed, len(data)


method_text = b" ".join(b"symbol%d" % (i * 7919 % 300) for i in range(1500))
method_items = [
    method_item("a.bz2", 12, bz2.compress(method_text), method_text),
    method_item("a.lzma", 14, bytes([9, 20, 5, 0]) + lzma._encode_filter_properties(
        {"id": lzma.FILTER_LZMA1}) + lzma.compress(
            method_text, lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1}]), method_text, 2),
    method_item("a.xz", 95, lzma.compress(method_text, lzma.FORMAT_XZ), method_text),
]
if shutil.which("zstd"):
    method_items.append(method_item("a.zst", 93, subprocess.run(
        ["zstd", "-q", "-c"], input=method_text, capture_output=True, check=True).stdout,
        method_text))
if shutil.which("7z"):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "a.txt"), "wb") as f:
            f.write(method_text)
        subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", "-mo=4", "-mmem=1m", "p.zip", "a.txt"],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        method_items += [(info, data, info.file_size)
                         for info, data in entries(os.path.join(work, "p.zip"))]
for info, data, size in method_items:
    write("fuzz_archive", "method-%d" % info.compress_type, small_archive([(info, data, size)]))
write("fuzz_archive", "methods-all", small_archive(method_items))

for table in sys.argv[3:]:
    write("fuzz_str0", os.path.basename(table), open(table, "rb").read())
write("fuzz_str0", "empty-table", b"STR0" + bytes(4))

for index, (name, mask) in enumerate([("README.TXT", "*.txt"), ("docs/a.txt", "DOCS/*.?XT"),
                                      ("abcabcabd", "*a*b*c*d"), ("x", "*.*"),
                                      ("dir\\sub\\file.exe", "d*\\*\\f???.e*")]):
    write("fuzz_filematch", "pair-%d" % index, bytes([0x11]) + name.encode() + b"\0" + mask.encode())

for index, (mask, name) in enumerate([("?????.txt", "中文文件名.txt"), ("[ł]*", "Łódź.txt"),
                                      ("[!a-z]*[0-9].TXT", "Żółw9.txt"), ("*[]]*", "a]b"),
                                      ("a\udcc5*", "a\udcc5\udc82\udce4\udcb8")]):
    # Stray bytes written as Python's surrogate escapes of bytes 0x80-0xFF.
    write("fuzz_wildcards", "pair-%d" % index,
          bytes([index & 1]) + mask.encode("utf-8", "surrogateescape") + b"\0" +
          name.encode("utf-8", "surrogateescape"))

# WinZip AES items as 7z writes them, behind the AES target's fields: the item's extra field,
# its stored size and the password that opens it.
if shutil.which("7z"):
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "a.txt"), "wb") as f:
            f.write(b"seed text for the AES layer\n" * 40)
        for strength in ("AES128", "AES192", "AES256"):
            for method in ("Deflate", "Copy"):
                archive = os.path.join(work, f"{strength}-{method}.zip")
                subprocess.run(["7z", "a", "-tzip", "-pseed", f"-mem={strength}",
                                f"-mm={method}", archive, "a.txt"], cwd=work, check=True,
                               stdout=subprocess.DEVNULL)
                for info, data in entries(archive):
                    extra = info.extra[:63]
                    write("fuzz_winzipaes", f"{strength}-{method}",
                          bytes([len(extra)]) + extra + struct.pack("<I", len(data)) +
                          bytes([4]) + b"seed" + data)

# bzip2 for the block decoder: whole streams at two levels and two streams back to back behind
# mode 0, and text behind the modes that compress it (mode 1: level 1, no bit flipped; mode 3:
# level 2 with a bit flipped).
text = b"".join(b"block %d of the seed, " % n for n in range(6000))
write("fuzz_bzip2_blocks", "level-1", bytes([0]) + bz2.compress(text, 1))
write("fuzz_bzip2_blocks", "level-9", bytes([0]) + bz2.compress(text[:5000], 9))
write("fuzz_bzip2_blocks", "two-streams",
      bytes([0]) + bz2.compress(text[:3000], 1) + bz2.compress(text[3000:9000], 1))
write("fuzz_bzip2_blocks", "compressed", bytes([1, 0, 0, 0, 0]) + text)
write("fuzz_bzip2_blocks", "flipped", bytes([3, 0x31, 0x7, 0, 0]) + text)

#!/usr/bin/env python3
"""tavunzip on the methods of today's archivers: bzip2, LZMA, PPMd, XZ and Zstandard.

Each archive is made at run time by the tool that writes the method (7z, zip, Python's
zipfile; XZ and Zstandard items from the xz and zstd programs' output, put into a ZIP here).
tavunzip must test it and extract it byte for byte as 7z does (Zstandard, which 7z does not
read: as the input). Each method's stream cut short fails with a message that names the
method and leaves no file; a header that asks for more memory than allowed is refused.
With --emulator the tool is a Windows program run through that wrapper (wine).
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

from e2e_support import check, files, finish, raw_zip, run_tool

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
parser.add_argument("--word-bits", type=int, default=64, help="the tool's pointer size")
args = parser.parse_args()

BZIP2, LZMA, ZSTD_OLD, ZSTD, XZ, PPMD = 12, 14, 20, 93, 95, 98
MIXED_PPMD = "7z-PPMd-mixed.zip"


def tool(*arguments, cwd):
    return run_tool(args.tool, args.emulator, arguments, cwd)


def make_inputs(folder):
    """Text and binary data, some hundred KiB, the same on every run."""
    rng = random.Random(2026)
    words = ["archive", "method", "stream", "window", "model", "symbol", "block", "frame",
             "dictionary", "entropy", "literal", "match", "order", "range", "coder"]
    inputs = {
        "text.txt": " ".join(rng.choice(words) for _ in range(40000)).encode(),
        "noise.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
        "runs.bin": b"".join(bytes([rng.getrandbits(8)]) * rng.randint(1, 300)
                             for _ in range(2000)),
        "empty.txt": b"",
    }
    os.makedirs(folder)
    for name, data in inputs.items():
        with open(os.path.join(folder, name), "wb") as stream:
            stream.write(data)
    return inputs


def packed_items(path):
    """Each item of an archive as (name, method, flags, packed bytes, data)."""
    items = []
    with zipfile.ZipFile(path) as z, open(path, "rb") as stream:
        for info in z.infolist():
            stream.seek(info.header_offset)
            header = stream.read(30)
            start = info.header_offset + 30 + struct.unpack("<H", header[26:28])[0] + \
                struct.unpack("<H", header[28:30])[0]
            stream.seek(start)
            packed = stream.read(info.compress_size)
            data = z.read(info) if info.compress_type in (BZIP2, LZMA) else None
            items.append((info.filename, info.compress_type, info.flag_bits, packed, data))
    return items


def tool_output(command, source):
    return subprocess.run(command, input=source, capture_output=True, check=True).stdout


def make_archives(work, src, inputs):
    """The archives of the table: each made by a tool that writes the method."""
    names = sorted(inputs)
    made = {}
    if shutil.which("7z"):
        for options in [["-mm=BZip2"], ["-mm=LZMA"], ["-mm=LZMA:eos=off"], ["-mm=PPMd"],
                        ["-mm=PPMd", "-mo=16", "-mmem=64m", "-mx=9"]]:
            archive = "7z" + "".join(options).replace("=", "").replace(":", "-") + ".zip"
            subprocess.run(["7z", "a", "-tzip", *options, os.path.join(work, archive), *names],
                           cwd=src, check=True, capture_output=True)
            made[archive] = None
        # PPMd items whose models differ in size: one thread decoding them in turn (a worker
        # keeps its model's memory between items) must give each the memory it asks for. 7z
        # keeps the items in name order: runs.bin's model of 1 MiB, then text.txt's of 16 MiB.
        for options, group in [(["-mo=16", "-mmem=1m"], ["empty.txt", "noise.bin", "runs.bin"]),
                               ([], ["text.txt"])]:
            subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", *options,
                            os.path.join(work, MIXED_PPMD), *group],
                           cwd=src, check=True, capture_output=True)
        made[MIXED_PPMD] = None
    else:
        check(False, "7z is missing: no 7-Zip archives")
    subprocess.run(["zip", "-q", "-Z", "bzip2", os.path.join(work, "zip-bzip2.zip"), *names],
                   cwd=src, check=True)
    made["zip-bzip2.zip"] = None
    for label, method in [("python-bzip2.zip", zipfile.ZIP_BZIP2),
                          ("python-lzma.zip", zipfile.ZIP_LZMA)]:
        with zipfile.ZipFile(os.path.join(work, label), "w", method) as z:
            for name in names:
                z.writestr(name, inputs[name])
        made[label] = None
    # XZ and Zstandard as their programs write them, as no archiver here writes them in a ZIP.
    # (Not the empty file: 7z takes an empty .xz item for one with data after its end.)
    entries = [(name, XZ, 0, tool_output(["xz", "--format=xz", "-6", "-c"], inputs[name]),
                inputs[name]) for name in names if inputs[name]]
    # Two streams one after another, as xz and pixz may leave them.
    twice = inputs["text.txt"][:5000]
    entries.append(("two-streams.txt", XZ, 0,
                    tool_output(["xz", "-c"], twice[:2000]) + tool_output(["xz", "-c"], twice[2000:]),
                    twice))
    raw_zip(os.path.join(work, "xz.zip"), entries)
    made["xz.zip"] = None
    entries = [(name, ZSTD, 0, tool_output(["zstd", "-q", "-19", "-c"], inputs[name]),
                inputs[name]) for name in names]
    entries.append(("old-number.bin", ZSTD_OLD, 0,
                    tool_output(["zstd", "-q", "-c"], inputs["runs.bin"]), inputs["runs.bin"]))
    raw_zip(os.path.join(work, "zstd.zip"), entries)
    # The files must be the inputs themselves.
    made["zstd.zip"] = {name: data for name, _, _, _, data in entries}
    return made


def extracts_as_7z(work, archive, expected, inputs, options=()):
    """Tests and extracts the archive; the files must be 7z's, or those expected where given."""
    code, out, err = tool("-t", *options, archive, cwd=work)
    check(code == 0, f"{archive}: test exit {code} {out} {err}")
    out_dir = "out-" + archive
    code, _, err = tool("-o", *options, "-d", out_dir, archive, cwd=work)
    check(code == 0, f"{archive}: extract exit {code} {err}")
    got = files(os.path.join(work, out_dir))
    if expected is None:
        ref = os.path.join(work, "ref-" + archive)
        subprocess.run(["7z", "x", "-y", "-o" + ref, archive], cwd=work, check=True,
                       capture_output=True)
        expected = files(ref)
    check(got == expected, f"{archive}: extracted files differ: {sorted(got)} {sorted(expected)}")
    check(all(got.get(name, data) == data for name, data in inputs.items()) and
          len(set(inputs) & set(got)) >= len(inputs) - 1,
          f"{archive}: the inputs not extracted as they were: {sorted(got)}")


def refused(work, archive, exit_code, said):
    """The archive's one item fails with the exit code and message (which -t shows in the
    item's line on standard output for an item refused before its data), and leaves no
    file."""
    for options in [["-t"], ["-o", "-d", "out-" + archive]]:
        code, out, err = tool(*options, archive, cwd=work)
        shown = out + err if options == ["-t"] else err
        check(code == exit_code and all(words in shown for words in said),
              f"{archive} {options}: exit {code}, expected {exit_code} and {said}; {out} {err}")
    left = files(os.path.join(work, "out-" + archive)) if os.path.isdir(
        os.path.join(work, "out-" + archive)) else {}
    check(not left, f"{archive}: left {sorted(left)}")


def cut_short(work, archives, inputs):
    """A stream of each method that ends before its end: the item's packed size is made to fit
    it, so that the stream itself, not the archive, is short."""
    names = {BZIP2: "BZip2", LZMA: "LZMA", PPMD: "PPMd", XZ: "XZ", ZSTD: "Zstd"}
    done = set()
    for archive in archives:
        for name, method, flags, packed, data in packed_items(os.path.join(work, archive)):
            if name != "text.txt" or f"{names[method]}-{flags & 2}" in done:
                continue
            label = f"{names[method]}-{flags & 2}"
            done.add(label)
            data = inputs[name]
            short = f"short-{label}.zip"
            raw_zip(os.path.join(work, short), [(name, method, flags, packed[:len(packed) // 2],
                                                data)])
            refused(work, short, 2, ["corrupt compressed data", names[method]])
            # What follows a stream's end within the item is refused as well.
            longer = f"trailing-{label}.zip"
            raw_zip(os.path.join(work, longer), [(name, method, flags, packed + b"\0garbage", data)])
            refused(work, longer, 2, ["corrupt compressed data", names[method]])
    check({"BZip2-0", "LZMA-0", "LZMA-2", "PPMd-0", "XZ-0", "Zstd-0"} <= done,
          f"cut short: only {sorted(done)}")


def large_bzip2(work):
    """A bzip2 item large enough to be decoded a block at a time on the threads (two here,
    whatever the cores): the same files as one thread makes, and the same failure, with no
    file, where a block is damaged."""
    import bz2
    rng = random.Random(12)
    data = rng.randbytes(1 << 20) + b"".join(
        bytes([rng.getrandbits(8)]) * rng.randint(1, 600) for _ in range(4000))
    packed = bz2.compress(data, 1)
    archive = "bzip2-blocks.zip"
    raw_zip(os.path.join(work, archive), [("large.bin", BZIP2, 0, packed, data)])
    for threads in ("1", "2"):
        out_dir = f"out-{threads}-{archive}"
        code, _, err = tool("-o", "--threads", threads, "-d", out_dir, archive, cwd=work)
        got = files(os.path.join(work, out_dir))
        check(code == 0 and got == {"large.bin": data},
              f"{archive} --threads {threads}: exit {code} {err} {sorted(got)}")
    damaged = bytearray(packed)
    damaged[len(packed) // 2] ^= 0x10
    said = []
    for threads in ("1", "2"):
        broken = f"bzip2-blocks-damaged-{threads}.zip"
        raw_zip(os.path.join(work, broken), [("large.bin", BZIP2, 0, bytes(damaged), data)])
        out_dir = "out-" + broken
        code, _, err = tool("-o", "--threads", threads, "-d", out_dir, broken, cwd=work)
        left = files(os.path.join(work, out_dir)) if os.path.isdir(
            os.path.join(work, out_dir)) else {}
        check(code == 2 and "BZip2" in err and not left,
              f"{broken}: exit {code} {err} {sorted(left)}")
        said.append(err.replace(broken, ""))
    check(said[0] == said[1], f"a damaged block: {said[0]!r} on one thread, {said[1]!r} on two")


def too_much_memory(work):
    """Headers that ask for more memory than allowed are refused before anything is
    allocated, with exit 81 as unzip gives for what it does not support."""
    data = b"x" * 1000
    # LZMA: version 9.20, properties 5 bytes: lc=3 lp=0 pb=2, a 4 GiB - 1 dictionary.
    lzma = bytes([9, 20, 5, 0, 93]) + struct.pack("<I", 0xFFFFFFFF) + b"\0" * 16
    # XZ: the dictionary byte of the block's LZMA2 filter raised to 40 (4 GiB - 1), the block
    # header's CRC made to match.
    xz = bytearray(tool_output(["xz", "--format=xz", "-c"], data))
    header_size = (xz[12] + 1) * 4
    check(xz[14:17] == b"\x21\x01\x16", f"xz: unexpected block header {xz[12:24].hex()}")
    xz[16] = 40
    xz[12 + header_size - 4:12 + header_size] = struct.pack(
        "<I", zlib.crc32(bytes(xz[12:12 + header_size - 4])))
    # Zstandard: a frame whose window descriptor asks for 2^32 bytes, then one raw block.
    zstd = bytes.fromhex("28b52ffd") + bytes([0x00, 22 << 3]) + bytes([0x09, 0, 0]) + b"x"
    for label, method, packed, name in [("LZMA", LZMA, lzma, "LZMA"), ("XZ", XZ, bytes(xz), "XZ"),
                                        ("Zstd", ZSTD, zstd, "Zstd")]:
        archive = f"memory-{label}.zip"
        raw_zip(os.path.join(work, archive), [("big.txt", method, 0, packed, data)])
        refused(work, archive, 81, ["more memory needed than allowed", name])


def long_window(work, inputs):
    """What zstd --long=31 writes asks for a window of 2 GiB: read where the program may have
    it, refused as too much memory in a 32-bit program."""
    archive = "zstd-long31.zip"
    text = inputs["text.txt"]
    raw_zip(os.path.join(work, archive),
            [("long.txt", ZSTD, 0, tool_output(["zstd", "-q", "--long=31", "-c"], text), text)])
    if args.word_bits == 32:
        refused(work, archive, 81, ["more memory needed than allowed", "Zstd"])
        return
    code, _, err = tool("-o", "-d", "out-" + archive, archive, cwd=work)
    got = files(os.path.join(work, "out-" + archive))
    check(code == 0 and got == {"long.txt": text}, f"{archive}: exit {code} {err} {sorted(got)}")


def version(work):
    """--version names every method this build reads and WinZip AES, which the methods library
    registers as a cipher layer rather than a codec."""
    code, out, err = tool("--version", cwd=work)
    methods = ("Stored (0), Shrunk (1), Reduce1-4 (2-5), Implode (6), Defl (8), Def64 (9), "
               "BZip2 (12), LZMA (14), Zstd (93), XZ (95), PPMd (98)")
    check(code == 0 and f"compression methods: {methods}\n" in out.replace("\r\n", "\n"),
          f"--version: exit {code} {out!r} {err}")
    check("traditional PKWARE encryption and WinZip AES encryption" in out,
          f"--version does not name WinZip AES: {out!r}")


def run(work):
    src = os.path.join(work, "src")
    inputs = make_inputs(src)
    archives = make_archives(work, src, inputs)
    for archive, expected in archives.items():
        extracts_as_7z(work, archive, expected, inputs,
                       ["--threads", "1"] if archive == MIXED_PPMD else [])
    cut_short(work, archives, inputs)
    large_bzip2(work)
    too_much_memory(work)
    long_window(work, inputs)
    version(work)


with tempfile.TemporaryDirectory() as work:
    run(work)
finish()

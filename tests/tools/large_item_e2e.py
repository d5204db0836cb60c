#!/usr/bin/env python3
"""One real item over 4 GiB: made by Python's zipfile (ZIP64, deflated), then listed, tested
and extracted by tavunzip, the extracted file checked by its size and CRC-32. Prints the wall
time and peak resident memory of each tavunzip run: the memory must not grow with the item.

Opt-in (minutes of work, about 4 GiB of temporary disk): configure with -DTAV_LARGE_TESTS=ON
and run `ctest -R tavunzip_large`, or run this script with --tool <tavunzip>.
"""
import argparse
import os
import re
import subprocess
import tempfile
import time
import zipfile
import zlib

from e2e_support import check, finish

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
parser.add_argument("--mib", type=int, default=4 * 1024 + 64, help="item size in MiB")
args = parser.parse_args()


def chunks(count):
    """count MiB: mostly zeros, with 4 KiB of varying bytes in every MiB so that the data is
    not one long match."""
    for i in range(count):
        noise = bytes((i * 31 + j * 7 + (j >> 8)) & 0xFF for j in range(4096))
        yield noise + bytes(1024 * 1024 - 4096)


def timed(*arguments, cwd):
    command = ([args.emulator] if args.emulator else []) + [args.tool, *arguments]
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=cwd, capture_output=True,
                            text=True, errors="replace")
    seconds = time.perf_counter() - start
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
    rss = int(found.group(1)) / 1024 if found else float("nan")
    print(f"tavunzip {' '.join(arguments)}: {seconds:.1f} s, peak RSS {rss:.1f} MiB")
    return result, rss


with tempfile.TemporaryDirectory(prefix="large-item-", dir=os.getcwd()) as work:
    start = time.perf_counter()
    crc, size = 0, 0
    with zipfile.ZipFile(os.path.join(work, "big.zip"), "w", zipfile.ZIP_DEFLATED,
                         compresslevel=1) as z:
        with z.open("big.bin", "w", force_zip64=True) as item:
            for chunk in chunks(args.mib):
                item.write(chunk)
                crc = zlib.crc32(chunk, crc)
                size += len(chunk)
    print(f"made a {size} byte item in {time.perf_counter() - start:.1f} s, archive "
          f"{os.path.getsize(os.path.join(work, 'big.zip'))} bytes")

    result, _ = timed("-l", "big.zip", cwd=work)
    check(result.returncode == 0 and f"{size}" in result.stdout, f"list: {result.stdout}")
    result, test_rss = timed("-t", "big.zip", cwd=work)
    check(result.returncode == 0, f"test: exit {result.returncode} {result.stderr[-500:]}")
    result, extract_rss = timed("-o", "-d", "out", "big.zip", cwd=work)
    check(result.returncode == 0, f"extract: exit {result.returncode} {result.stderr[-500:]}")
    out = os.path.join(work, "out", "big.bin")
    check(os.path.getsize(out) == size, f"extracted {os.path.getsize(out)} bytes of {size}")
    got = 0
    with open(out, "rb") as stream:
        while block := stream.read(1 << 24):
            got = zlib.crc32(block, got)
    check(got == crc, f"extracted CRC {got:08x}, item's {crc:08x}")
    check(max(test_rss, extract_rss) < 64, "peak memory grows with the item")

finish()

#!/usr/bin/env python3
"""tavunzip.exe on a Windows console: what the console window shows, read back from its screen
buffer by console_screen.exe, under Wine.

Names in every script show whole on the console whatever its code page, standard output and
standard error keep their order there, and output sent to a file instead stays UTF-8 bytes.
Where Wine gives no console to read back, the script says so in one line and is skipped (77).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import zipfile

from e2e_support import check, finish

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--screen", required=True, help="console_screen.exe")
parser.add_argument("--emulator", required=True)
args = parser.parse_args()
args.tool, args.screen, args.emulator = (os.path.abspath(path)
                                         for path in (args.tool, args.screen, args.emulator))

NAMES = ["zażółć gęślą jaźń.txt", "Кириллица/файл.txt", "漢字/中文.txt", "Ελληνικά.txt",
         "emoji 😀.txt", "plain.txt"]


def on_console(*arguments, output=None, error=None, cwd, program=None):
    """Runs the tool (or the program) with standard output and error on a console (or the files
    named); returns its exit code and the lines the console shows."""
    redirect = (["--output", output] if output else []) + (["--error", error] if error else [])
    result = subprocess.run([args.emulator, args.screen, *redirect, program or args.tool,
                             *arguments],
                            cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    text = result.stdout.decode("utf-8", errors="replace")
    if result.returncode == 77 and text.startswith("console_screen: no console"):
        print(text.strip())
        sys.exit(77)
    return result.returncode, text.splitlines()


def windows_path(path):
    """The Windows name of a Linux path (Wine's drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(work):
    archive = os.path.join(work, "names.zip")
    with zipfile.ZipFile(archive, "w") as z:
        for name in NAMES:
            z.writestr(name, name.encode())

    # The names as they are, one a line, and in the last column of the listing.
    code, lines = on_console("-Z1", "names.zip", cwd=work)
    check(code == 0 and lines == NAMES, f"-Z1 on the console: exit {code} {lines}")
    code, lines = on_console("-l", "names.zip", cwd=work)
    listed = [line[30:] for line in lines[3:-2]]
    check(code == 0 and lines[0] == "Archive:  names.zip" and listed == NAMES,
          f"-l on the console: exit {code} {lines}")

    # Standard output and error on one console in the order they were written: the damaged
    # item's line between the items tested before and after it.
    damaged = os.path.join(work, "damaged.zip")
    with zipfile.ZipFile(damaged, "w") as z:
        for name in ["a ż.txt", "zły плохой.txt", "c ć.txt"]:
            z.writestr(name, b"the data of " + name.encode())
    with open(damaged, "r+b") as stream:
        data = bytearray(stream.read())
        data[data.index("the data of zły".encode())] ^= 1
        stream.seek(0)
        stream.write(data)
    # (-t reports a bad CRC on standard output, as unzip does; extraction on standard error.)
    code, lines = on_console("-t", "--threads", "1", "damaged.zip", cwd=work)
    check(code == 2 and len(lines) == 5 and lines[0] == "Archive:  damaged.zip"
          and lines[1].startswith("    testing: a ż.txt ") and lines[1].endswith(" OK")
          and lines[2].startswith("    testing: zły плохой.txt ") and " bad CRC " in lines[2]
          and lines[3].startswith("    testing: c ć.txt ")
          and lines[4] == "At least one error was detected in damaged.zip.",
          f"-t on the console: exit {code} {lines}")
    code, lines = on_console("-o", "-d", "out", "--threads", "1", "damaged.zip", cwd=work)
    check(code == 2 and len(lines) == 5 and lines[0] == "Archive:  damaged.zip"
          and lines[1].startswith(" extracting: out\\a ż.txt")
          and lines[2].startswith(" extracting: out\\zły плохой.txt")
          and lines[3].startswith("tavunzip: zły плохой.txt: ")
          and lines[4].startswith(" extracting: out\\c ć.txt"),
          f"extraction on the console: exit {code} {lines}")

    # One stream on the console, the other in a file: the file gets UTF-8 bytes, line ends as
    # the C library writes them in text mode.
    listing = os.path.join(work, "listing.txt")
    code, lines = on_console("-Z1", "damaged.zip", "nothing*", output=windows_path(listing),
                             cwd=work)
    check(code == 11 and lines == ["caution: filename not matched:  nothing*"],
          f"error on the console: exit {code} {lines}")
    code, lines = on_console("-Z1", "names.zip", output=windows_path(listing), cwd=work)
    with open(listing, "rb") as stream:
        written = stream.read()
    check(code == 0 and lines == [] and written == "".join(n + "\r\n" for n in NAMES).encode(),
          f"output to a file: exit {code} {lines} {written!r}")
    errors = os.path.join(work, "errors.txt")
    code, lines = on_console("-o", "-d", "out", "--threads", "1", "damaged.zip",
                             error=windows_path(errors), cwd=work)
    with open(errors, "rb") as stream:
        written = stream.read().decode("utf-8", errors="replace")
    check(code == 2 and len(lines) == 4 and written.startswith("tavunzip: zły плохой.txt: ")
          and written.endswith("\r\n") and written.count("\n") == 1,
          f"errors to a file: exit {code} {lines} {written!r}")

    # What the platform layer puts together: characters cut between writes, a line longer than
    # it holds, a surrogate pair at the edge of one console call, standard output held back
    # before standard error, and a cut character at the very end.
    code, lines = on_console("--writes", cwd=work, program=args.screen)
    expected = ["split: zażółć 😀 end", "x" * 20000 + "😀", "y" * 8191 + "😀 after",
                "held error ł", "printed При 42", "last \ufffd"]
    check(code == 0 and lines == expected,
          f"writes: exit {code} {[line[:60] + '...' + line[-20:] for line in lines]}")


with tempfile.TemporaryDirectory(prefix="tavunzip-console-", dir=os.getcwd()) as work:
    run(work)
finish()

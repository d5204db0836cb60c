#!/usr/bin/env python3
"""The options that change what extraction leaves on the disk (times, the archive's own time,
which names the masks take, the names written), tavunzip beside Info-ZIP's unzip over one table of command lines:
the same output, exit code, files, and times of every file and folder written (a time that
unzip leaves to the moment of writing is compared as "now"), and the archive's time after it.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time
import zipfile

from e2e_support import check, finish

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
args = parser.parse_args()

os.environ["TZ"] = "UTC"
ARCHIVE_TIME = 1_500_000_000  # the archives' own time before each run


def stamped(path, when):
    os.utime(path, (when, when))


def make_archives(work):
    """t.zip: files and folders with distinct old times, each with its extended timestamp (odd
    seconds: those of the DOS field are even); dos.zip: the same without it (zip -X); dirs.zip:
    folders alone; c.zip: t.zip with a comment; ctl.zip and kept.zip: names with control
    characters."""
    src = os.path.join(work, "src")
    layout = {"d/": 946_684_800, "d/a.txt": 981_173_107, "d/e/": 1_012_709_107,
              "d/e/b.txt": 1_012_709_109, "top.txt": 1_100_000_001}
    if not args.emulator:
        layout["d/e/star*.txt"] = 1_000_000_001  # no name for Windows
    for name in sorted(layout, key=len, reverse=True):
        path = os.path.join(src, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as stream:
                stream.write(name + "\n")
    for name, when in sorted(layout.items(), key=lambda pair: -len(pair[0])):
        stamped(os.path.join(src, name), when)
    names = sorted(layout)
    for archive, options in (("t.zip", []), ("dos.zip", ["-X"])):
        subprocess.run(["zip", "-q", *options, os.path.join(work, archive), *names], cwd=src,
                       check=True)
    subprocess.run(["zip", "-q", os.path.join(work, "dirs.zip"), "d/", "d/e/"], cwd=src,
                   check=True)
    # Control characters in names; kept.zip without DEL, which unzip -^ shows raw and
    # tavunzip as "^?".
    names = {"ctl.zip": ["a\x01b.txt", "tab\there.txt", "d\x1b[31m/e.txt", "del\x7f.txt"]}
    names["kept.zip"] = names["ctl.zip"][:3]
    for archive, stored in names.items():
        with zipfile.ZipFile(os.path.join(work, archive), "w") as z:
            for name in stored:
                z.writestr(zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6)), name)
    with zipfile.ZipFile(os.path.join(work, "up.zip"), "w") as z:
        for name in ("../up1.txt", "in/../../up2.txt", "ok.txt", "../updir/"):
            z.writestr(zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6)), name)
    shutil.copy(os.path.join(work, "t.zip"), os.path.join(work, "c.zip"))
    subprocess.run(["zip", "-qz", os.path.join(work, "c.zip")], input=b"a comment\n",
                   check=True)


def written(root, started):
    """Each path below root with its kind and time: "now" for a time not before the run."""
    found = {}
    for folder, folders, names in os.walk(root):
        for name in folders + names:
            path = os.path.join(folder, name)
            when = int(os.lstat(path).st_mtime)
            found[os.path.relpath(path, root)] = (
                "dir" if name in folders else "file", "now" if when >= started else when)
    return found


def beside_unzip(work, archive, arguments, names=()):
    """Runs unzip and the tool with the arguments, then a fresh copy of the archive (its time
    set to ARCHIVE_TIME) and the names after it, in the folder "out"."""
    seen = {}
    for side, program in (("unzip", ["unzip"]),
                          ("ours", ([args.emulator] if args.emulator else []) + [args.tool])):
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        shutil.copy(os.path.join(work, archive), os.path.join(out, archive))
        stamped(os.path.join(out, archive), ARCHIVE_TIME)
        started = int(time.time())
        result = subprocess.run(program + arguments + [archive, *names], cwd=out, capture_output=True,
                                stdin=subprocess.DEVNULL)
        # Lines as this system writes them, and the folder separator the archive has.
        texts = [text.replace(b"\r\n", b"\n") for text in (result.stdout, result.stderr)]
        if args.emulator:
            texts = [text.replace(b"\\", b"/") for text in texts]
        seen[side] = (result.returncode, *texts, written(out, started))
    what = " ".join([*arguments, archive, *names])
    code, out, err, files = seen["ours"]
    expected_code, expected_out, expected_err, expected_files = seen["unzip"]
    check(code == expected_code, f"{what}: exit {code}, unzip {expected_code} {err!r}")
    check(out == expected_out, f"{what}: standard output\n{out!r}\nunzip's:\n{expected_out!r}")
    check(err == expected_err, f"{what}: standard error {err!r}, unzip's {expected_err!r}")
    check(files == expected_files,
          f"{what}: files and times\n{sorted(files.items())}\nunzip's:\n"
          f"{sorted(expected_files.items())}")


# (archive, options before it, names after it)
CASES = [
    # Times: stored ones for every item; -D none for folders; -DD none at all; from the
    # extended timestamp or else the DOS fields.
    ("t.zip", ["-q"], []),
    ("t.zip", ["-D"], []),
    ("t.zip", ["-DD"], []),
    ("t.zip", ["-D", "-D-D"], []),
    ("dos.zip", ["-qD"], []),
    ("dos.zip", ["-qDD"], []),
    # The archive's own time: that of its newest file (folders do not count), set in place of
    # any mode but -z; no file selected leaves it and exits 11; quiet, or not.
    ("t.zip", ["-T"], []),
    ("dos.zip", ["-T"], []),
    ("t.zip", ["-qT"], []),
    ("t.zip", ["-lT"], []),
    ("t.zip", ["-tT"], []),
    ("t.zip", ["-zT"], []),
    ("c.zip", ["-Tz"], []),
    ("t.zip", ["-T", "-d", "elsewhere"], []),
    ("dirs.zip", ["-T"], []),
    # Masks and exclusions choose the files whose newest time the archive takes.
    ("t.zip", ["-T"], ["d/a.txt"]),
    ("t.zip", ["-T"], ["-x", "d/e/*", "top.txt"]),
    ("t.zip", ["-T"], ["nonesuch"]),
    ("t.zip", ["-T"], ["d/e/"]),
    # -W: "*" and "?" stop at "/", "**" crosses it; a mask that matches nothing is named.
    ("t.zip", ["-W"], ["d/*"]),
    ("t.zip", ["-W"], ["**.txt", "-x", "d/e/star?.txt"]),
    ("t.zip", ["-W"], ["*", "d/?/b.txt"]),
    ("t.zip", ["-qW"], ["d/e/star\\*.txt"]),
    # Control characters are dropped from the names written and shown, and kept with -^.
    ("ctl.zip", [], []),
    ("kept.zip", ["-^"], []),
    # -: (asked for): names are written where their ".." lead, out of the target folder too.
    ("up.zip", ["-:", "-d", "t"], []),
]


def parents_refused(work):
    """Without -: a name with ".." is refused (where unzip drops the ".." and extracts it):
    nothing is written out of the target folder, nor anywhere else for such a name."""
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    result = subprocess.run(([args.emulator] if args.emulator else []) +
                            [args.tool, os.path.join(work, "up.zip"), "-d", "t"], cwd=out,
                            capture_output=True, stdin=subprocess.DEVNULL)
    found = written(out, 0)
    check(result.returncode == 1 and sorted(found) == ["t", os.path.join("t", "ok.txt")]
          and result.stderr.count(b"unsafe path") == 3,
          f"up.zip without -: {result.returncode} {found} {result.stderr!r}")

with tempfile.TemporaryDirectory(prefix="options-e2e-", dir=os.getcwd()) as work:
    make_archives(work)
    for archive, arguments, names in CASES:
        # Windows names hold no control characters (they are mapped as the manual says), and
        # Windows follows "in/../.." without making "in" as unzip does.
        if not (args.emulator and archive in ("ctl.zip", "kept.zip", "up.zip")):
            beside_unzip(work, archive, arguments, names)
    parents_refused(work)
finish()

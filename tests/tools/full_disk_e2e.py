#!/usr/bin/env python3
"""tavunzip on a disk that fills up, and with a standard output that cannot be written.

A small tmpfs is mounted for the run (this needs root; where mounting is refused the script
says so and is skipped). Items fill it at different points: the first item, the middle of a
large item, the temporary file of a file being replaced, and one of many small files. Each
time the item that did not fit is named with "write error (disk full?)", the run ends with
unzip's exit code 50, no partial or temporary file is left, every file that is there is whole,
and a file that was being replaced is exactly as it was. With --wineprefix the tool is a
Windows program, and the tmpfs is its drive T:.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

from e2e_support import check, finish

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
parser.add_argument("--wineprefix", help="the Wine prefix, to map drive T: onto the tmpfs")
args = parser.parse_args()

DISK_BYTES = 2 * 1024 * 1024


def tool(*arguments, cwd, stdout=subprocess.PIPE):
    command = ([args.emulator] if args.emulator else []) + [args.tool, *arguments]
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE)
    return result.returncode, result.stderr.decode("utf-8", "replace")


def noise(size, seed):
    """Bytes that do not compress."""
    return random.Random(seed).randbytes(size)


def make_zip(path, items):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in items:
            z.writestr(name, data)


class SmallDisk:
    """A tmpfs of DISK_BYTES, mounted on a fresh folder; under Wine also drive T:."""

    def __init__(self, work):
        self.mount = os.path.join(work, "disk")
        os.mkdir(self.mount)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % DISK_BYTES, "tmpfs",
                                 self.mount], capture_output=True, text=True)
        self.mounted = result.returncode == 0
        self.reason = result.stderr.strip()
        self.drive = None
        if self.mounted and args.wineprefix:
            self.drive = os.path.join(args.wineprefix, "dosdevices", "t:")
            if os.path.lexists(self.drive):
                os.remove(self.drive)
            os.symlink(self.mount, self.drive)

    def empty(self):
        for name in os.listdir(self.mount):
            path = os.path.join(self.mount, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def folder(self):
        """The tmpfs as the tool names it."""
        return "T:\\" if self.drive else self.mount

    def files(self):
        return sorted(os.listdir(self.mount))

    def read(self, name):
        with open(os.path.join(self.mount, name), "rb") as f:
            return f.read()

    def close(self):
        if self.drive:
            os.remove(self.drive)
        if self.mounted:
            subprocess.run(["umount", "-l", self.mount])


def no_leftovers(disk, what):
    check(not [n for n in disk.files() if n.startswith("~tav")],
          "%s: no temporary file is left (%s)" % (what, disk.files()))


def full_disk_cases(work, disk):
    big = noise(3 * 1000 * 1000, 1)
    small = b"a small file that fits\n" * 400

    # The first item does not fit.
    archive = os.path.join(work, "first.zip")
    make_zip(archive, [("big.bin", big)])
    code, err = tool("-d", disk.folder(), archive, cwd=work)
    check(code == 50, "first item: exit code 50, got %d (%s)" % (code, err))
    check("big.bin: write error (disk full?)" in err, "first item: the message names it: " + err)
    check(disk.files() == [], "first item: nothing is left on the disk: %s" % disk.files())

    # A large item fills the disk half-way; the items around it are whole.
    disk.empty()
    archive = os.path.join(work, "middle.zip")
    make_zip(archive, [("before.txt", small), ("big.bin", big), ("after.txt", small)])
    code, err = tool("--threads", "1", "-d", disk.folder(), archive, cwd=work)
    check(code == 50, "middle: exit code 50, got %d (%s)" % (code, err))
    check(err.count("write error (disk full?)") == 1, "middle: one item fails: " + err)
    check(disk.files() == ["after.txt", "before.txt"], "middle: the others are there: %s"
          % disk.files())
    check(all(disk.read(n) == small for n in disk.files()), "middle: the others are whole")

    # The temporary file of a file being replaced does not fit: the old file stays.
    disk.empty()
    old = noise(1200 * 1000, 2)
    with open(os.path.join(disk.mount, "program.exe"), "wb") as f:
        f.write(old)
    archive = os.path.join(work, "update.zip")
    make_zip(archive, [("program.exe", noise(1000 * 1000, 3))])
    code, err = tool("-o", "-d", disk.folder(), archive, cwd=work)
    check(code == 50, "replace: exit code 50, got %d (%s)" % (code, err))
    check("program.exe: write error (disk full?)" in err, "replace: the message: " + err)
    check(disk.files() == ["program.exe"] and disk.read("program.exe") == old,
          "replace: the existing file is exactly as it was")
    no_leftovers(disk, "replace")

    # Many small files, on one thread and on several: each file there is whole.
    archive = os.path.join(work, "many.zip")
    contents = {"f%04d.bin" % i: noise(3000, 100 + i) for i in range(900)}
    make_zip(archive, sorted(contents.items()))
    for threads in ("1", "4"):
        disk.empty()
        code, err = tool("--threads", threads, "-d", disk.folder(), archive, cwd=work)
        what = "many small files on %s thread(s)" % threads
        check(code == 50, "%s: exit code 50, got %d" % (what, code))
        present = disk.files()
        check(0 < len(present) < len(contents), "%s: some fit, some not (%d)"
              % (what, len(present)))
        check(all(disk.read(n) == contents[n] for n in present), what + ": every file is whole")
        failed = [n for n in contents if n + ": write error (disk full?)" in err
                  or n + ": cannot create" in err]
        check(len(failed) + len(present) == len(contents),
              "%s: every missing file is named (%d + %d of %d)"
              % (what, len(failed), len(present), len(contents)))
        no_leftovers(disk, what)


def standard_output_cases(work):
    archive = os.path.join(work, "pipe.zip")
    make_zip(archive, [("a.bin", noise(200 * 1000, 4)), ("b.bin", noise(200 * 1000, 5))])
    with open("/dev/full", "wb") as full:
        code, err = tool("-p", archive, cwd=work, stdout=full)
        check(code == 50, "-p to a full device: exit code 50, got %d (%s)" % (code, err))
        check("write error on standard output" in err, "-p to a full device: the message: " + err)
        check(err.count("\n") == 1, "-p to a full device: one message, not one per item: " + err)
        code, err = tool("-l", archive, cwd=work, stdout=full)
        check(code == 50, "-l to a full device: exit code 50, got %d (%s)" % (code, err))

    # A reader that goes away: no message, and no success either.
    command = ([args.emulator] if args.emulator else []) + [args.tool, "-p", archive]
    process = subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.read(10)
    process.stdout.close()
    err = process.stderr.read().decode("utf-8", "replace")
    code = process.wait()
    check(code != 0, "-p to a closed pipe: not a success")
    check("tavunzip" not in err, "-p to a closed pipe: ends quietly: " + err)


with tempfile.TemporaryDirectory() as work:
    standard_output_cases(work)
    disk = SmallDisk(work)
    try:
        if disk.mounted:
            full_disk_cases(work, disk)
        else:
            print("SKIP (full-disk cases only): cannot mount a small tmpfs here: " + disk.reason)
    finally:
        disk.close()
finish()

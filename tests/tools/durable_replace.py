#!/usr/bin/env python3
"""The system calls behind replacing a file, seen through strace.

tavunzip -o extracts an archive of two items into a folder where one of them already exists.
The item that replaces a file must have its temporary file's data synced before the rename
over the old file, and the folder synced after it; the item that replaces nothing must go
without either (nothing can be lost, and extraction into an empty folder stays fast): it is
created exclusively under its own name, with no temporary file and no rename.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile

from e2e_support import check, finish

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--strace", required=True)
args = parser.parse_args()


with tempfile.TemporaryDirectory() as work:
    archive = os.path.join(work, "t.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("installed.exe", b"new program " * 1000)
        z.writestr("added.txt", b"a file that replaces nothing")
    out = os.path.join(work, "out")
    os.mkdir(out)
    with open(os.path.join(out, "installed.exe"), "wb") as f:
        f.write(b"old program")
    log = os.path.join(work, "strace.log")
    result = subprocess.run([args.strace, "-f", "-qq", "-o", log, "-e",
                             "trace=openat,open,close,fsync,fdatasync,sync,syncfs,"
                             "rename,renameat,renameat2",
                             # One thread: the log is read as one sequence of calls, which
                             # strace splits into unfinished and resumed halves when threads
                             # call at once.
                             args.tool, "--threads", "1", "-o", "-d", "out", "t.zip"],
                            cwd=work, capture_output=True, text=True)
    if result.returncode != 0 and "ptrace" in result.stderr:
        print("SKIP: strace cannot trace here:", result.stderr.strip())
        sys.exit(77)
    check(result.returncode == 0, "tavunzip exit code %d: %s" % (result.returncode, result.stderr))
    with open(os.path.join(out, "installed.exe"), "rb") as f:
        check(f.read() == b"new program " * 1000, "the existing file was replaced")
    check(sorted(os.listdir(out)) == ["added.txt", "installed.exe"], "no temporary file is left")

    # The calls in order, as (name, arguments, result); the process id in front is dropped.
    # A name given relative to an open folder's descriptor (openat, renameat) is written out
    # as the folder's path, as a call with AT_FDCWD names it.
    calls = []
    folders = {}  # open folder descriptor -> the folder's path
    synced = {}  # index of an fsync of an open folder's descriptor -> the folder's path
    for line in open(log):
        match = re.match(r"\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)", line)
        if not match:
            continue
        name, arguments, result = match.group(1), match.group(2), int(match.group(3))
        if name.startswith(("open", "rename")):
            arguments = re.sub(r'\b(\d+), "([^"]*)"',
                               lambda m: ('AT_FDCWD, "%s/%s"' % (folders[int(m.group(1))],
                                                                 m.group(2))
                                          if int(m.group(1)) in folders else m.group(0)),
                               arguments)
        if name == "fsync" and arguments.isdigit() and int(arguments) in folders:
            synced[len(calls)] = folders[int(arguments)]
        if name == "close" and arguments.isdigit():
            folders.pop(int(arguments), None)
        if name in ("open", "openat") and "O_DIRECTORY" in arguments and result >= 0:
            folders[result] = re.search(r'"([^"]*)"', arguments).group(1).rstrip("/")
        calls.append((name, arguments, result))

    def temp_of(target):
        """The temporary file renamed to out/<target>, and the index of that rename."""
        for index, (name, arguments, _) in enumerate(calls):
            found = re.search(r'"([^"]*~tav[^"]*)", (?:AT_FDCWD, )?"out/%s"' % re.escape(target),
                              arguments)
            if name.startswith("rename") and found:
                return found.group(1), index
        return None, None

    def descriptor_calls(temp, before):
        """The calls made on the temporary file's descriptor between its opening and the rename."""
        opened = [i for i, (name, arguments, result) in enumerate(calls[:before])
                  if name in ("open", "openat") and '"%s"' % temp in arguments and result >= 0]
        if not opened:
            return []
        fd = calls[opened[-1]][2]
        seen = []
        for name, arguments, _ in calls[opened[-1] + 1:before]:
            if re.match(r"%d\b" % fd, arguments):
                seen.append(name)
                if name == "close":
                    break
        return seen

    temp, rename = temp_of("installed.exe")
    check(temp is not None, "the replaced file comes from a temporary file by rename")
    if temp is not None:
        check(descriptor_calls(temp, rename) == ["fsync", "close"],
              "the temporary file is synced, then closed, before it is renamed over the old "
              "file: %s" % descriptor_calls(temp, rename))
        # The folder is synced right after the rename: through the descriptor it is held open
        # by, or one opened for the purpose.
        after = calls[rename + 1:rename + 3]
        held = synced.get(rename + 1) == "out"
        opened = (len(after) == 2 and after[0][0] in ("open", "openat")
                  and re.search(r'"out/?"', after[0][1]) and "O_DIRECTORY" in after[0][1]
                  and after[1][0] == "fsync" and after[1][1] == str(after[0][2]))
        check(held or opened, "the folder is synced right after the rename: %s" % after)
    temp, rename = temp_of("added.txt")
    check(temp is None, "the new file is not renamed into place")
    created = [(arguments, result) for name, arguments, result in calls
               if name in ("open", "openat") and '"out/added.txt"' in arguments]
    check(len(created) == 1 and "O_CREAT" in created[0][0] and "O_EXCL" in created[0][0]
          and created[0][1] >= 0,
          "the new file is created once, exclusively, under its own name: %s" % created)
    temps = {re.search(r'"([^"]*~tav[^"]*)"', arguments).group(1) for name, arguments, _ in calls
             if name in ("open", "openat") and "~tav" in arguments}
    check(len(temps) == 1, "one temporary file in all, for the replaced file: %s" % temps)
    syncs = [c for c in calls if c[0] in ("fsync", "fdatasync", "sync", "syncfs")]
    check(len(syncs) == 2, "two syncs in all (the replacing file's data and its folder): %s" % syncs)

finish()

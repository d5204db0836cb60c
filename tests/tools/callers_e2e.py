#!/usr/bin/env python3
"""Programs that call unzip, run with tavunzip as the "unzip" first in PATH: what they find and
print must be what they find and print with unzip itself.

zipgrep (from unzip's own package) lists the members with "unzip -Z1" and reads each with
"unzip -p-L". It is a POSIX shell script that reads unzip's lines as POSIX lines: the native
tool is its "unzip".
"""
import argparse
import os
import subprocess
import tempfile
import zipfile

from e2e_support import check, finish

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--zipgrep", required=True)
args = parser.parse_args()


def as_unzip(work):
    """A folder holding a link named unzip to the tool, for the front of PATH."""
    folder = os.path.join(work, "as-unzip")
    os.makedirs(folder)
    os.symlink(os.path.abspath(args.tool), os.path.join(folder, "unzip"))
    return folder


def caller(command, work, front=None):
    """Runs the caller with unzip, or with the tool first in PATH (front); returns its exit
    code, standard output and standard error."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("UNZIP", None)
    env.pop("UNZIPOPT", None)
    if front:
        env["PATH"] = front + os.pathsep + env["PATH"]
    result = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                            capture_output=True)
    return result.returncode, result.stdout, result.stderr


def zipgrep(work, front):
    """zipgrep's searches: every member, some members, egrep's options, nothing found; a
    member whose name holds a backslash, which zipgrep escapes for unzip's wildcards."""
    with zipfile.ZipFile(os.path.join(work, "search.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", "first line\nthe needle is here\nlast line\n")
        z.writestr("docs/b.txt", "Needle in capitals\nno match\nneedle again\n" * 3)
        z.writestr("docs/", "")
        z.writestr("c.bin", bytes(range(256)) * 10)
        z.writestr("back\\slash.txt", "needle behind a backslash\n")
        z.writestr("-dash.txt", "needle after a dash\n")
    for arguments in [["needle", "search.zip"], ["-i", "needle", "search.zip"],
                      ["-c", "needle", "search.zip"], ["-l", "needle", "search.zip"],
                      ["needle", "search.zip", "docs/*"], ["needle", "search.zip", "-x", "a.txt"],
                      ["haystack", "search.zip"], ["needle", "missing.zip"]]:
        expected = caller([args.zipgrep, *arguments], work)
        got = caller([args.zipgrep, *arguments], work, front)
        what = f"zipgrep {' '.join(arguments)}"
        check(got[0] == expected[0], f"{what}: exit {got[0]}, with unzip {expected[0]} {got[2]!r}")
        check(got[1] == expected[1], f"{what}: {got[1]!r}\nwith unzip: {expected[1]!r}")
    # What it finds with unzip is what is there.
    _, found, _ = caller([args.zipgrep, "needle", "search.zip"], work)
    for line in [b"a.txt:the needle is here", b"back\\slash.txt:needle behind a backslash"]:
        check(line in found.splitlines(), f"zipgrep with unzip finds no {line!r}: {found!r}")


with tempfile.TemporaryDirectory(prefix="callers-e2e-", dir=os.getcwd()) as work:
    zipgrep(work, as_unzip(work))
finish()

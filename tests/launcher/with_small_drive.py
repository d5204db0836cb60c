#!/usr/bin/env python3
"""Runs a Windows test program with a small file system of its own as one of the Wine
prefix's drives: a tmpfs is mounted (root only), the drive letter is pointed at it, and the
program learns the letter from TAV_FULL_DRIVE. Where mounting is refused, says so in one line
and ends with 77 (skipped).

Usage: with_small_drive.py --wineprefix DIR --drive f: --size 1m -- COMMAND...
"""
import argparse
import os
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--wineprefix", required=True)
parser.add_argument("--drive", default="f:")
parser.add_argument("--size", default="1m")
parser.add_argument("command", nargs=argparse.REMAINDER)
args = parser.parse_args()
command = args.command[1:] if args.command[:1] == ["--"] else args.command

with tempfile.TemporaryDirectory() as mount:
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + args.size, "tmpfs", mount],
                            capture_output=True, text=True)
    if result.returncode != 0:
        print("SKIP: cannot mount a small tmpfs here:", result.stderr.strip())
        sys.exit(77)
    link = os.path.join(args.wineprefix, "dosdevices", args.drive.lower())
    try:
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(mount, link)
        env = dict(os.environ, TAV_FULL_DRIVE=args.drive.upper())
        status = subprocess.run(command, env=env).returncode
    finally:
        if os.path.lexists(link):
            os.remove(link)
        subprocess.run(["umount", "-l", mount])
    sys.exit(status)

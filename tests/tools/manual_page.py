#!/usr/bin/env python3
"""tavunzip's manual page: man renders it without a warning, and it describes every option the
usage names and every exit code the tool gives."""
import argparse
import os
import re
import subprocess

from e2e_support import check, finish

parser = argparse.ArgumentParser()
parser.add_argument("--page", required=True)
parser.add_argument("--tool", required=True)
parser.add_argument("--exit-codes", required=True, help="tavunzip's ExitCode.h")
args = parser.parse_args()

env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
result = subprocess.run(["man", "--warnings", "-l", args.page], capture_output=True, text=True,
                        env=env)
check(result.returncode == 0 and result.stderr == "",
      f"man --warnings: exit {result.returncode}\n{result.stderr}")
# The rendered text, with the hyphenation at line ends undone.
text = re.sub(r"[\u2010-]\n\s+", "", result.stdout)
words = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text))

# The usage's lines after its synopsis, which names "-opts" and "-x" as places.
usage = subprocess.run([args.tool, "--help"], capture_output=True, text=True,
                       check=True).stdout.split("\n", 1)[1]
for option in sorted(set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", usage))):
    check(option in words, f"the manual does not describe {option}")

with open(args.exit_codes, encoding="utf-8") as stream:
    codes = re.findall(r"=\s*(\d+)", stream.read())
section = text[text.index("EXIT STATUS"):]
for code in codes:
    check(re.search(rf"^\s+{code}\s", section, re.M) is not None,
          f"the manual does not describe exit code {code}")
finish()

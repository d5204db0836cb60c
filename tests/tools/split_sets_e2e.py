#!/usr/bin/env python3
"""tavunzip on split sets and byte-splits, against 7-Zip's extraction of the same set.

Sets are made at run time: by Info-ZIP's zip (-s, several part sizes, ZIP64 with -fz) and by
7-Zip (-v, a byte-split of one archive). Each is tested and extracted from the name of its
last part and of a middle part, on one thread and on several; the files must be 7-Zip's, byte
for byte. A set with a part taken away extracts the items that do not need it, fails the
others naming the part, and leaves no file of theirs. With --emulator the tool is a Windows
program run through that wrapper (wine); everything else runs natively.
"""
import argparse
import os
import random
import shutil
import subprocess
import tempfile

from e2e_support import check, files, finish, run_tool

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
args = parser.parse_args()


def tool(*arguments, cwd):
    return run_tool(args.tool, args.emulator, arguments, cwd)


def make_content(folder):
    """Files that fill several parts: text that compresses, bytes that do not (larger than a
    part, so their data cross boundaries), small files and one in a folder."""
    rng = random.Random(7)
    os.makedirs(os.path.join(folder, "sub"))
    with open(os.path.join(folder, "text.txt"), "w") as stream:
        stream.writelines(f"line {i} of some text\n" for i in range(40000))
    with open(os.path.join(folder, "noise.bin"), "wb") as stream:
        stream.write(rng.randbytes(300_000))
    for i in range(20):
        with open(os.path.join(folder, f"small{i:02}.txt"), "w") as stream:
            stream.write(f"small file {i}\n" * (i + 1))
    with open(os.path.join(folder, "sub", "inner.bin"), "wb") as stream:
        stream.write(rng.randbytes(90_000))


def seven_zip_extract(work, name, target):
    subprocess.run(["7z", "x", "-y", f"-o{target}", name], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    return files(os.path.join(work, target))


def parts_of(work, stem):
    return sorted(n for n in os.listdir(work) if n.startswith(stem + "."))


def check_reads_like_7zip(work, stem, names):
    """Tests and extracts the set from each name given; the files must be 7-Zip's."""
    expected = seven_zip_extract(work, names[0], f"ref-{stem}")
    check(len(expected) == 23, f"{stem}: 7-Zip extracted {len(expected)} files")
    for name in names:
        code, out, err = tool("-t", name, cwd=work)
        check(code == 0, f"{stem} -t {name}: exit {code} {out[-300:]} {err}")
        for threads in ["1", "4"]:
            target = f"out-{name}-{threads}"
            code, _, err = tool("-q", "--threads", threads, "-d", target, name, cwd=work)
            check(code == 0, f"{stem}: extract {name} on {threads} threads: exit {code} {err}")
            check(files(os.path.join(work, target)) == expected,
                  f"{stem}: {name} on {threads} threads: files differ from 7-Zip's")


def split_sets(work):
    cases = [
        # (part size, extra zip options)
        ("64k", []),
        ("100k", []),
        ("150k", []),
        ("64k", ["-fz"]),
    ]
    for index, (size, options) in enumerate(cases):
        stem = f"set{index}"
        subprocess.run(["zip", "-q", "-r", "-s", size, *options, f"{stem}.zip", "content"],
                       cwd=work, check=True)
        parts = parts_of(work, stem)
        check(len(parts) > 2, f"{stem}: zip -s {size} made only {parts}")
        check_reads_like_7zip(work, stem, [f"{stem}.zip", parts[1]])


def upper_case_names(work):
    """A set whose parts are named in upper case (as DOS tools write them) read from any of
    them."""
    for name in parts_of(work, "set0"):
        shutil.copyfile(os.path.join(work, name),
                        os.path.join(work, "UPPER." + name.split(".")[1].upper()))
    check_reads_like_7zip(work, "UPPER", ["UPPER.ZIP", "UPPER.Z02"])


def byte_split(work):
    subprocess.run(["7z", "a", "-tzip", "-v100k", "bytes.zip", "content"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    volumes = parts_of(work, "bytes")
    check(len(volumes) > 2, f"7z -v100k made only {volumes}")
    check_reads_like_7zip(work, "bytes", ["bytes.zip.001", volumes[-1], volumes[1]])


def missing_part(work, stem, part):
    """A part of a set taken away (the first, or one in the middle): what lies wholly elsewhere
    is extracted as 7-Zip extracts it from the whole set; the rest fails, named, with no file
    left."""
    subprocess.run(["zip", "-q", "-r", "-s", "64k", f"{stem}.zip", "content"], cwd=work,
                   check=True)
    whole = seven_zip_extract(work, f"{stem}.zip", f"ref-{stem}")
    gone = f"{stem}.{part}"
    os.remove(os.path.join(work, gone))
    code, out, err = tool("-l", f"{stem}.zip", cwd=work)
    check(code == 1, f"{gone} gone, -l: exit {code} (expected 1: a warning)")
    check(f"missing part {gone}" in err, f"{gone} gone, -l: says {err!r}")
    code, out, err = tool("-o", "-d", f"out-{stem}", f"{stem}.zip", cwd=work)
    check(code == 2, f"{gone} gone, extract: exit {code} (expected 2)")
    got = files(os.path.join(work, f"out-{stem}"))
    failed = {line.split(": ")[1] for line in err.splitlines()
              if line.endswith(f": missing part {gone}") and "warning" not in line}
    check(failed and got, f"{gone} gone: failed {sorted(failed)}, extracted {sorted(got)}")
    check(set(got) | failed == set(whole) and not set(got) & failed,
          f"{gone} gone: files {sorted(got)} and failures {sorted(failed)} against {sorted(whole)}")
    check(all(got[name] == whole[name] for name in got), f"{gone} gone: a file differs")


def missing_last_part(work):
    """Without its last part the set has no directory: nothing can be read."""
    subprocess.run(["zip", "-q", "-r", "-s", "64k", "nolast.zip", "content"], cwd=work,
                   check=True)
    os.remove(os.path.join(work, "nolast.zip"))
    code, out, err = tool("-l", "nolast.z01", cwd=work)
    check(code == 9, f"nolast.zip gone: exit {code}")
    check("missing part nolast.zip" in err, f"nolast.zip gone: says {err!r}")


def main():
    work = tempfile.mkdtemp(prefix="tav-split-")
    try:
        make_content(os.path.join(work, "content"))
        split_sets(work)
        upper_case_names(work)
        byte_split(work)
        missing_part(work, "gap", "z02")
        missing_part(work, "nofirst", "z01")
        missing_last_part(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    finish()


main()

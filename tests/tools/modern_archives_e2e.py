#!/usr/bin/env python3
"""tavunzip on archives as today's tools write them, against Info-ZIP's unzip.

Each archive is made at run time by the tool that writes it; tavunzip must test it, list it
and extract it as unzip does (same files and bytes, same exit code). With --emulator the tool
is a Windows program run through that wrapper (wine); everything else runs natively.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import zipfile

from e2e_support import check, files, finish, run_tool

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
args = parser.parse_args()


def tool(*arguments, cwd):
    return run_tool(args.tool, args.emulator, arguments, cwd)


def same_as_unzip(work, archive):
    """Tests, lists (verbosely, with the methods) and extracts the archive; the files must be
    unzip's."""
    code, out, err = tool("-t", archive, cwd=work)
    check(code == 0, f"{archive}: test exit {code} {out} {err}")
    code, out, err = tool("-v", archive, cwd=work)
    check(code == 0, f"{archive}: verbose list exit {code} {err}")
    ref = os.path.join(work, "ref-" + archive)
    subprocess.run(["unzip", "-qq", "-o", archive, "-d", ref], cwd=work, check=True)
    code, _, err = tool("-o", "-d", "out-" + archive, archive, cwd=work)
    check(code == 0, f"{archive}: extract exit {code} {err}")
    check(files(os.path.join(work, "out-" + archive)) == files(ref),
          f"{archive}: extracted files differ from unzip's")
    return out


def make_empty(work):
    zipfile.ZipFile(os.path.join(work, "empty.zip"), "w").close()
    for option in ["-l", "-t"]:
        code, out, err = tool(option, "empty.zip", cwd=work)
        reference = subprocess.run(["unzip", option, "empty.zip"], cwd=work, capture_output=True)
        check(code == reference.returncode == 1, f"empty.zip {option}: exit {code}")
        check("zipfile is empty" in err, f"empty.zip {option}: says {out!r} {err!r}")


def make_long_comment(work):
    with zipfile.ZipFile(os.path.join(work, "comment.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", "text beside a long comment\n" * 50)
        z.comment = bytes(range(256)) * 255 + b"x" * 255  # 65,535 bytes
    same_as_unzip(work, "comment.zip")


def make_zip64(work):
    """ZIP64 as Info-ZIP's zip and Python's zipfile write it."""
    with open(os.path.join(work, "h.txt"), "w") as stream:
        stream.write("hello from a ZIP64 archive\n" * 100)
    subprocess.run(["zip", "-q", "-fz", "fz.zip", "h.txt"], cwd=work, check=True)
    numbers = "".join(f"{i}\n" for i in range(1, 101)).encode()
    # From a pipe into a file: ZIP64 sizes in the local header, version needed 4.5.
    subprocess.run(["zip", "-q", "pipe.zip", "-"], cwd=work, input=numbers, check=True)
    # From a pipe to a pipe: a data descriptor with 8-byte sizes after the data.
    streamed = subprocess.run(["zip", "-q", "-", "-"], cwd=work, input=numbers,
                              capture_output=True, check=True).stdout
    check(streamed[6] & 8, "zip into a pipe wrote no data descriptor")
    with open(os.path.join(work, "stream.zip"), "wb") as out:
        out.write(streamed)
    with zipfile.ZipFile(os.path.join(work, "forced.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for name, size in [("a.bin", 5000), ("b/c.txt", 70000)]:
            with z.open(name, "w", force_zip64=True) as item:
                item.write(bytes((i * 7) % 251 for i in range(size)))
    for archive in ["fz.zip", "pipe.zip", "stream.zip", "forced.zip"]:
        same_as_unzip(work, archive)


def make_deflate64(work):
    """Deflate64 as 7-Zip writes it: words repeated across more than 32 KiB."""
    words = [bytes((97 + (i * 7 + j * 3) % 26) for j in range(3 + i % 7)) for i in range(3000)]
    with open(os.path.join(work, "words.txt"), "wb") as stream:
        stream.write(b" ".join(words[(i * 2654435761) % 3000] for i in range(150000)))
    subprocess.run(["7z", "a", "-tzip", "-mm=Deflate64", "d64.zip", "words.txt"], cwd=work,
                   check=True, stdout=subprocess.DEVNULL)
    listing = same_as_unzip(work, "d64.zip")
    check(" Def64N " in listing, f"d64.zip: listed as {listing!r}")


def make_prepended(work):
    """A stub put in front of an archive whose offsets were not moved: read with the offsets
    moved, with unzip's warning and its exit code 1 after an otherwise clean run."""
    with zipfile.ZipFile(os.path.join(work, "inner.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", "moved by the bytes in front\n" * 40)
        z.writestr("d/b.txt", "and this one too\n")
    with open(os.path.join(work, "inner.zip"), "rb") as stream:
        inner = stream.read()
    with open(os.path.join(work, "stub.zip"), "wb") as stream:
        stream.write(b"MZ" + bytes(998) + inner)
    warning = "1000 extra bytes at beginning or within zipfile"
    for option in ["-t", "-l"]:
        code, out, err = tool(option, "stub.zip", cwd=work)
        check(code == 1, f"stub.zip {option}: exit {code} {out} {err}")
        check(warning in err, f"stub.zip {option}: says {err!r}")
    ref = os.path.join(work, "ref-stub")
    reference = subprocess.run(["unzip", "-qq", "-o", "stub.zip", "-d", ref], cwd=work,
                               capture_output=True)
    code, _, err = tool("-o", "-d", "out-stub", "stub.zip", cwd=work)
    check(code == reference.returncode == 1, f"stub.zip: extract exit {code} {err}")
    check(files(os.path.join(work, "out-stub")) == files(ref) != {},
          "stub.zip: extracted files differ from unzip's")


def set_version_needed(path, name, version):
    """Writes the version needed to extract into the named entry's local and central headers."""
    with zipfile.ZipFile(path) as z:
        local = z.getinfo(name).header_offset
    with open(path, "r+b") as stream:
        data = bytearray(stream.read())
        data[local + 4:local + 6] = version.to_bytes(2, "little")
        at = data.find(b"PK\x01\x02")
        while at != -1:
            length = int.from_bytes(data[at + 28:at + 30], "little")
            if data[at + 46:at + 46 + length] == name.encode():
                data[at + 6:at + 8] = version.to_bytes(2, "little")
            at = data.find(b"PK\x01\x02", at + 4)
        stream.seek(0)
        stream.write(data)


def make_versions_and_dos_folders(work):
    """An item is read by its method, whatever version it says it needs; a folder made on DOS
    or Windows may be marked by its attribute alone (unzip 6.0 writes it as an empty file and
    then fails the files inside it; 7-Zip makes the folder, and so do we)."""
    path = os.path.join(work, "marks.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        folder = zipfile.ZipInfo("folder")
        folder.create_system = 0
        folder.external_attr = 0x10
        z.writestr(folder, b"")
        inner = zipfile.ZipInfo("folder/inner.txt")
        inner.create_system = 0
        z.writestr(inner, b"inside the folder\n" * 20, zipfile.ZIP_DEFLATED)
    set_version_needed(path, "folder/inner.txt", 63)
    code, out, err = tool("-o", "-d", "out-marks", "marks.zip", cwd=work)
    check(code == 0, f"marks.zip: exit {code} {out} {err}")
    check(os.path.isdir(os.path.join(work, "out-marks", "folder")), "marks.zip: no folder made")
    check(files(os.path.join(work, "out-marks")) == {"folder/inner.txt": b"inside the folder\n" * 20},
          "marks.zip: extracted files differ")
    code, out, err = tool("-t", "marks.zip", cwd=work)
    check(code == 0, f"marks.zip -t: exit {code} {out} {err}")


def run(work):
    make_empty(work)
    make_prepended(work)
    make_versions_and_dos_folders(work)
    make_long_comment(work)
    make_zip64(work)
    if shutil.which("7z"):
        make_deflate64(work)
    else:
        check(False, "7z is missing: no Deflate64 archive")


with tempfile.TemporaryDirectory(prefix="modern-e2e-", dir=os.getcwd()) as work:
    run(work)
finish()

#!/usr/bin/env python3
"""tavunzip as zipinfo (-Z, and run under the name zipinfo) beside Debian's zipinfo: standard
output, standard error and the exit code, byte for byte, over a table of archives and
options. Archives come from tests/data and are made here with zip, 7z and Python's zipfile,
and written byte by byte where an entry's fields (host, attributes, method, flags, sizes,
dates) must take values no archiver at hand writes. Skips where zipinfo is absent."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

from e2e_support import check, finish, on_terminal

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
parser.add_argument("--data", required=True)
args = parser.parse_args()

ZIPINFO = shutil.which("zipinfo")
if ZIPINFO is None:
    print("SKIP: no zipinfo")
    sys.exit(77)


def run(program, arguments, cwd, env):
    result = subprocess.run(program + arguments, cwd=cwd, capture_output=True,
                            stdin=subprocess.DEVNULL, env=dict(os.environ, **env))
    out, err = (stream.replace(b"\r\n", b"\n") for stream in (result.stdout, result.stderr))
    return result.returncode, out, err


def entry_zip(path, entries, comment=b""):
    """A ZIP whose entries take the given fields (keys of the dicts below; the data is a run
    of one byte, its packed form one of another: listings never read it)."""
    body, directory = bytearray(), bytearray()
    for e in entries:
        name = e["name"].encode()
        data = b"x" * e.get("size", 1)
        packed = b"y" * e.get("csize", len(data))
        extra = e.get("extra", b"")
        offset = len(body)
        fields = (e.get("need", 20), e.get("flags", 0), e.get("method", 0),
                  e.get("time", 0x5A21), e.get("date", 0x5892), zlib.crc32(data))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields, len(packed), len(data),
                            len(name), len(extra)) + name + extra + packed
        comment = e.get("comment", b"")
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.get("made", 0x031E),
                                 *fields, len(packed), len(data),
                                 len(name), len(extra), len(comment), 0, e.get("internal", 0),
                                 e.get("external", 0o100644 << 16), offset) + name + extra + comment
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory),
                      len(body), len(comment)) + comment
    with open(path, "wb") as stream:
        stream.write(body + directory + end)


def make_archives(work):
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "docs", "empty"))
    files = {"a.txt": b"hello\n", "r.bin": os.urandom(5000), "run.sh": b"#!/bin/sh\n",
             "docs/numbers.txt": "".join(f"{n}\n" for n in range(3000)).encode(),
             "docs/a name longer than the column.txt": b"long\n"}
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as stream:
            stream.write(data)
    os.chmod(os.path.join(src, "run.sh"), 0o4755)
    os.symlink("a.txt", os.path.join(src, "link"))
    zip_ = ["zip", "-q", "-r", "-y"]
    subprocess.run(zip_ + ["-z", "../t.zip", "."], cwd=src, check=True,
                   input=b"The comment\nof two lines\n")
    subprocess.run(zip_ + ["-0", "-X", "../stored.zip", "."], cwd=src, check=True)
    subprocess.run(zip_ + ["-Z", "bzip2", "../bzip2.zip", "."], cwd=src, check=True)
    subprocess.run(zip_ + ["-P", "secret", "../crypt.zip", "a.txt", "docs"], cwd=src, check=True)
    subprocess.run(zip_ + ["-fz", "../zip64.zip", "a.txt", "docs/numbers.txt"], cwd=src,
                   check=True)
    subprocess.run(["zip", "-q", "-", "a.txt"], cwd=src, check=True,
                   stdout=open(os.path.join(work, "streamed.zip"), "wb"))
    if shutil.which("7z"):
        subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "../7z.zip", "a.txt", "docs",
                        "run.sh"], cwd=src, check=True)
        subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-psecret", "-mem=AES256",
                        "../7z-aes.zip", "a.txt"], cwd=src, check=True)
    if shutil.which("bsdtar"):
        subprocess.run(["bsdtar", "-a", "-cf", "../bsdtar.zip", "a.txt", "docs", "link"], cwd=src,
                       check=True)
    # Python's zipfile: a ZIP64 entry, a UTF-8 name, LZMA.
    with zipfile.ZipFile(os.path.join(work, "python64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("big.txt", "w", force_zip64=True) as stream:
            stream.write(b"x" * 1000)
        z.writestr("\u03c0.txt", "pi")
        z.writestr(zipfile.ZipInfo("lzma.txt"), "lzma" * 100, compress_type=zipfile.ZIP_LZMA)
    # FAT and NTFS entries as Windows archivers write them: DOS attributes alone, or with a
    # POSIX mode beside them that agrees with them or not.
    with zipfile.ZipFile(os.path.join(work, "fat.zip"), "w") as z:
        for name, system, attributes in [
                ("READ.ME", 0, 0x21), ("HIDDEN.SYS", 0, 0x27), ("GAME.EXE", 0, 0x20),
                ("Setup.Bat", 0, 0x20), ("DIR/", 0, 0x10), ("both.txt", 0, 0o100644 << 16 | 0x20),
                ("disagree.txt", 0, 0o100755 << 16 | 0x20), ("ntfs.txt", 11, 0x20),
                ("ntfs-dir/", 11, 0x10), ("hpfs", 6, 0x01), ("vfat", 14, 0x22)]:
            info = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
            info.create_system, info.external_attr = system, attributes
            z.writestr(info, b"" if name.endswith("/") else name.encode())
        z.comment = b"made on FAT"
    # Every host's attributes, the hosts past the table too.
    hosts = []
    for host in list(range(0, 21)) + [30, 31, 255]:
        for kind, external in [("file", (0o100755 << 16) | 0x20), ("dos", 0x27),
                               ("dir", (0o40755 << 16) | 0x10), ("none", 0),
                               ("link", 0x01 | (0o120777 << 16))]:
            hosts.append(dict(name=f"h{host}-{kind}", made=(host << 8) | 20, external=external))
    for mode in [0o1, 0o3, 0o7, 0o77, 0o177, 0o377, 0o777, 0o775]:
        hosts.append(dict(name=f"vms{mode:o}", made=(2 << 8) | 20, external=mode << 16))
    for kind in range(16):
        hosts.append(dict(name=f"theos-type{kind}", made=(18 << 8) | 20, external=kind << 28))
    for bits in range(16):
        hosts.append(dict(name=f"theos{bits}", made=(18 << 8) | 20, external=1 << (bits + 16)))
        hosts.append(dict(name=f"amiga{bits}", made=(1 << 8) | 20, external=1 << (bits + 16)))
        hosts.append(dict(name=f"type{bits}", made=(3 << 8) | 20,
                          external=((bits << 12) | 0o6644) << 16))
    entry_zip(os.path.join(work, "hosts.zip"), hosts)
    # Every method's abbreviation, with the option bits of deflate and implode.
    methods = [dict(name=f"m{method}-f{flags}", method=method, flags=flags)
               for method in list(range(0, 21)) + [93, 95, 96, 97, 98, 99, 255, 999, 1000, 65535]
               for flags in [0, 2, 4, 6]]
    entry_zip(os.path.join(work, "methods.zip"), methods)
    # Flags, sizes and ratios, versions, dates out of range.
    fields = [
        dict(name="descriptor", flags=8), dict(name="extra", extra=b"\x99\x99\x00\x00"),
        dict(name="both", flags=8, extra=b"\x99\x99\x00\x00"), dict(name="text", internal=1),
        dict(name="crypt-text", internal=1, flags=1, size=20, csize=40),
        dict(name="crypt-bin", flags=9, size=20, csize=40), dict(name="empty", size=0, csize=0),
        dict(name="grows", size=100, csize=150), dict(name="grows-little", size=1000, csize=1004),
        dict(name="half", size=1000, csize=995), dict(name="much", size=9, csize=10000),
        dict(name="all", size=10, csize=0), dict(name="large", size=3000000, csize=3001500),
        dict(name="v63", made=(3 << 8) | 63), dict(name="v100", made=(3 << 8) | 100),
        dict(name="v255", made=(3 << 8) | 255), dict(name="d1980", date=0x0021, time=0),
        dict(name="d2107", date=0xFF9F, time=0xBF7D), dict(name="dbad", date=0x01E0, time=0xFFFF),
        dict(name="dzero", date=0, time=0),
        dict(name="ut", extra=struct.pack("<HHBi", 0x5455, 5, 1, 1700000000)),
        dict(name="ut-no-mtime", extra=struct.pack("<HHBi", 0x5455, 5, 2, 1700000000)),
        dict(name="ctrl\x1b[1mname")]
    # Extra blocks: each size of dump, the blocks zipinfo names and describes.
    for size in [0, 8, 20, 24, 28, 40]:
        fields.append(dict(name=f"block{size}", extra=struct.pack("<HH", 0x9999, size) +
                           bytes(range(size))))
    for block_id in [0x0001, 0x0007, 0x0009, 0x000a, 0x000d, 0x2605, 0x4453, 0x4c41, 0x5855,
                     0x6375, 0x7855, 0x7875]:
        fields.append(dict(name=f"id{block_id:04x}", extra=struct.pack("<HH", block_id, 8) +
                           bytes(range(1, 9))))
    # A Unicode Path block: its version, the CRC of the name as stored, the name in UTF-8.
    unicode_path = b"\x01" + struct.pack("<I", zlib.crc32(b"path")) + "p\u00e4th".encode()
    fields.append(dict(name="path", extra=struct.pack("<HH", 0x7075, len(unicode_path)) +
                       unicode_path))
    fields.append(dict(name="cut", extra=struct.pack("<HH", 0x9999, 20) + b"ab"))
    # A Unicode Path block left behind by a rename: it names another stored name.
    stale_path = b"\x01" + struct.pack("<I", zlib.crc32(b"old")) + b"old"
    fields.append(dict(name="renamed", extra=struct.pack("<HH", 0x7075, len(stale_path)) +
                       stale_path))
    fields.append(dict(name="qdos", extra=struct.pack("<HH", 0xfb4a, 8) + b"QZHD\0\0\0\0"))
    for flags in [0, 1, 2, 4, 7]:
        fields.append(dict(name=f"ut{flags}", extra=struct.pack("<HHB", 0x5455, 1, flags)))
    fields.append(dict(name="commented", comment=b"a file comment\r\nof two lines"))
    entry_zip(os.path.join(work, "fields.zip"), fields)
    zipfile.ZipFile(os.path.join(work, "empty.zip"), "w").close()
    with zipfile.ZipFile(os.path.join(work, "empty-comment.zip"), "w") as z:
        z.comment = b"nothing inside"
    for name in ["infozip.zip", "methods.zip", "python.zip", "encrypted.zip", "sfx.exe"]:
        shutil.copy(os.path.join(args.data, "zip", name), os.path.join(work, "data-" + name))
    for name in ["Zip.shrink.zip", "Zip.implode.zip", "Zip.reduce1.zip"]:
        shutil.copy(os.path.join(args.data, "legacy", name), work)


def sample(table):
    """The whole table natively; under the emulator, where each run costs a second, its first
    and last rows: the logic is the same, the Windows side is the point."""
    return table if not args.emulator else table[:1] + table[-1:]


def beside_zipinfo(work, program, arguments, env=None, codes_only=False):
    expected = run([ZIPINFO], arguments, work, env or {})
    got = run(program, arguments, work, env or {})
    what = f"{' '.join(program[-2:])} {' '.join(arguments)} {env or ''}"
    if codes_only:
        check(got[0] == expected[0], f"{what}: exit {got[0]}, zipinfo's {expected[0]}")
        return
    check(got == expected, f"{what}:\n{got[1].decode(errors='replace')}{got[2]!r} exit {got[0]}"
                           f"\nzipinfo's:\n{expected[1].decode(errors='replace')}"
                           f"{expected[2]!r} exit {expected[0]}")


def listings(work, program):
    """Each format and modifier over archives of every kind, in two time zones (the
    extended timestamp's time is local)."""
    archives = ["t.zip", "stored.zip", "bzip2.zip", "crypt.zip", "zip64.zip", "streamed.zip",
                "fat.zip", "hosts.zip", "methods.zip", "fields.zip", "Zip.shrink.zip",
                "Zip.implode.zip", "Zip.reduce1.zip", "data-infozip.zip", "data-methods.zip",
                "data-python.zip", "data-encrypted.zip", "data-sfx.exe"]
    archives += [name for name in ["7z.zip", "7z-aes.zip", "bsdtar.zip", "python64.zip"]
                 if os.path.exists(os.path.join(work, name))]
    for archive in sample(archives):
        for options in sample([[], ["-m"], ["-l"], ["-2"], ["-T"], ["-lT"]]):
            beside_zipinfo(work, program, [*options, archive])
        # (An implode archive whose Win32 times block zipinfo reads as more than it is.)
        if archive != "Zip.implode.zip":
            beside_zipinfo(work, program, ["-v", archive])
    # (Windows' C library knows the zones by other names.)
    for zone in ["UTC"] if args.emulator else ["UTC", "America/New_York", "Asia/Kolkata"]:
        for options in [["-T"], ["-l"]]:
            beside_zipinfo(work, program, [*options, "t.zip"], {"TZ": zone})
            beside_zipinfo(work, program, [*options, "fields.zip"], {"TZ": zone})
        beside_zipinfo(work, program, ["-v", "t.zip"], {"TZ": zone})


def modifiers(work, program):
    """Header, totals and comment, alone and with each format; "-" turning letters off; the
    last format given wins; named members leave out header and totals unless asked for."""
    for options in sample([["-h"], ["-t"], ["-z"], ["-ht"], ["-hz"], ["-tz"], ["-h", "-t"],
                    ["-s", "-t"], ["-2", "-z"], ["-2zht"], ["-1z"], ["-1", "-t"], ["-M"],
                    ["-l-t"], ["--h-t"], ["--t"], ["-h-h"], ["-t-t"], ["-h-h", "-t"],
                    ["-h", "-t-t"], ["-hh-h"], ["-t-h"], ["-s-s"], ["-l-l"], ["-l-s"],
                    ["-lm"], ["-ml"], ["-l1"], ["-1l"], ["-T-T"], ["-z-z"], ["-Z"], ["-Tz", "-l"],
                    ["-l", "-T"], ["-h", "-T"], ["-mt", "--", "t.zip"]]):
        beside_zipinfo(work, program, [*options, "t.zip"] if "--" not in options else options)
    for arguments in sample([["t.zip", "a.txt"], ["-h", "t.zip", "a.txt"], ["-t", "t.zip", "a.txt"],
                      ["-st", "t.zip", "a.txt", "docs/*"], ["-z", "t.zip", "a.txt"],
                      ["-2z", "t.zip", "a.txt"], ["-2zh", "t.zip", "a.txt"],
                      ["t.zip", "-x", "a.txt"], ["-C", "t.zip", "A.TXT"],
                      ["-mt", "t.zip", "*.txt", "-x", "docs/*"], ["-v", "t.zip", "a.txt"],
                      ["-v", "crypt.zip", "-x", "a.txt"], ["-v", "crypt.zip", "a.txt", "docs/e*"],
                      ["-v", "crypt.zip", "docs/*"], ["-vz", "t.zip"], ["-vh", "t.zip", "a.txt"]]):
        beside_zipinfo(work, program, arguments)


def masks_and_codes(work, program):
    """Masks that match nothing: zipinfo's cautions, and its exit code 11 only where nothing
    was listed; an archive without entries; options after the archive are names."""
    for arguments in sample([["t.zip", "nomatch"], ["-ts", "t.zip", "nomatch"],
                      ["t.zip", "a.txt", "nomatch"], ["-1", "t.zip", "nomatch", "-x", "a.txt"],
                      ["-1", "t.zip", "a.txt", "nomatch"], ["t.zip", "-x", "nomatch"],
                      ["t.zip", "-l"], ["-2", "t.zip", "-x", "*"], ["-v", "t.zip", "nomatch"],
                      ["-v", "t.zip", "a.txt", "nomatch"]]):
        beside_zipinfo(work, program, arguments)
    for archive in ["empty.zip", "empty-comment.zip"]:
        for options in sample([[], ["-1"], ["-2"], ["-h"], ["-t"], ["-z"], ["-2hzt"], ["-l"],
                               ["-v"]]):
            beside_zipinfo(work, program, [*options, archive])
    # Failures in tavunzip's own words, with zipinfo's codes.
    with open(os.path.join(work, "junk.zip"), "wb") as stream:
        stream.write(b"no archive here")
    for arguments in sample([["nosuch.zip"], ["junk.zip"], ["-q", "t.zip"], ["-x", "t.zip"]]):
        beside_zipinfo(work, program, arguments, codes_only=True)


def variables(work, program):
    """ZIPINFO, or ZIPINFOOPT where ZIPINFO is unset, before the command line's options;
    UNZIP is not zipinfo's."""
    for env, arguments in sample([({"ZIPINFO": "-l"}, ["t.zip", "a.txt"]),
                           ({"ZIPINFOOPT": "-m"}, ["t.zip"]),
                           ({"ZIPINFO": "--t", "ZIPINFOOPT": "-l"}, ["t.zip"]),
                           ({"ZIPINFO": "--t"}, ["-st", "t.zip"]),
                           ({"ZIPINFO": "--t"}, ["-t", "t.zip"]),
                           ({"ZIPINFO": "-l"}, ["-2", "t.zip"]),
                           ({"UNZIP": "-l"}, ["t.zip"])]):
        beside_zipinfo(work, program, arguments, env)


def pager(work):
    """-M on a terminal: a screenful (LINES less the question's line) at a time, "--More--"
    between them; Enter goes on, "q" ends the listing with nothing more written. Without -M,
    or off a terminal (the tables above), the listing passes whole."""
    _, whole, _ = run([args.tool, "-Z"], ["hosts.zip"], work, {})
    lines = whole.decode().splitlines()
    os.environ["LINES"] = "10"
    for options, answers, pages in [(["-M"], ["", "q"], 2), ([], [], 0)]:
        screens, left = [], list(answers)

        def respond(shown):
            if shown.endswith("--More--"):
                screens.append(shown[:-len("--More--")])
                return left.pop(0)
            return None
        code, shown = on_terminal(args.tool, ["-Z", *options, "hosts.zip"], work, respond)
        what = f"-Z {' '.join(options)} on a terminal"
        if pages:
            expected = ["\n".join(lines[:9]), "\n" + "\n".join(lines[9:18])]
            check(code == 0 and [screen.replace("\r\n", "\n").rstrip("\n") for screen in screens]
                  == expected and shown.replace("\r\n", "\n") == "q\n",
                  f"{what}: exit {code} {screens!r} then {shown!r}")
        else:
            check(code == 0 and not screens and shown.replace("\r\n", "\n").splitlines() == lines,
                  f"{what}: exit {code} {screens!r} {shown!r}")
    del os.environ["LINES"]


with tempfile.TemporaryDirectory(prefix="zipinfo-e2e-", dir=os.getcwd()) as work:
    os.environ["TZ"] = "UTC"
    make_archives(work)
    # unzip -Z, and a link named zipinfo (a copy named zipinfo.exe under the emulator).
    emulator = [args.emulator] if args.emulator else []
    link = os.path.join(work, "bin", "zipinfo.exe" if args.emulator else "zipinfo")
    os.makedirs(os.path.dirname(link))
    if args.emulator:
        shutil.copy(args.tool, link)
    else:
        os.symlink(os.path.abspath(args.tool), link)
    for program in [emulator + [args.tool, "-Z"], emulator + [link]]:
        listings(work, program)
        modifiers(work, program)
        masks_and_codes(work, program)
        variables(work, program)
    if not args.emulator:
        pager(work)
    # zipinfo's letters in -Z's own word, as the desktop archive managers write them.
    for arguments in [["-ZTs", "t.zip"], ["-Z1", "t.zip"], ["-Zl", "-T", "t.zip"]]:
        expected = run([ZIPINFO], ["-" + arguments[0][2:], *arguments[1:]], work, {})
        got = run(emulator + [args.tool], arguments, work, {})
        check(got == expected, f"{arguments}: {got!r}, zipinfo's {expected!r}")
finish()

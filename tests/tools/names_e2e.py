#!/usr/bin/env python3
"""tavunzip and the names it writes: code pages (-O, -I and the locale's OEM code page),
colons, symbolic links and long paths, against Info-ZIP's unzip where unzip is safe.

The archives are made here, byte by byte where the bytes matter. With --emulator the tool is a
Windows program run through that wrapper (wine): links stay small files holding their targets,
colons are refused, and paths past 260 characters must work.
"""
import argparse
import os
import shutil
import stat
import struct
import subprocess
import tempfile
import zipfile
import zlib

from e2e_support import check, finish

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
args = parser.parse_args()
windows = bool(args.emulator)


def tool(*arguments, cwd, env=None):
    command = ([args.emulator] if args.emulator else []) + [args.tool, *arguments]
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                            env=env, errors="replace", text=True)
    return result.returncode, result.stdout, result.stderr


def unzip(*arguments, cwd):
    result = subprocess.run(["unzip", *arguments], cwd=cwd, stdin=subprocess.DEVNULL,
                            capture_output=True, errors="replace", text=True)
    return result.returncode, result.stdout, result.stderr


def raw_zip(path, entries):
    """A stored archive of (raw name bytes, host, flags, external attributes, data) entries,
    written byte by byte: zipfile would encode the names itself."""
    out, central = b"", b""
    for name, host, flags, external, data in entries:
        crc = zlib.crc32(data)
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0, 0x21, crc, len(data),
                           len(data), len(name), 0) + name + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (host << 8) | 30, 20, flags, 0,
                               0, 0x21, crc, len(data), len(data), len(name), 0, 0, 0, 0,
                               external, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(out), 0)
    with open(path, "wb") as stream:
        stream.write(out + central + end)


def names_listed(out):
    """The names of -Z1's output."""
    return [line for line in out.splitlines() if line]


DOS, UNIX = 0, 3


def code_pages(work):
    """Names without the UTF-8 flag: from the OEM code page for DOS and Windows hosts (the
    locale's on POSIX, -O's when given), as stored for Unix unless -I names a code page. The
    tables are built in: no gconv module is needed (GCONV_PATH points nowhere)."""
    privet866 = "Привет".encode("cp866")
    privet_koi8 = "Привет".encode("koi8_r")
    raw_zip(os.path.join(work, "cp.zip"), [
        (b"dos-" + privet866 + b".txt", DOS, 0, 0, b"1"),
        (b"ntfs-" + privet866 + b".txt", 11, 0, 0, b"2"),
        (b"unix-" + privet_koi8 + b".txt", UNIX, 0, 0, b"3"),
        (b"unix-" + "ß".encode() + b".txt", UNIX, 0, 0, b"4"),
        (b"flag-" + "ż".encode() + b".txt", DOS, 0x800, 0, b"5"),
        # Shift JIS whose second byte is "\" in ASCII: one character, not a folder.
        (b"sjis-" + "表".encode("cp932") + b".txt", DOS, 0, 0, b"6"),
    ])
    base = dict(os.environ, GCONV_PATH="/nonexistent", LC_ALL="", LC_CTYPE="")
    if windows:
        # The emulated system's OEM code page is its own; -O must win over it.
        cases = [(["-O", "CP866"], "", "Привет", "Привет")]
    else:
        cases = [
            # option, LANG, DOS names read as, Unix KOI8-R name read as
            ([], "en_US.UTF-8", privet866.decode("cp437"), privet_koi8.decode("cp437")),
            ([], "ru_RU.UTF-8", "Привет", privet_koi8.decode("cp866")),
            ([], "pl_PL.UTF-8", privet866.decode("cp852"), privet_koi8.decode("cp852")),
            (["-O", "CP866"], "C", "Привет", privet_koi8.decode("cp866")),
            (["-O", "ibm866", "-I", "KOI8-R"], "C", "Привет", "Привет"),
            (["-Ocp866", "-Ikoi8r"], "de_DE.UTF-8", "Привет", "Привет"),
        ]
    for options, lang, dos, unix in cases:
        env = dict(base, LANG=lang) if not windows else None
        code, out, err = tool("-Z1", *options, "cp.zip", cwd=work, env=env)
        names = names_listed(out)
        what = f"code pages {options} LANG={lang}"
        check(code == 0, f"{what}: exit {code} {err}")
        check(f"dos-{dos}.txt" in names, f"{what}: DOS name {names}")
        check(f"ntfs-{dos}.txt" in names, f"{what}: NTFS name {names}")
        if not windows:
            check(f"unix-{unix}.txt" in names, f"{what}: Unix name {names}")
            # -I reads every Unix name from its code page, UTF-8 or not, as unzip's -I does.
            utf8 = "unix-ß.txt" if unix != "Привет" else "unix-" + "ß".encode().decode("koi8_r") + ".txt"
            check(utf8 in names, f"{what}: Unix UTF-8 name {names}")
        check("flag-ż.txt" in names, f"{what}: flagged name {names}")
    code, out, err = tool("-O", "SHIFT_JIS", "-d", "sjis", "cp.zip", cwd=work,
                          env=dict(base, LANG="C") if not windows else None)
    check(code == 0 and os.path.isfile(os.path.join(work, "sjis", "sjis-表.txt")),
          f"-O SHIFT_JIS: exit {code} {err} {os.listdir(os.path.join(work, 'sjis'))}")
    for bad in (["-O", "KLINGON"], ["-I", "CP99999"]):
        code, out, err = tool(*bad, "-l", "cp.zip", cwd=work)
        check(code == 10 and "unknown character set" in err, f"{bad}: exit {code} {err}")


def colons(work):
    """A colon is an ordinary character on POSIX (unzip writes such names too); Windows
    refuses every name with one, and writes nothing for it."""
    names = ["notes: 2024.txt", "12:30 meeting.txt", "d:e/f.txt"]
    with zipfile.ZipFile(os.path.join(work, "colon.zip"), "w") as z:
        for name in names:
            z.writestr(name, name)
        z.writestr("plain.txt", "plain")
    code, out, err = tool("-d", "colon", "colon.zip", cwd=work)
    written = files(os.path.join(work, "colon"))
    if windows:
        check(code == 1 and written == {"plain.txt": b"plain"},
              f"colons on Windows: exit {code} {written} {err}")
        check(all(name.split("/")[0] in err for name in names), f"colons on Windows: {err}")
    else:
        unzip("-q", "-d", "colon-ref", "colon.zip", cwd=work)
        check(code == 0 and written == files(os.path.join(work, "colon-ref")) and
              written.get("notes: 2024.txt") == b"notes: 2024.txt",
              f"colons: exit {code} {written} {err}")


def files(root):
    found = {}
    for folder, folders, names in os.walk(root):
        # A link to a folder is listed with the folders, and not walked into.
        for name in names + [name for name in folders if os.path.islink(os.path.join(folder, name))]:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[os.path.relpath(path, root)] = "-> " + os.readlink(path)
            else:
                with open(path, "rb") as stream:
                    found[os.path.relpath(path, root)] = stream.read()
    return found


LINK = (stat.S_IFLNK | 0o777) << 16
FILE = (stat.S_IFREG | 0o644) << 16
FOLDER = (stat.S_IFDIR | 0o755) << 16 | 0x10


def links(work):
    """Links made as links, last, and nothing ever written through one."""
    outside = os.path.join(work, "outside")
    os.makedirs(outside)
    # (name, external attributes, data) in the archive's order.
    entries = [
        ("rel", LINK, b"target.txt"),
        ("target.txt", FILE, b"target's text"),
        ("abs", LINK, outside.encode() + b"/abs-file"),
        ("dangling", LINK, b"nowhere/at/all"),
        ("sub/", FOLDER, b""),
        ("sub/inner.txt", FILE, b"inner"),
        ("folderlink", LINK, b"sub"),
        # A link, then a file through it: the file must not reach the link's target.
        ("l", LINK, outside.encode()),
        ("l/f", FILE, b"through the link"),
        ("up", LINK, b".."),
        ("up/escaped.txt", FILE, b"escaped"),
    ]
    raw_zip(os.path.join(work, "links.zip"),
            [(name.encode(), UNIX, 0, external, data) for name, external, data in entries])
    code, out, err = tool("-d", "links", "links.zip", cwd=work)
    got = files(os.path.join(work, "links"))
    if windows:
        # Links stay small files holding their targets, as unzip leaves them on Windows.
        check(got.get("rel") == b"target.txt" and got.get("dangling") == b"nowhere/at/all",
              f"links on Windows: {got} {err}")
        return
    check(os.listdir(outside) == [] and not os.path.exists(os.path.join(work, "escaped.txt")),
          f"links: written outside {os.listdir(outside)}")
    expected = {
        "rel": "-> target.txt", "target.txt": b"target's text",
        "abs": "-> " + outside + "/abs-file", "dangling": "-> nowhere/at/all",
        "sub/inner.txt": b"inner", "folderlink": "-> sub", "l": "-> " + outside, "up": "-> ..",
    }
    check(got == expected, f"links: {got}")
    # The items after a link, through it, are refused, as unzip refuses them.
    check(code == 1 and "l/f: " in err and "up/escaped.txt: " in err and
          err.count("symbolic link") == 2, f"links: exit {code} {err}")
    check(os.path.islink(os.path.join(work, "links", "folderlink")) and
          os.path.isfile(os.path.join(work, "links", "folderlink", "inner.txt")),
          "links: a link to a folder")
    # unzip makes the same links (it defers them too).
    unzip("-q", "-d", "links-ref", "links.zip", cwd=work)
    reference = files(os.path.join(work, "links-ref"))
    check(reference == got, f"links: unzip's {reference}")
    for name in ["rel", "abs", "dangling", "folderlink", "l", "up"]:
        check(got.get(name) == reference.get(name), f"links: {name} {got.get(name)} "
                                                    f"unzip: {reference.get(name)}")

    # -t and -p give a link's target as its data; -l lists it as an item.
    code, out, err = tool("-p", "links.zip", "rel", cwd=work)
    check(code == 0 and out == "target.txt", f"links -p: {code} {out!r}")
    code, out, err = tool("-t", "links.zip", "rel", cwd=work)
    check(code == 0 and "OK" in out, f"links -t: {code} {out}")
    code, out, err = tool("-l", "links.zip", "rel", cwd=work)
    check(code == 0 and "10" in out and "rel" in out, f"links -l: {code} {out}")

    # A link already in the target folder: nothing is written through it; unzip writes
    # through it (the file lands in the link's target).
    existing = [("pre/f.txt", FILE, b"must stay inside"), ("pre/g/h.txt", FILE, b"deeper"),
                ("pre/d/", FOLDER, b"")]
    raw_zip(os.path.join(work, "pre.zip"),
            [(name.encode(), UNIX, 0, external, data) for name, external, data in existing])
    for threads in ["1", "2"]:
        target = os.path.join(work, "pre-" + threads)
        os.makedirs(target)
        os.symlink(outside, os.path.join(target, "pre"))
        code, out, err = tool("--threads", threads, "-d", target, "pre.zip", cwd=work)
        check(os.listdir(outside) == [], f"existing link ({threads}): written through it "
                                         f"{os.listdir(outside)}")
        check(code == 1 and err.count("symbolic link") == 3,
              f"existing link ({threads}): exit {code} {err}")

    # The final name a link: replaced with -o, never written through; without -o (and nobody
    # to ask) kept. The target folder itself may be a link.
    with open(os.path.join(outside, "victim"), "w") as stream:
        stream.write("victim")
    real = os.path.join(work, "real-target")
    os.makedirs(real)
    os.symlink(real, os.path.join(work, "via-link"))
    raw_zip(os.path.join(work, "over.zip"), [(b"name", UNIX, 0, FILE, b"new"),
                                             (b"rel", UNIX, 0, LINK, b"elsewhere")])
    os.symlink(os.path.join(outside, "victim"), os.path.join(real, "name"))
    with open(os.path.join(real, "rel"), "w") as stream:
        stream.write("a file in the link's way")
    code, out, err = tool("-d", "via-link", "over.zip", cwd=work)
    check(os.path.islink(os.path.join(real, "name")) and
          open(os.path.join(real, "rel")).read() == "a file in the link's way",
          f"no -o: replaced {files(real)} {err}")
    code, out, err = tool("-o", "-d", "via-link", "over.zip", cwd=work)
    check(code == 0 and files(real) == {"name": b"new", "rel": "-> elsewhere"},
          f"-o over links: exit {code} {files(real)} {err}")
    check(open(os.path.join(outside, "victim")).read() == "victim", "-o: wrote through a link")


def long_paths(work):
    """A path past 260 characters extracts and lists (Windows' old limit)."""
    name = "/".join(["d" * 60] * 5) + "/" + "f" * 40 + ".txt"
    check(len(name) > 300, "long path: the name is long enough")
    with zipfile.ZipFile(os.path.join(work, "long.zip"), "w") as z:
        z.writestr(name, "deep")
    code, out, err = tool("-Z1", "long.zip", cwd=work)
    check(code == 0 and names_listed(out) == [name], f"long path -Z1: exit {code} {out} {err}")
    code, out, err = tool("-d", "long", "long.zip", cwd=work)
    check(code == 0 and files(os.path.join(work, "long")) == {name: b"deep"},
          f"long path: exit {code} {err}")


work = tempfile.mkdtemp(prefix="tavunzip-names-")
try:
    for case in (code_pages, colons, links, long_paths):
        folder = os.path.join(work, case.__name__)
        os.makedirs(folder)
        case(folder)
finally:
    shutil.rmtree(work, ignore_errors=True)
finish()

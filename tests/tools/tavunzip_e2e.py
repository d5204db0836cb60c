#!/usr/bin/env python3
"""End-to-end checks of tavunzip against Info-ZIP's zip and unzip.

Archives are made by zip at run time; tavunzip's extraction must equal unzip's extraction of
the same archive (names, bytes and file times), and its exit codes must be unzip's. With
--emulator the tool is a Windows program run through that wrapper (wine); zip and unzip
always run natively.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import struct
import tempfile
import time
import zipfile
import zlib

from e2e_support import check, finish, on_terminal, set_method, zip_cipher

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
parser.add_argument("--data", required=True)
args = parser.parse_args()

os.environ["TZ"] = "UTC"


def tool(*arguments, cwd, stdin=subprocess.DEVNULL, env=None):
    command = ([args.emulator] if args.emulator else []) + [args.tool, *arguments]
    result = subprocess.run(command, cwd=cwd, stdin=stdin, capture_output=True, text=True,
                            errors="replace", env=env)
    return result.returncode, result.stdout, result.stderr


def interactive(arguments, cwd, ready, interrupt=None, answers=(), pause=0.0):
    """Runs the tool natively on a terminal, waits until ready(what the terminal shows) holds
    and then sends the signal interrupt, or types the next of the answers after a pause;
    returns the exit code and what the terminal showed after the last answer."""
    pending = list(answers)
    done = False

    def respond(shown):
        nonlocal done
        if done or not ready(shown):
            return None
        if pending:
            time.sleep(pause)
            done = len(pending) == 1 and interrupt is None
            return pending.pop(0)
        done = True
        return interrupt

    return on_terminal(args.tool, arguments, cwd, respond)


def tree(root):
    """Relative path -> (bytes, mtime) for files, None for folders."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root) + "/"] = None
        for f in files:
            path = os.path.join(folder, f)
            with open(path, "rb") as stream:
                found[os.path.relpath(path, root)] = (stream.read(), int(os.stat(path).st_mtime))
    return found


def comparable(found):
    """Under Windows a name in the OEM code page is converted to the ANSI one, where unzip on
    Linux gives UTF-8: such names are compared by their contents only."""
    if not args.emulator:
        return found
    return {(k if k.isascii() else "non-ASCII name of " + repr(v)): v for k, v in found.items()}


def same_tree(out, ref, what):
    ours, theirs = comparable(tree(out)), comparable(tree(ref))
    if ours != theirs:
        missing = sorted(set(theirs) - set(ours))
        extra = sorted(set(ours) - set(theirs))
        differ = sorted(k for k in set(ours) & set(theirs) if ours[k] != theirs[k])
        check(False, f"{what}: missing {missing} extra {extra} differing {differ}")


def make_source(root):
    rng = random.Random(1)
    os.makedirs(os.path.join(root, "docs", "deep"))
    os.makedirs(os.path.join(root, "empty"))
    files = {
        "readme.txt": b"".join(b"line %05d of the readme\n" % i for i in range(3000)),
        "docs/random.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
        "docs/deep/zeros.dat": bytes(200000),
        "docs/with space.txt": b"a name with a blank\n",
        "tiny.txt": b"x",
        "zero.txt": b"",
    }
    stamp = 1_600_000_000  # an even second: DOS times have two-second steps
    for i, (name, data) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        with open(path, "wb") as stream:
            stream.write(data)
        os.utime(path, (stamp + 2 * i * 3601, stamp + 2 * i * 3601))


def make_raw(path, entries):
    """A ZIP archive of stored entries (name bytes, data, version made by, flags, extra)
    written field by field, for names no archiver of this machine writes."""
    body, directory = b"", b""
    for name, data, made_by, flags, extra in entries:
        fields = struct.pack("<HHHHHIII", 20, flags, 0, 0x6000, 0x5021, zlib.crc32(data),
                             len(data), len(data))
        offset = len(body)
        body += (b"PK\x03\x04" + fields + struct.pack("<HH", len(name), len(extra)) + name +
                 extra + data)
        directory += (b"PK\x01\x02" + struct.pack("<H", made_by) + fields +
                      struct.pack("<HHHHHII", len(name), len(extra), 0, 0, 0, 0x20, offset) +
                      name + extra)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries),
                                       len(directory), len(body), 0)
    with open(path, "wb") as stream:
        stream.write(body + directory + end)


def unicode_path(stored, name):
    """Info-ZIP's Unicode Path extra field: version 1, the stored name's CRC, the name."""
    utf8 = name.encode()
    return struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(stored)) + utf8


def make_locked(path, src, also_passes=None):
    """The files of src as encrypted deflated items, checked by the CRC's high byte (zip's
    own encrypted items carry a data descriptor and are checked by the time instead). With
    also_passes, each item's header passes the check under that password too (as one header
    in 256 does under any password), whose data then fail their CRC."""
    entries, body, directory = [], b"", b""
    for folder, _, files in os.walk(src):
        for f in sorted(files):
            full = os.path.join(folder, f)
            name = os.path.relpath(full, src).replace(os.sep, "/").encode()
            with open(full, "rb") as stream:
                data = stream.read()
            crc = zlib.crc32(data)
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = packer.compress(data) + packer.flush()
            seed = len(name)
            while True:
                header = bytes(random.Random(seed).getrandbits(8) for _ in range(11))
                sealed = zip_cipher(b"secret", header + bytes([crc >> 24]) + packed)
                if also_passes is None or \
                        zip_cipher(also_passes, sealed[:12], decipher=True)[11] == crc >> 24:
                    break
                seed += 1000
            t = time.gmtime(os.stat(full).st_mtime)
            dos_time = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
            dos_date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
            fields = struct.pack("<HHHHHIII", 20, 1, 8, dos_time, dos_date, crc, len(sealed),
                                 len(data))
            offset = len(body)
            body += b"PK\x03\x04" + fields + struct.pack("<HH", len(name), 0) + name + sealed
            directory += (b"PK\x01\x02" + struct.pack("<H", 20) + fields +
                          struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0x20, offset) + name)
            entries.append(name)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries),
                                       len(directory), len(body), 0)
    with open(path, "wb") as stream:
        stream.write(body + directory + end)


def run(work):
    src = os.path.join(work, "src")
    make_source(src)
    # -X: no extra fields, so both sides take the DOS time stamp.
    subprocess.run(["zip", "-q", "-r", "-X", "../t.zip", "."], cwd=src, check=True)
    subprocess.run(["zip", "-q", "-r", "-X", "-0", "../stored.zip", "."], cwd=src, check=True)
    make_locked(os.path.join(work, "locked.zip"), src)

    for archive in ["t.zip", "stored.zip"]:
        ref = os.path.join(work, "ref-" + archive)
        subprocess.run(["unzip", "-q", archive, "-d", ref], cwd=work, check=True)
        code, _, err = tool("-d", "out-" + archive, archive, cwd=work)
        check(code == 0, f"extract {archive}: exit {code} {err}")
        same_tree(os.path.join(work, "out-" + archive), ref, f"extract {archive}")

    # Masks, exclusions and dropped folders, against unzip with the same arguments.
    for n, (options, masks) in enumerate([([], ["*.txt", "-x", "docs/*"]), ([], ["docs/*.txt"]),
                                          (["-j"], [])]):
        ref, out = f"ref-mask{n}", f"out-mask{n}"
        subprocess.run(["unzip", "-q", *options, "t.zip", *masks, "-d", ref], cwd=work,
                       check=True)
        code, _, err = tool(*options, "-d", out, "t.zip", *masks, cwd=work)
        check(code == 0, f"extract {options} {masks}: exit {code} {err}")
        same_tree(os.path.join(work, out), os.path.join(work, ref), f"extract {options} {masks}")

    # Existing files: -n keeps them without a word, -o replaces them, and without a terminal
    # nothing is replaced and the file is named.
    out = os.path.join(work, "out-t.zip")
    with open(os.path.join(out, "tiny.txt"), "wb") as stream:
        stream.write(b"mine")
    for options, expected, content in [(["-n"], 0, b"mine"), ([], 1, b"mine"), (["-o"], 0, b"x")]:
        code, _, err = tool(*options, "-d", "out-t.zip", "t.zip", "tiny.txt", cwd=work)
        check(code == expected, f"existing file {options}: exit {code}, expected {expected}")
        check((code == 0) == ("tiny.txt" not in err), f"existing file {options}: named: {err}")
        with open(os.path.join(out, "tiny.txt"), "rb") as stream:
            check(stream.read() == content, f"existing file {options}: content")

    # Encrypted items: the right password, and without a terminal to ask no item decrypts.
    ref = os.path.join(work, "ref-locked")
    subprocess.run(["unzip", "-q", "-P", "secret", "locked.zip", "-d", ref], cwd=work, check=True)
    code, _, err = tool("-P", "secret", "-d", "out-locked", "locked.zip", cwd=work)
    check(code == 0, f"password: exit {code} {err}")
    same_tree(os.path.join(work, "out-locked"), ref, "password")
    code, _, err = tool("-d", "out-nopass", "locked.zip", "*.txt", cwd=work)
    check(code == 5, f"no password: exit {code} {err}")
    check("unable to get password" in err, f"no password: message {err}")
    for root, _, files in os.walk(os.path.join(work, "out-nopass")):
        check(not files, f"no password: files left {files}")
    # No password that nobody gave is tried, not even an empty one that passes the items'
    # check (their data would fail as bad data instead).
    make_locked(os.path.join(work, "locked-empty.zip"), src, also_passes=b"")
    code, _, err = tool("-d", "out-nopass-empty", "locked-empty.zip", cwd=work)
    check(code == 5 and err and
          all(line.endswith("unable to get password") for line in err.splitlines()),
          f"no password, empty one passing: exit {code} {err}")

    # Listing and testing.
    code, listing, _ = tool("-l", "t.zip", cwd=work)
    check(code == 0, f"list: exit {code}")
    for name in ["readme.txt", "docs/random.bin", "docs/with space.txt", "empty/"]:
        check(name in listing, f"list: {name} missing")
    check(" 9 files" in listing, f"list: totals\n{listing}")
    code, listing, _ = tool("-v", "t.zip", cwd=work)
    check("Defl:N" in listing and "Stored" in listing, "list: methods")
    code, _, _ = tool("-t", "t.zip", cwd=work)
    check(code == 0, f"test: exit {code}")

    # A damaged item: a byte of its data changed.
    with open(os.path.join(work, "t.zip"), "rb") as stream:
        data = bytearray(stream.read())
    with zipfile.ZipFile(os.path.join(work, "t.zip")) as z:
        info = z.getinfo("readme.txt")
    start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    data[start + info.compress_size // 2] ^= 0x55
    with open(os.path.join(work, "bad.zip"), "wb") as stream:
        stream.write(data)
    code, out, err = tool("-t", "bad.zip", cwd=work)
    check(code == 2 and "    testing: readme.txt               bad CRC " in out,
          f"damaged test: exit {code} {out} {err}")
    code, out, err = tool("-d", "out-bad", "bad.zip", cwd=work)
    check(code == 2 and "readme.txt" in err, f"damaged extract: exit {code} {out} {err}")
    check(not os.path.exists(os.path.join(work, "out-bad", "readme.txt")), "damaged: file left")

    # A stored name that leads out of the folder is refused; the other item is written.
    with zipfile.ZipFile(os.path.join(work, "evil.zip"), "w") as z:
        z.writestr("../escaped.txt", b"evil")
        z.writestr("good.txt", b"good")
    code, _, err = tool("-d", "out-evil", "evil.zip", cwd=work)
    check(code == 1 and "unsafe path" in err, f"unsafe: exit {code} {err}")
    check(not os.path.exists(os.path.join(work, "escaped.txt")), "unsafe: file escaped")
    check(os.path.exists(os.path.join(work, "out-evil", "good.txt")), "unsafe: good file missing")

    # Exit codes of the archive and the options.
    with open(os.path.join(work, "not.zip"), "wb") as stream:
        stream.write(b"not an archive at all" * 10)
    for arguments, expected in [(["missing.zip"], 9), (["-K", "t.zip"], 10), ([], 0),
                                (["not.zip"], 9), (["t.zip", "nothing*"], 11)]:
        code, _, _ = tool(*arguments, cwd=work)
        check(code == expected, f"{arguments}: exit {code}, expected {expected}")

    # The shared legacy archives (shrunk, reduced, imploded): equal to unzip's extraction
    # where unzip has the method; otherwise every item is written and passes its CRC check.
    legacy = os.path.join(args.data, "legacy")
    for archive in sorted(f for f in os.listdir(legacy) if f.endswith(".zip")):
        shutil.copy(os.path.join(legacy, archive), work)
        out = os.path.join(work, "out-" + archive)
        code, _, err = tool("-d", "out-" + archive, archive, cwd=work)
        check(code == 0, f"legacy {archive}: exit {code} {err}")
        code, _, err = tool("-t", archive, cwd=work)
        check(code == 0, f"legacy {archive} test: exit {code} {err}")
        ref = os.path.join(work, "ref-" + archive)
        if subprocess.run(["unzip", "-qq", archive, "-d", ref], cwd=work).returncode == 0:
            same_tree(out, ref, f"legacy {archive}")
        else:
            with zipfile.ZipFile(os.path.join(work, archive)) as z:
                names = {n for n in z.namelist() if not n.endswith("/")}
            check(names <= set(tree(out)), f"legacy {archive}: names {sorted(tree(out))}")


def polish_locale(work):
    """LANG and LOCPATH for a Polish system (the locale compiled here when the machine has
    none), or None when it cannot be made."""
    locales = os.path.join(work, "locales")
    os.makedirs(locales, exist_ok=True)
    made = subprocess.run(["localedef", "-i", "pl_PL", "-f", "UTF-8",
                           os.path.join(locales, "pl_PL.UTF-8")], capture_output=True)
    if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(locales, "pl_PL.UTF-8")):
        return None
    return dict(os.environ, LANG="pl_PL.UTF-8", LC_ALL="pl_PL.UTF-8", LOCPATH=locales)


def names(work):
    """Names in every script, from the archivers people use, natively and (under Wine) in an
    English and a Polish system locale: extracted under their own names and listed so."""
    scripts = ["Кириллица/файл.txt", "漢字/中文.txt", "emoji 😀.txt", "zażółć gęślą.txt"]
    with zipfile.ZipFile(os.path.join(work, "flagged.zip"), "w") as z:  # general purpose bit 11
        for name in scripts:
            z.writestr(name, name.encode())
    unix = os.path.join(work, "unix-src")
    os.makedirs(unix)
    for name in ["zażółć.txt", "Привет.txt"]:
        with open(os.path.join(unix, name), "wb") as stream:
            stream.write(name.encode())
    # zip on Unix: the bytes of the name on disk, no bit 11, a Unicode Path extra field.
    subprocess.run(["zip", "-q", "-r", "../infozip-unix.zip", "."], cwd=unix, check=True,
                   env=dict(os.environ, LC_ALL="C.UTF-8"))
    polish = "zażółć.txt"
    make_raw(os.path.join(work, "unix-raw.zip"),
             [("Привет/мир.txt".encode(), b"raw", 0x031E, 0, b"")])
    make_raw(os.path.join(work, "dos852.zip"),
             [(polish.encode("cp852"), b"dos", 0x0014, 0, b""),
              ("Kraków.txt".encode("cp852"), b"dos", 0x0B14, 0, b"")])
    make_raw(os.path.join(work, "unicode-path.zip"),
             [(polish.encode("cp852"), b"up", 0x0014, 0,
               unicode_path(polish.encode("cp852"), "Ünïcödé ✓.txt"))])

    locales = [("native" if not args.emulator else "English", None, "cp437")]
    if args.emulator:
        env = polish_locale(work)
        check(env is not None, "no Polish locale could be made (package locales)")
        if env:
            locales.append(("Polish", env, "cp852"))
    for locale, env, oem in locales:
        table = [
            ("flagged.zip", scripts),
            ("infozip-unix.zip", ["zażółć.txt", "Привет.txt"]),
            ("unix-raw.zip", ["Привет/мир.txt"]),
            ("dos852.zip", [polish.encode("cp852").decode(oem),
                            "Kraków.txt".encode("cp852").decode(oem)]),
            ("unicode-path.zip", ["Ünïcödé ✓.txt"]),
        ]
        for archive, expected in table:
            out = os.path.join(work, f"names-{locale}-{archive}")
            code, _, err = tool("-d", out, archive, cwd=work, env=env)
            check(code == 0, f"names {locale} {archive}: exit {code} {err}")
            found = sorted(k for k, v in tree(out).items() if v is not None)
            check(found == sorted(expected), f"names {locale} {archive}: {found}")
            code, listing, _ = tool("-l", archive, cwd=work, env=env)
            for name in expected:
                check(name in listing, f"names {locale} {archive}: -l shows no {name}\n{listing}")


def peer(*arguments, cwd):
    result = subprocess.run(["unzip", *arguments], cwd=cwd, stdin=subprocess.DEVNULL,
                            capture_output=True)
    return result.returncode, result.stdout.decode(errors="replace")


def sample(table):
    """The whole table natively; under the emulator, where each run of the tool costs a
    second, its first and last rows: the logic is the same, the Windows side is the point."""
    return table if not args.emulator else table[:1] + table[-1:]


def conventions(work):
    """unzip's listings, options, masks and exit codes, beside unzip itself."""
    src = os.path.join(work, "src")
    subprocess.run(["zip", "-q", "-r", "-X", "-z", "../commented.zip", "."], cwd=src,
                   check=True, input=b"A comment\nof two lines\n")
    # Listings: the same text as unzip's, column for column.
    for options in sample([["-l"], ["-v"], ["-Z1"], ["-z"], ["-l", "-q"], ["-l", "-qq"]]):
        for archive, masks in [("t.zip", []), ("commented.zip", ["docs/*"]),
                               ("stored.zip", ["*.txt", "-x", "docs/*"])]:
            expected_code, expected = peer(*options, archive, *masks, cwd=work)
            code, out, err = tool(*options, archive, *masks, cwd=work)
            what = f"{' '.join(options)} {archive} {masks}"
            check(code == expected_code, f"{what}: exit {code}, unzip {expected_code} {err}")
            check(out.replace("\r\n", "\n") == expected,
                  f"{what}: differs from unzip\n{out}\n{expected}")

    # Masks: unzip's wildcards over the whole name ("*" crosses "/"), case-sensitive unless -C;
    # "*" also makes the empty folders.
    for n, arguments in enumerate(sample([
            ["*"], ["*.txt"], ["docs/*"], ["?iny.txt"], ["[rt]*.txt"], ["[!rt]*"], ["[a-s]*"],
            ["README.TXT"], ["-C", "README.TXT"], ["-C", "DOCS/*.TXT"], ["zero.txt"],
            ["*", "-x", "*.dat"], ["docs/deep/*", "docs/with*"]])):
        ref, out = f"mref{n}", f"mout{n}"
        options = [a for a in arguments if a.startswith("-C")]
        masks = [a for a in arguments if not a.startswith("-C")]
        expected_code, _ = peer("-q", *options, "-d", ref, "t.zip", *masks, cwd=work)
        code, _, err = tool("-q", *options, "-d", out, "t.zip", *masks, cwd=work)
        check(code == expected_code, f"mask {arguments}: exit {code}, unzip {expected_code} {err}")
        if os.path.exists(os.path.join(work, ref)):
            same_tree(os.path.join(work, out), os.path.join(work, ref), f"mask {arguments}")

    # -p: the bytes alone on standard output; -q and -qq quiet the test as unzip's do.
    for arguments in [["-p", "t.zip", "readme.txt"], ["-p", "t.zip", "docs/*"],
                      ["-tq", "t.zip"], ["-tqq", "t.zip"], ["-t", "-q", "commented.zip"]]:
        expected = subprocess.run(["unzip", *arguments], cwd=work, capture_output=True)
        command = ([args.emulator] if args.emulator else []) + [args.tool, *arguments]
        ours = subprocess.run(command, cwd=work, capture_output=True, stdin=subprocess.DEVNULL)
        check(ours.returncode == expected.returncode and
              ours.stdout.replace(b"\r\n", b"\n") == expected.stdout,
              f"{arguments}: {ours.returncode} {ours.stdout[:200]!r}, unzip "
              f"{expected.returncode} {expected.stdout[:200]!r}")
    for arguments in [["-h"], ["--help"], ["--version"]]:
        code, out, _ = tool(*arguments, cwd=work)
        check(code == 0 and "tavunzip" in out, f"{arguments}: exit {code} {out}")

    # -u and -f against unzip's, with -o: a file older than its item, one newer, one missing.
    for option in ["-u", "-f"]:
        for side in ["ours", "unzip"]:
            out = os.path.join(work, f"fresh{option}{side}")
            os.makedirs(out)
            for name, age in [("readme.txt", -1_000_000), ("tiny.txt", 1_000_000_000)]:
                path = os.path.join(out, name)
                with open(path, "wb") as stream:
                    stream.write(b"on disk")
                stamp = 1_600_000_000 + age
                os.utime(path, (stamp, stamp))
        expected_code, _ = peer(option, "-o", "-q", "-d", f"fresh{option}unzip", "t.zip", cwd=work)
        code, _, err = tool(option, "-o", "-q", "-d", f"fresh{option}ours", "t.zip", cwd=work)
        check(code == expected_code, f"{option}: exit {code}, unzip {expected_code} {err}")
        same_tree(os.path.join(work, f"fresh{option}ours"),
                  os.path.join(work, f"fresh{option}unzip"), option)

    # Exit codes where they say what went wrong.
    with open(os.path.join(work, "t.zip"), "rb") as stream:
        whole = stream.read()
    with open(os.path.join(work, "cut.zip"), "wb") as stream:
        stream.write(whole[:len(whole) - 40])
    make_raw(os.path.join(work, "wavpack.zip"), [(b"a.txt", b"data", 0x031E, 0, b"")])
    # Method 97 (WavPack), which no build reads, in both headers.
    with open(os.path.join(work, "wavpack.zip"), "r+b") as stream:
        data = bytearray(stream.read())
        data[8:10] = struct.pack("<H", 97)
        central = data.index(b"PK\x01\x02")
        data[central + 10:central + 12] = struct.pack("<H", 97)
        stream.seek(0)
        stream.write(data)
    os.makedirs(os.path.join(work, "codes"))
    with open(os.path.join(work, "codes", "tiny.txt"), "wb") as stream:
        stream.write(b"mine")
    for arguments, expected in [
            (["-t", "bad.zip"], 2), (["-d", "codes/bad", "bad.zip"], 2),
            (["-t", "not.zip"], 9), (["-t", "cut.zip"], 9), (["-t", "junk0.zip"], 9),
            (["-t", "wavpack.zip"], 81), (["-d", "codes/wavpack", "wavpack.zip"], 81),
            (["-t", "locked.zip"], 5), (["-d", "codes/locked", "locked.zip"], 5),
            (["-t", "-P", "wrong", "locked.zip"], 82),
            (["-d", "codes/wrong", "-P", "wrong", "locked.zip"], 82),
            (["-n", "-d", "codes", "t.zip", "tiny.txt"], 0), ([], 0), (["-h"], 0)]:
        code, _, err = tool(*arguments, cwd=work)
        check(code == expected, f"{arguments}: exit {code}, expected {expected} {err}")


def unix_metadata(work):
    """Entries made on Unix by zip: permissions (never setuid), exact times from the extended
    timestamp, folders' times after their contents, symbolic links as links (on Windows as
    plain files holding the target, as unzip writes them there)."""
    src = os.path.join(work, "meta-src")
    os.makedirs(os.path.join(src, "dir", "inner"))
    files = {"dir/run.sh": 0o755, "dir/secret.txt": 0o640, "dir/inner/suid": 0o4755,
             "plain.txt": 0o644}
    for i, (name, mode) in enumerate(sorted(files.items())):
        path = os.path.join(src, name)
        with open(path, "wb") as stream:
            stream.write(name.encode())
        os.chmod(path, mode)
        os.utime(path, (1_600_000_001 + i, 1_600_000_001 + i))  # odd seconds: no DOS time
    os.symlink("plain.txt", os.path.join(src, "link"))
    for folder, stamp in [("dir/inner", 1_500_000_001), ("dir", 1_400_000_001)]:
        os.utime(os.path.join(src, folder), (stamp, stamp))
    subprocess.run(["zip", "-q", "-r", "-y", "../meta.zip", "."], cwd=src, check=True)
    out = os.path.join(work, "meta-out")
    code, _, err = tool("-d", out, "meta.zip", cwd=work)
    check(code == 0, f"unix metadata: exit {code} {err}")
    for i, (name, mode) in enumerate(sorted(files.items())):
        info = os.stat(os.path.join(out, name))
        check(int(info.st_mtime) == 1_600_000_001 + i, f"{name}: time {info.st_mtime}")
        if not args.emulator:
            check(info.st_mode & 0o7777 == mode & 0o777, f"{name}: mode {oct(info.st_mode)}")
    for folder, stamp in [("dir/inner", 1_500_000_001), ("dir", 1_400_000_001)]:
        info = os.stat(os.path.join(out, folder))
        check(int(info.st_mtime) == stamp, f"{folder}: time {info.st_mtime}")
    link = os.path.join(out, "link")
    if args.emulator:
        check(os.path.isfile(link) and not os.path.islink(link), "link: not a plain file")
        with open(link, "rb") as stream:
            check(stream.read() == b"plain.txt", "link: not the link's text")
    else:
        check(os.path.islink(link) and os.readlink(link) == "plain.txt", "link: not a link")


def existing_folders(work):
    """Folder entries give their mode and time only to folders this run made: the target
    folder (named by a "./" entry too) and folders that were there keep their own, as with
    unzip, whatever the overwrite rule."""
    archive = os.path.join(work, "dirperm.zip")
    stamp = (1990, 1, 2, 3, 4, 6)
    with zipfile.ZipFile(archive, "w") as z:
        for name in ["./", "sec/", "new/"]:
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3
            info.external_attr = (0o40777 << 16) | 0x10
            z.writestr(info, b"")
        for name in ["sec/f.txt", "new/g.txt"]:
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            z.writestr(info, b"data")
    archive_time = time.mktime(stamp + (0, 0, -1))
    for options in [["-n"], ["-o"], ["-u"], ["-f"]]:
        target = os.path.join(work, "dirperm-" + "".join(options).strip("-"))
        os.makedirs(os.path.join(target, "sec"))
        with open(os.path.join(target, "sec", "f.txt"), "wb") as stream:
            stream.write(b"old")
        os.utime(os.path.join(target, "sec", "f.txt"), (1_000_000_000, 1_000_000_000))
        for folder in [target, os.path.join(target, "sec")]:
            os.chmod(folder, 0o700)
        code, _, err = tool("-q", *options, "-d", target, "dirperm.zip", cwd=work)
        check(code == 0, f"existing folders {options}: exit {code} {err}")
        for folder in [target, os.path.join(target, "sec")]:
            info = os.stat(folder)
            if not args.emulator:
                check(info.st_mode & 0o7777 == 0o700,
                      f"existing folders {options}: {folder} became {oct(info.st_mode)}")
            check(int(info.st_mtime) != int(archive_time),
                  f"existing folders {options}: {folder} took the archive's time")
        made = os.path.join(target, "new")
        if options == ["-f"]:
            check(not os.path.exists(made), "existing folders -f: a new folder was made")
            continue
        info = os.stat(made)
        if not args.emulator:
            check(info.st_mode & 0o7777 == 0o777, f"existing folders {options}: new folder "
                  f"{oct(info.st_mode)}")
        check(int(info.st_mtime) == int(archive_time),
              f"existing folders {options}: new folder's time {info.st_mtime}")


def what_it_reads(work):
    """Archives the engine does not read: the tool says what it found, with unzip's codes; and
    a split set, which it reads."""
    src = os.path.join(work, "reads-src")
    os.makedirs(src)
    with open(os.path.join(src, "r.bin"), "wb") as stream:
        stream.write(bytes(random.Random(7).getrandbits(8) for _ in range(150_000)))
    with open(os.path.join(src, "a.txt"), "wb") as stream:
        stream.write(b"some text\n" * 100)
    subprocess.run(["zip", "-q", "-s", "64k", "../split.zip", "r.bin", "a.txt"], cwd=src,
                   check=True)
    # Method 97 (WavPack): a method no build of the tool reads.
    subprocess.run(["zip", "-q", "../wavpack.zip", "a.txt"], cwd=src, check=True)
    set_method(os.path.join(work, "wavpack.zip"), "a.txt", 97)
    zipfile.ZipFile(os.path.join(work, "empty.zip"), "w").close()
    # A split set of one part (it starts with the spanning signature) is read as unzip reads
    # it; sets of several parts are read too (split_sets_e2e.py).
    for options in [["-t"], ["-d", "split-out"]]:
        code, out, err = tool(*options, "split.zip", cwd=work)
        check(code == 0, f"{options} split.zip: exit {code}, expected 0; {err}")
    for archive, expected, said in [
            ("empty.zip", 1, "empty"), ("wavpack.zip", 81, "method 97"),
            ("not.zip", 9, "not a ZIP archive")]:
        for options in [["-t"], ["-d", "reads-out"]]:
            code, out, err = tool(*options, archive, cwd=work)
            words, shown = said, err
            # -t names an item of a method it does not read in the item's line, as unzip.
            if archive == "wavpack.zip" and options == ["-t"]:
                words, shown = "`WavPack' method not supported", out
            check(code == expected and words in shown,
                  f"{options} {archive}: exit {code}, expected {expected}; {err}")


def overlapping(work):
    """Entries that share bytes (zip bombs) are refused before anything is written, with
    unzip's message and its exit code 12; unzip only finds out after the first entry."""
    source = os.path.join(work, "shared-source.zip")
    with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", b"shared bytes " * 100)
    with open(source, "rb") as stream:
        blob = stream.read()
    size, start = struct.unpack_from("<II", blob, len(blob) - 22 + 12)
    record = blob[start:start + size]
    said = "invalid zip file with overlapped components (possible zip bomb)"
    for second in [b"b", b"a"]:  # another name, the same name
        # A second central record pointing at the first entry's local header.
        name = "shared-%s.zip" % second.decode()
        with open(os.path.join(work, name), "wb") as stream:
            stream.write(blob[:start] + record + record[:46] + second + record[47:] +
                         b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 2, 2, 2 * size, start, 0))
        for options in [["-t"], ["-d", "shared-out"]]:
            code, out, err = tool(*options, name, cwd=work)
            check(code == 12 and err.splitlines() == [f"tavunzip: cannot read {name}: {said}"],
                  f"{options} {name}: exit {code}; {err!r}")
            check("testing" not in out and "inflating" not in out, f"{options} {name}: {out!r}")
            check(not os.path.exists(os.path.join(work, "shared-out")),
                  f"{options} {name}: made shared-out")
        # The distributions' switch for the check reads an archive the user trusts.
        for value, read in [("TRUE", True), ("true", True), ("no", False)]:
            code, out, err = tool("-t", name, cwd=work,
                                  env=dict(os.environ, UNZIP_DISABLE_ZIPBOMB_DETECTION=value))
            # (b's record names another file than the header it points at: -t says so.)
            check((code == (0 if second == b"a" else 2) and "a.txt" in out) if read
                  else code == 12,
                  f"UNZIP_DISABLE_ZIPBOMB_DETECTION={value} {name}: exit {code} {out!r} {err!r}")
            code, _ = peer(*[o.replace("shared-out", "shared-unzip") for o in options], name,
                           cwd=work)
            check(code == 12, f"unzip {options} {name}: exit {code}")
            shutil.rmtree(os.path.join(work, "shared-unzip"), ignore_errors=True)


def windows_names(work):
    """Names Windows takes for devices (NUL swallows what is written to it) or cannot hold (a
    forbidden character, a trailing dot or blank): on Windows each is written under a safe
    name as 7-Zip writes it, with a line that says so, and the run is a clean one; elsewhere
    every name is written as stored."""
    cases = [  # stored name, the name Windows gets
        ("report.txt", "report.txt"),
        ("nul.txt", "_nul.txt"),
        ("sub/NUL.tar.gz", "sub/_NUL.tar.gz"),
        ("CON", "_CON"),
        ("PRN.doc", "_PRN.doc"),
        ("AUX.c", "_AUX.c"),
        ("COM1.log", "_COM1.log"),
        ("LPT1", "_LPT1"),
        ("CONIN$", "_CONIN$"),
        ("conout$.txt", "_conout$.txt"),
        ("a<b>.txt", "a_b_.txt"),
        ("what?.txt", "what_.txt"),
        ("a.txt.", "a.txt_"),
        ("dir2 /d.txt", "dir2_/d.txt"),
    ]
    archive = os.path.join(work, "windows-names.zip")
    with zipfile.ZipFile(archive, "w") as z:
        for stored, _ in cases:
            z.writestr(stored, ("content of " + stored).encode())
    out = os.path.join(work, "windows-names")
    code, stdout, err = tool("-d", "windows-names", "windows-names.zip", cwd=work)
    check(code == 0 and err == "", f"windows names: exit {code}, {err!r}")
    for stored, windows in cases:
        written = windows if args.emulator else stored
        path = os.path.join(out, *written.split("/"))
        content = open(path, "rb").read() if os.path.isfile(path) else None
        check(content == ("content of " + stored).encode(),
              f"windows names: {stored} is written as {written}")
        said = f"    mapping: {stored} -> {windows}"
        check((said in stdout.splitlines()) == (bool(args.emulator) and stored != windows),
              f"windows names: the line {said!r} in {stdout!r}")
    if args.emulator:
        # Nothing waits at the device names: the listing of the folder is exactly the files.
        files = sorted(k for k, v in tree(out).items() if v is not None)
        check(files == sorted(w for _, w in cases), f"windows names: the folder holds {files}")
        # -n: the files are there now, so each one is kept, none taken for a device's "file".
        code, _, err = tool("-n", "-d", "windows-names", "windows-names.zip", cwd=work)
        check(code == 0 and err == "", f"windows names again with -n: exit {code}, {err!r}")


def long_paths(work):
    """Folders past the classic 260-character limit of Windows are made like any other, and
    -d takes a folder in Windows' long form (\\\\?\\Z:\\...) that exists."""
    deep = "/".join("d%02d" % i + "x" * 40 for i in range(7)) + "/deep.txt"
    with zipfile.ZipFile(os.path.join(work, "long.zip"), "w") as z:
        z.writestr(deep, b"deep")
        z.writestr("short.txt", b"short")
    code, _, err = tool("-d", "long-out", "long.zip", cwd=work)
    check(code == 0 and err == "", f"long paths: exit {code}, {err!r}")
    path = os.path.join(work, "long-out", *deep.split("/"))
    check(os.path.isfile(path) and open(path, "rb").read() == b"deep",
          f"long paths: a file {len(deep)} characters deep")
    if args.emulator:
        os.mkdir(os.path.join(work, "long-form"))
        folder = "\\\\?\\Z:" + os.path.join(work, "long-form").replace("/", "\\")
        code, _, err = tool("-d", folder, "long.zip", cwd=work)
        check(code == 0 and err == "", f"-d {folder}: exit {code}, {err!r}")
        check(os.path.isfile(os.path.join(work, "long-form", "short.txt")),
              f"-d {folder}: the files are there")


def faults(work):
    """What a first try found wrong, as tables of archives and expected results."""
    # Archives without folder entries, and a name with a "." component, extracted into the
    # current folder as unzip extracts them.
    with zipfile.ZipFile(os.path.join(work, "nofolders.zip"), "w") as z:
        for i in range(40):
            z.writestr(f"d{i % 4}/sub/f{i}.txt", b"x" * i)
        z.writestr("a/./b.txt", b"dot")
        z.writestr("top.txt", b"top")
    src = os.path.join(work, "src")
    subprocess.run(["zip", "-q", "-r", "-D", "-X", "../zipD.zip", "docs"], cwd=src, check=True)
    for archive in ["nofolders.zip", "zipD.zip"]:
        out, ref = os.path.join(work, "cwd-" + archive), os.path.join(work, "cwdref-" + archive)
        os.makedirs(out)
        os.makedirs(ref)
        subprocess.run(["unzip", "-q", os.path.join("..", archive)], cwd=ref, check=True)
        code, _, err = tool(os.path.join("..", archive), cwd=out)
        check(code == 0, f"current folder {archive}: exit {code} {err}")
        same_tree(out, ref, f"current folder {archive}")

    # Files that are no ZIP archive, of any size, are refused.
    for size in sample([0, 1, 21, 22, 100, 5000]):  # junk0.zip serves the exit codes below
        name = f"junk{size}.zip"
        with open(os.path.join(work, name), "wb") as stream:
            stream.write(bytes(random.Random(size).getrandbits(8) for _ in range(size)))
        for options in [[], ["-t"], ["-l"]]:
            code, out, err = tool(*options, name, cwd=work)
            check(code != 0 and "No errors" not in out, f"junk {size} bytes {options}: {code}")

    # A file that cannot be created says why; paths are shown as the user wrote them.
    with zipfile.ZipFile(os.path.join(work, "isfolder.zip"), "w") as z:
        z.writestr("taken", b"data")
    os.makedirs(os.path.join(work, "out-isfolder", "taken"))
    code, _, err = tool("-o", "-d", "out-isfolder", "isfolder.zip", cwd=work)
    # unzip's code for a file it cannot create is 50, whatever the reason.
    check(code == 50 and "cannot create file:" in err and not err.rstrip().endswith(":"),
          f"cannot create: {code} {err}")
    code, _, err = tool(os.path.join(work, "missing", "UP.ZIP"), cwd=work)
    if not args.emulator:
        check(os.path.join(work, "missing", "UP.ZIP") in err, f"path shown: {err}")

    make_locked(os.path.join(work, "locked1.zip"), os.path.join(src, "docs", "deep"))
    with zipfile.ZipFile(os.path.join(work, "big.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("big.dat", bytes(256 << 20))
    if args.emulator:
        # Wine turns SIGINT into the console's Ctrl-C event.
        out = os.path.join(work, "int-wine")
        os.makedirs(out)
        process = subprocess.Popen([args.emulator, args.tool, "-d", out, "big.zip"], cwd=work,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        # big.dat is new, so it is written under its own name: it shows once the item began.
        while process.poll() is None and time.monotonic() < deadline and \
                "big.dat" not in os.listdir(out):
            time.sleep(0.001)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=60)
        check(process.returncode == 80, f"Ctrl-C under Wine: exit {process.returncode} {err}")
        check(os.listdir(out) == [], f"Ctrl-C under Wine: left {os.listdir(out)}")
        return
    # Answering no at the prompt keeps the file without a word, as -n does: exit 0. The time
    # the answers take does not bring up the progress bar.
    for answers in [["n", "n"], ["N"]]:
        out = os.path.join(work, "answer-" + answers[0])
        os.makedirs(os.path.join(out, "docs"))
        for name in ["tiny.txt", "docs/with space.txt"]:
            with open(os.path.join(out, name), "wb") as stream:
                stream.write(b"mine")
        code, screen = interactive(["-d", out, "t.zip", "tiny.txt", "docs/with space.txt"], work,
                                   lambda screen: "[r]ename: " in screen, answers=answers,
                                   pause=0.6)
        check(code == 0 and "skipped" not in screen and "%" not in screen,
              f"answer {answers}: {code} {screen!r}")
        for name in ["tiny.txt", "docs/with space.txt"]:
            with open(os.path.join(out, name), "rb") as stream:
                check(stream.read() == b"mine", f"answer {answers}: {name} replaced")

    # At the terminal too: the first answer is the first password tried, then the one tried
    # first for the next item; the question comes before the one about a file in the way.
    out = os.path.join(work, "asked-empty")
    os.makedirs(out)
    with open(os.path.join(out, "tiny.txt"), "wb") as stream:
        stream.write(b"mine")
    code, screen = interactive(["-d", out, "locked-empty.zip", "tiny.txt", "readme.txt"], work,
                               lambda screen: screen.rstrip().endswith(":"),
                               answers=["secret", "y"], pause=0.6)
    check(code == 0 and "password incorrect" not in screen,
          f"asked, empty password passing: {code} {screen!r}")
    for name in ["tiny.txt", "readme.txt"]:
        with open(os.path.join(out, name), "rb") as stream, \
                open(os.path.join(src, name), "rb") as source:
            check(stream.read() == source.read(), f"asked, empty password passing: {name}")

    # Interrupted at a prompt and while an item is being written: the file the item began
    # (big.dat, new, so written under its own name) is removed, an existing file stays as it
    # was, the progress line is cleared, and the exit code is unzip's 80.
    for archive, options, ready, interrupt in [
            ("locked1.zip", ["-o"], lambda screen: "password: " in screen, signal.SIGINT),
            ("t.zip", [], lambda screen: "replace" in screen, signal.SIGTERM),
            ("big.zip", [], lambda screen: "big.dat" in os.listdir(out), signal.SIGINT)]:
        out = os.path.join(work, "int-" + archive)
        os.makedirs(out)
        for name in ["zeros.dat", "tiny.txt", "big.dat"]:
            with open(os.path.join(out, name), "wb") as stream:
                stream.write(b"mine")
        if archive == "big.zip":
            os.remove(os.path.join(out, "big.dat"))
        code, screen = interactive([*options, "-d", out, archive, "tiny.txt", "*zeros.dat",
                                    "big.dat"],
                                   work, ready, interrupt)
        left = sorted(os.listdir(out))
        check(code == 80, f"interrupted {archive}: exit {code} {screen!r}")
        check(left == sorted(["zeros.dat", "tiny.txt", "big.dat"][:2 if archive == "big.zip"
                                                                     else 3]),
              f"interrupted {archive}: left {left}")
        for name in ["zeros.dat", "tiny.txt"]:
            with open(os.path.join(out, name), "rb") as stream:
                check(stream.read() == b"mine", f"interrupted {archive}: {name} changed")
        check("%" not in screen or screen.rfind("%") < screen.rfind("\x1b[K"), f"interrupted {archive}: bar left "
              f"{screen!r}")


def controls(work):
    """Names and comments that hold control characters are printed with them shown, never
    sent to the terminal: C0 as unzip shows them ("^[" for ESC), DEL as "^?", C1 as cat -v
    shows its byte ("M-^[" for U+009B, CSI). The files are created under their own names."""
    names = [("clear\x1b[2J.txt", "clear^[[2J.txt"), ("bell\x07.txt", "bell^G.txt"),
             ("cr\rover.txt", "cr^Mover.txt"), ("lf\nforged.txt", "lf^Jforged.txt"),
             ("tab\tx.txt", "tab^Ix.txt"), ("del\x7f.txt", "del^?.txt"),
             ("csi\u009b2J.txt", "csiM-^[2J.txt"), ("zażółć.txt", "zażółć.txt")]
    unzip_differs = {"del^?.txt", "csiM-^[2J.txt"}  # unzip prints DEL and C1 as they are
    comment = b"first line\r\ntitle \x1b]0;owned\x07 and\ttab\r\nlone\rcr\nlast"
    shown_comment = "first line\ntitle ^[]0;owned^G and\ttab\nlone^Mcr\nlast"
    archive = os.path.join(work, "controls.zip")
    with zipfile.ZipFile(archive, "w") as z:
        for name, _ in names:
            z.writestr(name, name.encode())
        z.comment = comment
    shown = [s for _, s in names]

    def run_bytes(*arguments, stdin=subprocess.DEVNULL):
        command = ([args.emulator] if args.emulator else []) + [args.tool, *arguments]
        result = subprocess.run(command, cwd=work, stdin=stdin, capture_output=True)
        return (result.returncode, result.stdout.replace(b"\r\n", b"\n").decode(),
                result.stderr.replace(b"\r\n", b"\n").decode())

    def raw_controls(text, tab=False):
        return [c for c in text if (ord(c) < 0x20 and c != "\n" and not (tab and c == "\t"))
                or 0x7F <= ord(c) <= 0x9F]

    def peer_lines(*arguments):
        _, out = peer(*arguments, cwd=work)
        return out.split("\n")

    # Each listing: exactly one line per item, the name in its shown form, and no control
    # character but the line ends (and the comment's TAB).
    header = f"Archive:  controls.zip\n{shown_comment}\n"
    for options, column in [(["-Z1"], 0), (["-l"], 30), (["-v"], 58), (["-t"], 13)]:
        code, out, err = run_bytes(*options, "controls.zip")
        what = f"controls {' '.join(options)}"
        check(code == 0, f"{what}: exit {code} {err}")
        check(not raw_controls(out.replace(shown_comment, "")),
              f"{what}: raw controls {raw_controls(out)} in {out!r}")
        if options != ["-Z1"]:
            check(out.startswith(header), f"{what}: comment shown as {out!r}")
        lines = out.split("\n")
        if options == ["-Z1"]:
            item_lines = lines[:-1]
        elif options == ["-t"]:
            item_lines = [line for line in lines if line.startswith("    testing: ")]
        else:
            dashes = [i for i, line in enumerate(lines) if line.startswith("-----")]
            item_lines = lines[dashes[0] + 1:dashes[1]]
        items = [line[column:].removesuffix(" OK").rstrip() if options == ["-t"]
                 else line[column:] for line in item_lines]
        check(items == shown, f"{what}: names {items}")
        # Where unzip shows the same form, its lines for those items are ours (unzip pads the
        # name of -t by its raw length).
        if options != ["-t"]:
            theirs = peer_lines(*options, "controls.zip")
            for line, name in zip(item_lines, items):
                if name not in unzip_differs:
                    check(line in theirs, f"{what}: unzip has no line {line!r}: {theirs}")
    code, out, _ = run_bytes("-z", "controls.zip")
    check(code == 0 and out == header, f"controls -z: {code} {out!r}")

    # An error line names the item in its shown form, on one line.
    with zipfile.ZipFile(os.path.join(work, "controls-bad.zip"), "w") as z:
        z.writestr("bad\x1b[2J\n.txt", b"data that will not match its CRC")
    with open(os.path.join(work, "controls-bad.zip"), "r+b") as stream:
        data = bytearray(stream.read())
        data[data.index(b"data that")] ^= 1
        stream.seek(0)
        stream.write(data)
    code, out, err = run_bytes("-t", "controls-bad.zip")
    check(code == 2 and "    testing: bad^[[2J^J.txt           bad CRC " in out and err == ""
          and not raw_controls(out + err), f"controls error line: {code} {out!r} {err!r}")
    code, out, err = run_bytes("-d", "controls-bad", "controls-bad.zip")
    check(code == 2 and err.startswith("tavunzip: bad^[[2J^J.txt: ") and err.count("\n") == 1
          and not raw_controls(out + err), f"controls error line: {code} {out!r} {err!r}")

    if args.emulator:
        return  # Windows names hold no control characters: nothing below can be made there.
    # With -^ extraction writes the names as they are stored (options_e2e.py has the default,
    # which drops their control characters as unzip does); an existing file is named in its
    # shown form after the folder the user gave.
    out = os.path.join(work, "controls-out")
    code, _, err = run_bytes("-^", "-d", out, "controls.zip")
    check(code == 0, f"controls extract: exit {code} {err}")
    check(sorted(os.listdir(out)) == sorted(n for n, _ in names),
          f"controls extract: {os.listdir(out)}")
    # Without answers (the end of input at once) the question is put once, then every file is
    # kept and named.
    code, _, err = run_bytes("-^", "-d", out, "controls.zip")
    check(code == 1 and err.split("\n")[:-1] ==
          [f"replace {out}/{shown[0]}? [y]es, [n]o, [A]ll, [N]one, [r]ename: "] +
          [f"tavunzip: {out}/{s}: skipped, file exists" for s in shown],
          f"controls skipped: {code} {err!r}")
    # The questions on the terminal: whether to replace a file, and a password.
    code, screen = interactive(["-^", "-d", out, "controls.zip", "clear*"], work,
                               lambda screen: "[r]ename: " in screen, signal.SIGINT)
    check(code == 80 and f"replace {out}/clear^[[2J.txt? [y]es" in screen
          and "\x1b[2J" not in screen, f"controls replace: {code} {screen!r}")
    locked = os.path.join(work, "controls-locked")
    os.makedirs(locked)
    with open(os.path.join(locked, "lock\x1b]0;owned\x07.txt"), "wb") as stream:
        stream.write(b"secret data")
    make_locked(os.path.join(work, "controls-locked.zip"), locked)
    code, screen = interactive(["-t", "controls-locked.zip"], work,
                               lambda screen: "password: " in screen, signal.SIGINT)
    check(code == 80 and "lock^[]0;owned^G.txt password: " in screen
          and "\x07" not in screen, f"controls password: {code} {screen!r}")


def messages(work):
    """How the tool speaks: the usage for "/?" as Windows programs give it (elsewhere "/?" is
    an archive's name, as unzip takes it), an unknown option named whole, and one style for
    every message: "tavunzip: ", then lower case or the name of what failed, an item by its
    name as stored ("/"), a file on disk by the system's path ("\\" on Windows), and the
    engine's or the system's words after it in lower case too."""
    sep = "\\" if args.emulator else "/"
    code, out, err = tool("/?", cwd=work)
    if args.emulator:
        check(code == 0 and out.startswith("usage: tavunzip") and err == "",
              f"/?: exit {code} {out!r} {err!r}")
    else:
        # "?" is a wildcard there, which matches no archive, as unzip says.
        check(code == 9 and out == "" and
              err == "tavunzip: cannot find or open /?\n\nNo zipfiles found.\n",
              f"/?: exit {code} {out!r} {err!r}")
    for arguments, said in [(["--bogus", "t.zip"], "unknown option --bogus"),
                            (["--threads=x", "t.zip"], "option --threads needs a number"),
                            (["-lK", "t.zip"], "unknown option -K"),
                            (["-l", "t.zip", "-d"], "option -d needs a value")]:
        code, out, err = tool(*arguments, cwd=work)
        lines = err.splitlines()
        check(code == 10 and out == "" and len(lines) > 1 and lines[0].startswith(
            f"tavunzip: {said}") and lines[1].startswith("usage: tavunzip"),
              f"{arguments}: exit {code} {out!r} {err!r}")

    # Failures, each with the one line it must give; "~" stands for the system's reason.
    style = os.path.join(work, "style")
    os.makedirs(os.path.join(style, "taken", "docs", "deep", "zeros.dat"))
    os.makedirs(os.path.join(style, "kept", "docs"))
    with open(os.path.join(style, "kept", "docs", "with space.txt"), "wb") as stream:
        stream.write(b"mine")
    for arguments, code_expected, line in [
            (["style/missing/UP.ZIP"], 9, f"cannot find or open style{sep}missing{sep}UP.ZIP"),
            (["-d", "style/kept", "t.zip", "docs/with*"], 1,
             f"style{sep}kept{sep}docs{sep}with space.txt: skipped, file exists"),
            (["-o", "-d", "style/taken", "t.zip", "docs/deep/zeros.dat"], 50,
             "docs/deep/zeros.dat: cannot create file: ~"),
            (["-d", "style/bad", "bad.zip"], 2, "readme.txt: ~"),
            (["-t", "not.zip"], 9, "cannot read not.zip: not a ZIP archive")]:
        code, _, err = tool(*arguments, cwd=work)
        # (The question whether to replace a file, put before the end of input answers it.)
        lines = [text for text in err.splitlines() if not text.startswith("replace ")]
        head = "tavunzip: " + line.removesuffix("~")
        ok = code == code_expected and len(lines) == 1 and (
            lines[0] == "tavunzip: " + line if not line.endswith("~") else
            lines[0].startswith(head) and len(lines[0]) > len(head))
        if ok and line.endswith("~"):
            # The reason begins in lower case, unless its first word is in capitals.
            reason = lines[0][len(head):]
            ok = not (reason[0].isupper() and reason[1:2].islower())
        check(ok, f"message of {arguments}: exit {code} {err!r}, expected {line!r}")


def characters(work):
    """Masks match characters, not bytes: "?" takes a whole CJK letter, "[ł]" only "ł" (not
    "Ł", whose first byte it shares), and -C folds case in every script. An archive comment in
    the OEM code page is shown in the right characters, one in UTF-8 as it is."""
    stored = ["中文文件名.txt", "中文.txt", "abcde.txt", "ŁÓDŹ.txt", "łódź.txt", "lodz.txt",
              "Привет.txt", "ΟΔΟΣ.txt"]
    with zipfile.ZipFile(os.path.join(work, "chars.zip"), "w") as z:  # bit 11: UTF-8 names
        for name in stored:
            z.writestr(name, name.encode())
    for options, masks, expected in [
            ([], ["?????.txt"], ["中文文件名.txt", "abcde.txt"]),
            ([], ["[ł]*"], ["łódź.txt"]),
            ([], ["[!ł]?D?.txt"], ["ŁÓDŹ.txt"]),
            ([], ["ŁÓDŹ.txt"], ["ŁÓDŹ.txt"]),
            (["-C"], ["ŁÓDŹ.txt"], ["ŁÓDŹ.txt", "łódź.txt"]),
            (["-C"], ["*", "-x", "[ł]*"], [n for n in stored if n[0] not in "Łł"]),
            (["-C"], ["пРИВЕТ.TXT", "οδος.txt"], ["Привет.txt", "ΟΔΟΣ.txt"]),
            ([], ["пРИВЕТ.TXT"], [])]:
        code, out, err = tool("-Z1", *options, "chars.zip", *masks, cwd=work)
        what = f"characters {options} {masks}"
        check(code == (0 if expected else 11), f"{what}: exit {code} {err}")
        check(out.splitlines() == expected, f"{what}: {out.splitlines()}")

    # Archive comments: (file, entries made on DOS, the comment's bytes, how they read).
    oem_comment = "╔══╗ Café, naïve, ½ ░▒▓ ╚══╝"
    comments = [
        ("dos-comment.zip", True, oem_comment.encode("cp437"), "cp437"),
        # Box-drawing that happens to be valid UTF-8 ("─│" is C4 B3, "ĳ"): DOS made it.
        ("dos-utf8-like.zip", True, "─│─│".encode("cp437"), "cp437"),
        ("unix-comment.zip", False, "Zażółć gęślą ✓".encode(), "utf-8"),
        # Not UTF-8, so OEM text wherever it was made, as names are taken.
        ("unix-oem-comment.zip", False, "Ärger ░".encode("cp437"), "cp437"),
    ]
    locales = [("native" if not args.emulator else "English", None, "cp437")]
    if args.emulator:
        env = polish_locale(work)
        if env:
            locales.append(("Polish", env, "cp852"))
    for archive, dos, comment, encoding in comments:
        with zipfile.ZipFile(os.path.join(work, archive), "w") as z:
            info = zipfile.ZipInfo("readme.txt", (2024, 1, 2, 3, 4, 6))
            info.create_system = 0 if dos else 3
            z.writestr(info, b"text")
            z.comment = comment
        for locale, env, oem in locales if encoding == "cp437" else locales[:1]:
            shown = comment.decode(oem if encoding == "cp437" else encoding)
            code, out, err = tool("-z", archive, cwd=work, env=env)
            check(code == 0 and out == f"Archive:  {archive}\n{shown}\n",
                  f"comment {archive} {locale}: exit {code} {out!r} {err}")


with tempfile.TemporaryDirectory(prefix="tavunzip-e2e-", dir=os.getcwd()) as work:
    run(work)
    faults(work)
    conventions(work)
    unix_metadata(work)
    existing_folders(work)
    what_it_reads(work)
    overlapping(work)
    windows_names(work)
    long_paths(work)
    names(work)
    controls(work)
    characters(work)
    messages(work)
finish()

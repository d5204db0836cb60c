#!/usr/bin/env python3
"""tavunzip beside Info-ZIP's unzip: what each prints (standard output and standard error),
the files it writes and its exit code, run by run over tables of command lines.

A run that extracts writes into a folder of its own for each program ("{out}" in a command
line); the folder's name is then the same in both outputs. With --emulator the tool is a
Windows program run through that wrapper (wine); unzip and zip always run natively.
"""
import argparse
import os
import random
import shutil
import subprocess
import tempfile
import zipfile

from e2e_support import check, finish, passes_check, set_method

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
parser.add_argument("--data", required=True)
args = parser.parse_args()

os.environ["TZ"] = "UTC"


def run(program, arguments, cwd, env=None, answers=None):
    """Runs the program with the answers (bytes) as its standard input, or none."""
    result = subprocess.run(program + arguments, cwd=cwd, capture_output=True,
                            env=dict(os.environ, **(env or {})), input=answers,
                            stdin=None if answers is not None else subprocess.DEVNULL)
    # Lines as this system writes them, and the folder separator the archive has.
    out, err = (stream.replace(b"\r\n", b"\n") for stream in (result.stdout, result.stderr))
    if args.emulator:
        out, err = out.replace(b"\\", b"/"), err.replace(b"\\", b"/")
    return result.returncode, out, err


def tree(root):
    """Each path below root: None for a folder, a link's target, or a file's bytes."""
    found = {}
    for folder, folders, names in os.walk(root):
        for name in folders + names:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[os.path.relpath(path, root)] = "-> " + os.readlink(path)
            elif name in folders:
                found[os.path.relpath(path, root)] = None
            else:
                with open(path, "rb") as stream:
                    found[os.path.relpath(path, root)] = stream.read()
    return found


def beside_unzip(work, arguments, threads=("1", "2"), prepare=None, files=True,
                 summary_only=False, any_order=False, system_words=False, own_messages=False,
                 env=None, refused=False, answers=None):
    """Runs unzip and the tool (on one thread and on several: the same lines in the same
    order) with the arguments; everything they print, the exit code and the files written
    into "{out}" must be the same (`summary_only`: of standard error, what follows its last
    blank line, where the messages before are tavunzip's own; `any_order`: the blocks of
    standard output between blank lines, in any order; `system_words`: standard error's last
    line is the system's reason, in Windows' words under the emulator; `own_messages`:
    standard error holds tavunzip's own messages alone, and is not compared; `env`: variables
    both run with; `refused`: a command line refused with the usage, tavunzip's on its
    standard error, so that only the exit code and the files are compared; `answers`: the
    bytes of standard input)."""
    runs = [("unzip", ["unzip"])] + [
        (f"ours{n}", ([args.emulator] if args.emulator else []) + [args.tool, "--threads", n])
        for n in threads]
    seen = {}
    for side, program in runs:
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        if prepare:
            prepare(out)
        seen[side] = run(program, [a.replace("{out}", "out") for a in arguments], work, env,
                         answers)
        seen[side] += (tree(out) if files and os.path.isdir(out) else None,)
    expected_code, unzip_out, unzip_err, expected_files = seen.pop("unzip")
    for side, (code, out, err, found) in seen.items():
        what = f"{side} {' '.join(arguments)}"
        check(code == expected_code, f"{what}: exit {code}, unzip {expected_code} {err!r}")
        if refused:
            check(expected_code == 10 and out == b"" and b"usage: tavunzip" in err
                  and found == expected_files, f"{what}: {out!r} {err!r}")
            continue
        expected_out, expected_err = unzip_out, unzip_err
        if any_order:
            out, expected_out = (sorted(block.strip(b"\n") for block in text.split(b"\n\n"))
                                 for text in (out, expected_out))
        check(out == expected_out,
              f"{what}: standard output\n{out!r}\nunzip's:\n{expected_out!r}")
        if system_words and args.emulator:
            err, expected_err = err.split(b"\n")[0], expected_err.split(b"\n")[0]
        if summary_only:
            err, expected_err = err.rsplit(b"\n\n", 1)[-1], expected_err.rsplit(b"\n\n", 1)[-1]
        if not own_messages:
            check(err == expected_err,
                  f"{what}: standard error {err!r}, unzip's {expected_err!r}")
        check(found == expected_files, f"{what}: files differ from unzip's")


def sample(table):
    """The whole table natively; under the emulator, where each run costs a second, its first
    and last rows: the logic is the same, the Windows side is the point."""
    return table if not args.emulator else table[:1] + table[-1:]


def make_archives(work):
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "docs", "empty"))
    with open(os.path.join(src, "a.txt"), "wb") as stream:
        stream.write(b"hello\n")
    with open(os.path.join(src, "r.bin"), "wb") as stream:
        stream.write(os.urandom(5000))  # stored by zip: it does not compress
    with open(os.path.join(src, "docs", "numbers.txt"), "wb") as stream:
        stream.write("".join(f"{n}\n" for n in range(3000)).encode())
    with open(os.path.join(src, "docs", "a name longer than the column.txt"), "wb") as stream:
        stream.write(b"long\n")
    zip_ = ["zip", "-q", "-r", "-X"]
    subprocess.run(zip_ + ["-z", "../t.zip", "."], cwd=src, check=True,
                   input=b"The comment\nof two lines\n")
    subprocess.run(zip_ + ["-0", "../stored.zip", "."], cwd=src, check=True)
    subprocess.run(zip_ + ["-D", "../nofolders.zip", "."], cwd=src, check=True)
    subprocess.run(zip_ + ["-Z", "bzip2", "../bzip2.zip", "."], cwd=src, check=True)
    # The same, with one stored byte changed: a bad CRC; and a deflated one: bad data.
    for name, source, member in [("badcrc.zip", "stored.zip", b"docs/numbers.txt"),
                                 ("baddata.zip", "t.zip", b"docs/numbers.txt")]:
        with open(os.path.join(work, source), "rb") as stream:
            data = bytearray(stream.read())
        at = data.index(member) + len(member) + 40
        data[at] ^= 0x01 if name == "badcrc.zip" else 0xFF
        with open(os.path.join(work, name), "wb") as stream:
            stream.write(data)
    # Items refused before their data: one of a method nobody reads (97, WavPack) beside good
    # items, and beside a bad CRC; items encrypted with a password ("wrong" is not it, and
    # does not pass their one-byte check either).
    for name, source in [("refused.zip", "stored.zip"), ("refusedcrc.zip", "badcrc.zip")]:
        shutil.copy(os.path.join(work, source), os.path.join(work, name))
        set_method(os.path.join(work, name), "a.txt", 97)
    locked = os.path.join(work, "locked.zip")
    while not os.path.exists(locked) or passes_check(locked, b"wrong"):
        subprocess.run(["zip", "-q", "-o", "-P", "right", "../locked.zip", "a.txt",
                        "docs/numbers.txt"], cwd=src, check=True)
    # Items whose ratio falls beside a half per cent (70.46 % is unzip's 71 %), items that
    # grow, one past the 2,000,000 bytes where unzip computes the ratio otherwise.
    rng = random.Random(3)
    with zipfile.ZipFile(os.path.join(work, "ratios.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(40):
            size = rng.randint(50, 5000) if i else 2_100_000
            noise = rng.randint(0, size)
            z.writestr(f"r{i}", rng.randbytes(noise) + b"a" * (size - noise))
    for name in ["Zip.shrink.zip", "Zip.implode.zip"]:
        shutil.copy(os.path.join(args.data, "legacy", name), work)
    # Links among files and a folder, in this order: a link before the folder and the files
    # after it, a target longer than the column, a target naming a folder.
    links = os.path.join(work, "links-src")
    os.makedirs(os.path.join(links, "d"))
    with open(os.path.join(links, "f"), "wb") as stream:
        stream.write(b"target\n")
    with open(os.path.join(links, "d", "z.txt"), "wb") as stream:
        stream.write(b"z\n")
    os.symlink("f", os.path.join(links, "l"))
    os.symlink("../f", os.path.join(links, "d", "l2"))
    os.symlink("d", os.path.join(links, "a link whose name is longer than the column"))
    subprocess.run(["zip", "-q", "-y", "-X", "../links.zip", "l", "d", "d/z.txt", "d/l2", "f",
                    "a link whose name is longer than the column"], cwd=links, check=True)


def extraction(work):
    """The lines of extraction: the "Archive:" line and the comment, one line per item in
    unzip's columns and words, folders' lines only where a folder was made; -q and -qq."""
    for arguments in sample([
            ["-d", "{out}", "t.zip"], ["-d", "{out}", "stored.zip"], ["-q", "-d", "{out}", "t.zip"],
            ["-qq", "-d", "{out}", "t.zip"], ["-d", "{out}", "nofolders.zip"],
            ["-j", "-d", "{out}", "t.zip"], ["-d", "{out}", "t.zip", "docs/*"],
            ["-d", "{out}", "Zip.shrink.zip"], ["-d", "{out}", "Zip.implode.zip"]]):
        beside_unzip(work, arguments)
    # bzip2, where this build reads it: unzip's own word for it, "bunzipping".
    code, out, _ = run(([args.emulator] if args.emulator else []) + [args.tool], ["-v"], work)
    if b"BZip2 (12)" in out:
        beside_unzip(work, ["-d", "{out}", "bzip2.zip"])

    # Links: their lines in the archive's order, then unzip's list of the links made last.
    # (Under the emulator they are files holding their targets, as unzip leaves them there.)
    if not args.emulator:
        for arguments in [["-d", "{out}", "links.zip"], ["-q", "-d", "{out}", "links.zip"],
                          ["-d", "{out}", "links.zip", "d/*"]]:
            beside_unzip(work, arguments)

    # Over files and folders that exist: -o replaces (the folders get no line), -n keeps.
    def existing(out):
        subprocess.run(["unzip", "-qq", "-d", out, "t.zip"], cwd=work, check=True)
        for path in tree(out):
            if os.path.isfile(os.path.join(out, path)):
                with open(os.path.join(out, path), "wb") as stream:
                    stream.write(b"mine")
    for option in sample(["-o", "-n"]):
        beside_unzip(work, [option, "-d", "{out}", "t.zip"], prepare=existing)
    # Without them the answers are read from standard input, a terminal or not, as unzip reads
    # them: by their first letter, again after anything else; "r" and a new name (in the
    # target folder); the end of input answers "[N]one" and ends the run with a warning. The
    # questions and messages on standard error are tavunzip's own.
    for answers in sample([b"y\n" * 4, b"yes\nno\nY\nn\n", b"A\n", b"N\n", b"n\ny\n", b"",
                           b"x\n\nyes\nA\n", b"r\nrenamed.txt\nN\n",
                           b"r\n\nrenamed.txt\ny\n", b"\n\n\n"]):
        beside_unzip(work, ["-d", "{out}", "t.zip"], prepare=existing, answers=answers,
                     own_messages=True)
    # The end of input where a new name is asked for: the question again, which it answers
    # (unzip asks for the name again and again, for ever).
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    existing(out)
    before = tree(out)
    code, _, err = run(([args.emulator] if args.emulator else []) + [args.tool],
                       ["-d", "out", "t.zip"], work, answers=b"r\n\n")
    check(code == 1 and tree(out) == before and err.count(b"new name: ") == 2
          and err.count(b"skipped, file exists") == 4, f"rename, no name: {code} {err!r}")


def testing(work):
    """-t: unzip's column, folder entries listed, a bad CRC on standard output with both
    CRCs, the summary line; -q and -qq."""
    for arguments in sample([
            ["-t", "t.zip"], ["-t", "stored.zip"], ["-t", "badcrc.zip"], ["-tq", "badcrc.zip"],
            ["-tqq", "badcrc.zip"], ["-tq", "t.zip"], ["-tqq", "t.zip"],
            ["-t", "Zip.shrink.zip"], ["-t", "t.zip", "docs/"], ["-t", "t.zip", "docs/*"],
            ["-tq", "t.zip", "-x", "a.txt"]]):
        beside_unzip(work, arguments, files=False)


def refused(work):
    """Items refused before their data (a method not read here, a password that fits none):
    unzip calls them skipped, shows no line of theirs, and -t counts them apart under its
    verdict on the items tested. The messages on standard error are tavunzip's own."""
    for arguments in sample([
            ["-d", "{out}", "refused.zip"], ["-t", "refused.zip"], ["-tq", "refused.zip"],
            ["-t", "refusedcrc.zip"], ["-t", "refused.zip", "a.txt"],
            ["-P", "wrong", "-t", "locked.zip"], ["-t", "locked.zip"]]):
        beside_unzip(work, arguments, own_messages=True)
    # (An item's folders are made before its password is tried: unzip leaves none.)
    beside_unzip(work, ["-P", "wrong", "-d", "{out}", "locked.zip"], own_messages=True,
                 files=False)


def front_end_words(work):
    """The messages that front-ends look for on standard error are in unzip's words on
    extraction too: "bad CRC 1a2b3c4d  (should be 5e6f7a8b)", "incorrect password"; each of
    tavunzip's lines, "tavunzip: " and the item's name, ends in words unzip's standard error
    holds, once for each of unzip's."""
    for arguments in sample([["-d", "{out}", "badcrc.zip"], ["-p", "badcrc.zip"],
                             ["-c", "badcrc.zip", "docs/*"],
                             ["-P", "wrong", "-d", "{out}", "locked.zip"]]):
        folder = os.path.join(work, "out")
        runs = []
        for program in [["unzip"], ([args.emulator] if args.emulator else []) + [args.tool]]:
            shutil.rmtree(folder, ignore_errors=True)
            runs.append(run(program, [a.replace("{out}", "out") for a in arguments], work))
        (expected_code, _, expected_err), (code, _, err) = runs
        what = " ".join(arguments)
        lines = err.decode().splitlines()
        words = [line.split(": ", 2)[-1] for line in lines]
        check(code == expected_code and lines and
              all(line.startswith("tavunzip: ") for line in lines) and
              all(expected_err.decode().count(w) == words.count(w) for w in words),
              f"{what}: exit {code} {err!r}, unzip {expected_code} {expected_err!r}")


def masks(work):
    """Masks that match nothing: a caution each, where unzip puts it, exit 11 even when
    another mask matched; an exclusion that leaves out nothing: a caution, no change of
    exit code; the empty table of -l. Every argument after the archive is a name, but -d."""
    for arguments in sample([
            ["-d", "{out}", "t.zip", "nomatch", "a.txt", "-x", "zz"],
            ["-d", "{out}", "t.zip", "a.txt", "-x", "a.txt"],
            ["-d", "{out}", "t.zip", "-x", "a.txt", "-x", "r.bin"],
            ["-d", "{out}", "t.zip", "nope", "-x", "a.txt", "-qq"],
            ["-t", "t.zip", "nomatch", "a.txt", "-x", "zz"],
            ["-t", "t.zip", "a.txt", "-x", "a.txt"],
            ["-t", "badcrc.zip", "nomatch", "docs/numbers.txt"],
            ["-l", "t.zip", "nomatch"], ["-l", "t.zip", "-x", "zz"], ["-v", "t.zip", "no*"],
            ["-Z1", "t.zip", "nomatch"], ["-p", "t.zip", "nomatch", "a.txt"],
            ["-p", "t.zip", "a.txt", "-x", "nope"],
            ["-d", "{out}", "t.zip", "-l"], ["-d", "{out}", "t.zip", "a.txt", "-o"],
            ["-q", "t.zip", "-d", "{out}", "a.txt"], ["-q", "t.zip", "-d{out}", "a.txt"],
            ["-o", "t.zip", "a.txt", "-x", "-d", "{out}"],
            ["-l", "-d", "{out}", "t.zip"], ["-t", "t.zip", "-d", "{out}"],
            ["-Z1", "t.zip", "-d", "{out}"]]):
        beside_unzip(work, arguments)


def target_folders(work):
    """A target folder that cannot be made (a file in the way, a missing parent, no right to
    write into its parent) ends the run with unzip's words and code; one that cannot be
    written into fails each file as unzip fails it. As root, whom permissions do not stop,
    those runs are made as nobody."""
    with open(os.path.join(work, "file"), "wb") as stream:
        stream.write(b"in the way")
    for arguments in sample([["-d", "file", "t.zip"], ["-d", "file/sub", "t.zip"],
                             ["-d", "missing/sub", "t.zip"], ["-d", "{out}/", "t.zip"]]):
        beside_unzip(work, arguments, system_words=True)
    if args.emulator or not hasattr(os, "geteuid"):
        return
    nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] \
        if os.geteuid() == 0 else []
    if nobody and shutil.which("setpriv") is None:
        return
    locked = os.path.join(work, "locked")
    os.makedirs(os.path.join(locked, "read-only"))
    shutil.copy(os.path.join(work, "stored.zip"), locked)
    os.chmod(locked, 0o777)
    os.chmod(os.path.join(locked, "read-only"), 0o555)
    os.chmod(os.path.join(locked, "stored.zip"), 0o644)
    os.chmod(work, 0o755)
    for arguments in [["-d", "read-only/sub", "stored.zip"],
                      ["-d", "read-only", "stored.zip", "a.txt", "r.bin"]]:
        seen = [run(program, arguments, locked) for program in
                [nobody + ["unzip"], nobody + [args.tool, "--threads", "1"],
                 nobody + [args.tool, "--threads", "2"]]]
        check(seen[0][0] == (2 if arguments[1] == "read-only/sub" else 50),
              f"{arguments}: unzip as nobody: exit {seen[0][0]} {seen[0][2]!r}")
        for (code, out, err), side in zip(seen[1:], ["one thread", "two"]):
            what = f"{' '.join(arguments)} ({side})"
            check(code == seen[0][0], f"{what}: exit {code}, unzip {seen[0][0]} {err!r}")
            check(out == seen[0][1], f"{what}: {out!r}, unzip's {seen[0][1]!r}")
            if arguments[1] == "read-only/sub":
                check(err == seen[0][2], f"{what}: {err!r}, unzip's {seen[0][2]!r}")
            else:
                # Each file's failure in tavunzip's words, naming the file.
                check(err.count(b"cannot create file") == 2, f"{what}: {err!r}")


def archive_wildcards(work):
    """An archive name with wildcards: each archive it matches in turn, in the folder's order,
    a blank line between them, unzip's summary and its exit code; none matched: exit 9."""
    for folder, names in [("set", ["t.zip", "stored.zip", "badcrc.zip"]),
                          ("good", ["t.zip", "stored.zip"])]:
        os.makedirs(os.path.join(work, folder))
        for name in names:
            shutil.copy(os.path.join(work, name), os.path.join(work, folder))
    # unzip takes the archives in the order the folder lists them, and so does tavunzip; a
    # Windows folder under Wine lists them in another order than the native unzip's.
    for arguments in sample([
            ["-l", "good/*.zip"], ["-t", "set/*.zip"], ["-tq", "set/*"], ["-t", "good/*"],
            ["-o", "-d", "{out}", "good/[st]*.zip"], ["-q", "-o", "-d", "{out}", "good/*.zip"],
            ["-l", "set/*.zip", "nomatch"], ["-p", "set/?.zip", "a.txt"]]):
        beside_unzip(work, arguments, any_order=bool(args.emulator))
    if args.emulator:
        return
    # The second archive's files are there: kept, with a message each (tavunzip's) and the
    # archive counted as one with warnings.
    beside_unzip(work, ["-d", "{out}", "good/*.zip"], summary_only=True)
    # A file that is no archive among them: counted apart, in unzip's words; the message
    # about it is tavunzip's own.
    with open(os.path.join(work, "set", "x.zip"), "wb") as stream:
        stream.write(b"no archive")
    expected = run(["unzip"], ["-l", "set/*.zip"], work)
    code, out, err = run(([args.emulator] if args.emulator else []) + [args.tool],
                         ["-l", "set/*.zip"], work)
    check(code == expected[0] == 9, f"-l set/*.zip: exit {code}, unzip {expected[0]}")
    check(out == expected[1] or args.emulator, f"-l set/*.zip: {out!r}\nunzip's {expected[1]!r}")
    check(err.endswith(b"\n\n3 archives were successfully processed.\n"
                       b"1 file had no zipfile directory.\n")
          and err.split(b"\n\n", 1)[1] == expected[2].split(b"\n\n", 1)[1],
          f"-l set/*.zip: {err!r}, unzip's {expected[2]!r}")
    code, out, err = run(([args.emulator] if args.emulator else []) + [args.tool],
                         ["-l", "set/q*.zip"], work)
    check(code == 9 and out == b"" and err.endswith(b"\n\nNo zipfiles found.\n"),
          f"-l set/q*.zip: exit {code} {out!r} {err!r}")


def opened_alone(work):
    """An archive that ends the run as it opens, an empty one (a warning) or a file that is no
    archive: unzip's "Archive:" line on standard output where the run shows it (not under -q,
    nor with -p), and its exit code. The messages are tavunzip's own, on standard error (-t's
    go to standard output in unzip)."""
    def archive_lines(out):
        return [line for line in out.split(b"\n") if line.startswith(b"Archive:")]

    with open(os.path.join(work, "not-a-zip.zip"), "wb") as stream:
        stream.write(b"no archive here")
    zipfile.ZipFile(os.path.join(work, "empty.zip"), "w").close()
    for archive in ["empty.zip", "not-a-zip.zip"]:
        for options in sample([[], ["-q"], ["-qq"], ["-p"], ["-t"], ["-l"]]):
            expected = run(["unzip"], [*options, archive], work)
            code, out, err = run(([args.emulator] if args.emulator else []) + [args.tool],
                                 [*options, archive], work)
            check(code == expected[0] and archive_lines(out) == archive_lines(expected[1])
                  and err,
                  f"{options} {archive}: exit {code} {out!r} {err!r}, unzip's {expected!r}")
    # An empty archive's comment is shown without a warning; zipinfo's names say it is empty.
    with zipfile.ZipFile(os.path.join(work, "empty-comment.zip"), "w") as z:
        z.comment = b"nothing inside"
    for options, archive in [(["-z"], "empty-comment.zip"), (["-Z1"], "empty.zip")]:
        expected = run(["unzip"], [*options, archive], work)
        got = run(([args.emulator] if args.emulator else []) + [args.tool], [*options, archive],
                  work)
        check(got == expected, f"{options} {archive}: {got!r}, unzip's {expected!r}")


def screen(work):
    """-c: each item after unzip's line naming it, and a line end; -q: the bytes alone."""
    for arguments in sample([["-c", "t.zip"], ["-cq", "t.zip"], ["-c", "stored.zip", "docs/*"],
                             ["-c", "t.zip", "a.txt", "nomatch"]]):
        beside_unzip(work, arguments, files=False)


def methods(work):
    """-v alone: the version, and the methods this build reads, named as -v's table names
    them; the table names every method the engine knows by number, none as "Unk:"."""
    code, out, err = run(([args.emulator] if args.emulator else []) + [args.tool], ["-v"], work)
    text = out.decode(errors="replace")
    check(code == 0 and text.startswith("tavunzip ") and err == b"",
          f"-v alone: exit {code} {text!r} {err!r}")
    for name in ["Stored (0)", "Shrunk (1)", "Implode (6)", "Defl (8)", "Def64 (9)"]:
        check(name in text, f"-v alone: no {name} in {text!r}")
    # Entries of every method number, each two stored bytes: only the listing is asked for.
    numbers = [12, 14, 93, 95, 98, 99, 97, 7, 10, 16]
    with zipfile.ZipFile(os.path.join(work, "methods.zip"), "w") as z:
        for n in numbers:
            z.writestr(f"m{n}.bin", b"xx")
    with open(os.path.join(work, "methods.zip"), "r+b") as stream:
        data = bytearray(stream.read())
        for n in numbers:
            for signature, at in [(b"PK\x03\x04", 8), (b"PK\x01\x02", 10)]:
                start = 0
                while True:
                    start = data.find(signature, start)
                    if start < 0:
                        break
                    name_at = start + (30 if signature == b"PK\x03\x04" else 46)
                    if data[name_at:name_at + len(f"m{n}.bin")] == f"m{n}.bin".encode():
                        data[start + at:start + at + 2] = n.to_bytes(2, "little")
                    start += 4
        stream.seek(0)
        stream.write(data)
    code, out, err = run(([args.emulator] if args.emulator else []) + [args.tool],
                         ["-v", "methods.zip"], work)
    rows = {line.split()[-1]: line.split()[1] for line in out.decode().splitlines()
            if line.endswith(".bin")}
    expected = {"m12.bin": "BZip2", "m14.bin": "LZMA", "m93.bin": "Zstd", "m95.bin": "XZ",
                "m98.bin": "PPMd", "m99.bin": "AES", "m97.bin": "WavPack", "m7.bin": "Token",
                "m10.bin": "ImplDCL", "m16.bin": "Unk:016"}
    check(code == 0 and rows == expected, f"-v methods.zip: exit {code} {rows}")


def command_lines(work):
    """unzip's command line as scripts write it: the letters that choose what is done go by
    unzip's order whatever theirs ("-tv" tests), those unzip refuses together are refused;
    "-" before a letter turns it off ("-p-L", "--q"); "--" before the archive, and dropped
    after it; UNZIP and UNZIPOPT before the command line. The archives' ratios round as
    unzip rounds them."""
    for arguments in sample([
            ["-tv", "t.zip"], ["-vt", "badcrc.zip"], ["-tv", "baddata.zip"], ["-lt", "t.zip"],
            ["-pl", "t.zip", "a.txt"], ["-lp", "t.zip", "a.txt"], ["-cl", "t.zip", "a.txt"],
            ["-cp", "t.zip", "a.txt"], ["-zt", "t.zip"], ["-tz", "t.zip"], ["-zl", "t.zip"],
            ["-zp", "t.zip"], ["-zq", "t.zip"], ["-qq", "-v", "-l", "t.zip"], ["-ll", "t.zip"],
            ["-l", "-l", "ratios.zip"], ["-v-l", "t.zip"], ["-l-q", "t.zip"], ["--q", "-l", "t.zip"],
            ["-lqq-q", "t.zip"], ["-q-", "-q", "-l", "t.zip"], ["-t-l", "t.zip"], ["-l-t", "t.zip"],
            ["-t", "-c-c", "t.zip"], ["-p-L", "t.zip", "docs/numbers.txt"], ["-lu", "t.zip"],
            ["-lf", "t.zip"], ["-zu", "t.zip"], ["-tt", "t.zip"], ["-Z1", "-t", "t.zip"],
            ["-Z", "-1", "t.zip"], ["-Z", "-1C", "t.zip", "A.TXT"],
            ["-l", "--", "t.zip", "a.txt"], ["-l", "t.zip", "--", "a.txt", "--"],
            ["-l", "t.zip", "a.txt", "-x", "--", "--"],
            ["-l-v", "-d", "{out}", "t.zip"], ["-t-t", "-d", "{out}", "t.zip"],
            ["-p-p", "-d", "{out}", "t.zip"], ["-p-c", "-d", "{out}", "t.zip"],
            ["-z-z", "-d", "{out}", "t.zip"], ["-d", "{out}", "-o", "--", "t.zip", "a.txt"],
            ["-on", "-d", "{out}", "t.zip", "a.txt"], ["-j-j", "-d", "{out}", "t.zip"]]):
        beside_unzip(work, arguments, files=any("{out}" in a for a in arguments))
    for arguments in sample([
            ["-tp", "t.zip"], ["-pt", "t.zip"], ["-ct", "t.zip"], ["-tc", "t.zip"],
            ["-tu", "t.zip"], ["-uc", "t.zip"], ["-fn", "t.zip"], ["-tf", "t.zip"],
            ["-fp", "t.zip"], ["-t", "-Z1", "t.zip"], ["-lZ1", "t.zip"], ["-l"], ["-t"],
            ["-q"], ["-d", "{out}", "-l", "-d"]]):
        beside_unzip(work, arguments, refused=True)
    # Names picked in a file manager, escaped by its archive helper: a quoted wildcard
    # character, a name beginning with "-", a backslash.
    with zipfile.ZipFile(os.path.join(work, "escaped.zip"), "w") as z:
        for name in ["star*.txt", "starX.txt", "-dash.txt", "br[ack]et", "brket",
                     "back\\slash.txt", "q?.txt", "qa.txt"]:
            z.writestr(zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10)), name)
    for arguments in sample([
            ["-Z1", "escaped.zip", "star\\*.txt", "q\\?.txt"], ["-l", "escaped.zip", "br\\[ack\\]et"],
            ["-l", "escaped.zip", "br[ack]et", "\\-dash.txt"], ["-Z1", "escaped.zip", "br\\[ack]et"],
            ["-p", "escaped.zip", "back\\\\slash.txt"], ["-Z1", "escaped.zip", "back\\slash.txt"],
            ["-Z1", "escaped.zip", "[\\-b]*"],
            ["-d", "{out}", "-o", "--", "escaped.zip", "\\-dash.txt", "br\\[ack\\]et"]]):
        beside_unzip(work, arguments, files=any("{out}" in a for a in arguments))
    for env, arguments in sample([
            ({"UNZIP": "-l"}, ["t.zip", "a.txt"]), ({"UNZIP": "-l -q"}, ["t.zip"]),
            ({"UNZIP": "-l", "UNZIPOPT": "-qq"}, ["t.zip"]), ({"UNZIPOPT": "-qq -l"}, ["t.zip"]),
            ({"UNZIP": "-l"}, ["--l", "-d", "{out}", "t.zip"]), ({"UNZIP": "-l"}, ["-l-", "t.zip"]),
            ({"UNZIP": "-qq"}, ["--q", "-d", "{out}", "t.zip"]), ({"UNZIP": "-l t.zip"}, ["a.txt"]),
            ({"UNZIP": "-o"}, ["-n", "-d", "{out}", "t.zip"]),
            ({"UNZIP": "-t"}, ["-Z1", "t.zip"])]):
        beside_unzip(work, arguments, env=env)
    for env, arguments in sample([({"UNZIP": "-t"}, ["-p", "t.zip"]),
                                  ({"UNZIP": "-Z1"}, ["t.zip"])]):
        beside_unzip(work, arguments, env=env, refused=True)


def zipinfo_name(work):
    """Run under the name zipinfo (Debian's zipinfo is a link to unzip; on Windows a copy
    named zipinfo.exe), tavunzip is unzip -Z: its listings as zipinfo's (zipinfo_e2e.py has
    them all), and no file written."""
    folder = os.path.join(work, "zipinfo-name")
    os.makedirs(folder)
    zipinfo = os.path.join(folder, "zipinfo.exe" if args.emulator else "zipinfo")
    if args.emulator:
        shutil.copy(args.tool, zipinfo)
    else:
        os.symlink(os.path.abspath(args.tool), zipinfo)
    program = ([args.emulator] if args.emulator else []) + [zipinfo]
    before = tree(work)
    for arguments in sample([["-1", "t.zip"], ["-1C", "t.zip", "A.TXT", "docs/*"],
                             ["-1", "t.zip", "nomatch"], ["t.zip"], ["-l", "t.zip"],
                             ["-m", "t.zip", "a.txt"]]):
        expected = run(["zipinfo"], arguments, work)
        got = run(program, arguments, work)
        check(got == expected, f"zipinfo {' '.join(arguments)}: {got!r}, zipinfo's {expected!r}")
    check(tree(work) == before, "zipinfo: files written")


def listed_times_and_comments(work):
    """Listings show the extended timestamp's time in the local zone, as unzip shows it (the
    MS-DOS fields where an entry has no such field), and each entry's comment after its line,
    a line end added where it has none (not under -q)."""
    src = os.path.join(work, "timed")
    os.makedirs(src)
    with open(os.path.join(src, "a.txt"), "wb") as stream:
        stream.write(b"hi\n")
    os.utime(os.path.join(src, "a.txt"), (1709615167, 1709615167))  # 2024-03-05 05:06:07 UTC
    subprocess.run(["zip", "-q", "../timed.zip", "a.txt"], cwd=src, check=True)
    with zipfile.ZipFile(os.path.join(work, "timed.zip"), "a") as z:
        for name, comment in [("b.txt", b"two\nlines\r\nend"), ("c.txt", b"\n"), ("d.txt", b"")]:
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.comment = comment
            z.writestr(info, "x")
    # Windows' C library takes no zone names: there the times are compared in UTC alone.
    zones = ["UTC"] if args.emulator else ["UTC", "America/New_York", "Asia/Tokyo"]
    for zone, options in sample([(zone, options) for zone in zones
                                 for options in (["-l"], ["-v"], ["-ql"])]):
        beside_unzip(work, [*options, "timed.zip"], env={"TZ": zone}, files=False)


with tempfile.TemporaryDirectory(prefix="unzip-output-e2e-", dir=os.getcwd()) as work:
    make_archives(work)
    extraction(work)
    testing(work)
    refused(work)
    front_end_words(work)
    masks(work)
    target_folders(work)
    archive_wildcards(work)
    opened_alone(work)
    screen(work)
    methods(work)
    command_lines(work)
    zipinfo_name(work)
    listed_times_and_comments(work)
finish()

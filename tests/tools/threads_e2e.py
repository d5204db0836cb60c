#!/usr/bin/env python3
"""tavunzip on several threads against tavunzip on one: for the same archive and options the
same standard output (lines and their order), the same standard error, the same exit code and
the same files (names, bytes, times, permissions). Also run under ThreadSanitizer by ./test.
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import warnings
import zipfile

from e2e_support import check, finish, set_method

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
args = parser.parse_args()

os.environ["TZ"] = "UTC"
warnings.filterwarnings("ignore", "Duplicate name")
THREADS = ["--threads", "4"]


def tool(*arguments, cwd):
    command = ([args.emulator] if args.emulator else []) + [args.tool, *arguments]
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, errors="replace")
    return result.returncode, result.stdout, result.stderr


def tree(root, entries=()):
    """Relative path -> (bytes, mtime, permissions) of files, folder -> (mtime, permissions);
    the time only for the folders that are entries (the others are as new as the run)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.stat(path)
            key = os.path.relpath(path, root)
            if name in files:
                with open(path, "rb") as stream:
                    found[key] = (stream.read(), int(info.st_mtime), info.st_mode & 0o7777)
            else:
                found[key + "/"] = (int(info.st_mtime) if key + "/" in entries else None,
                                    info.st_mode & 0o7777)
    return found


def data_offset(archive, name):
    """Where an item's compressed bytes start: after its local header, name and extra field."""
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
    with open(archive, "rb") as stream:
        stream.seek(info.header_offset + 26)
        lengths = stream.read(4)
    return info.header_offset + 30 + int.from_bytes(lengths[:2], "little") + \
        int.from_bytes(lengths[2:], "little")


def make_archives(work):
    """many.zip: a few hundred items in folders (folder entries, stored and deflated items,
    Unix permissions and times), an item of a method the engine does not read, a damaged item
    among good ones, a name stored twice, a file where another item needs a folder, and a file
    where an earlier item made a folder."""
    many = os.path.join(work, "many.zip")
    with zipfile.ZipFile(many, "w") as z:
        for d in range(6):
            folder = zipfile.ZipInfo(f"set{d}/", date_time=(2019, 5, d + 1, 10, 0, 0))
            folder.external_attr = (0o40755 << 16) | 0x10
            z.writestr(folder, b"")
            for f in range(50):
                info = zipfile.ZipInfo(f"set{d}/part{f % 5}/item{f:03d}.txt",
                                       date_time=(2020, 1 + f % 12, 1 + d, f % 24, f, 2 * (f % 30)))
                info.create_system = 3
                info.external_attr = (0o100640 if f % 3 else 0o100755) << 16
                info.compress_type = zipfile.ZIP_STORED if f % 7 == 0 else zipfile.ZIP_DEFLATED
                z.writestr(info, (f"{d}/{f} " * (40 * f + 1)).encode())
        # The first of two items that meet is long to write, so that on several threads the
        # later one would be done first if nothing kept them in turn.
        z.writestr("twice.txt", b"first " * (1 << 20), compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("clash", b"a file where a folder is needed " * (1 << 18),
                   compress_type=zipfile.ZIP_DEFLATED)
        noise = random.Random(15)
        z.writestr("damaged.txt", bytes(noise.getrandbits(8) for _ in range(20000)),
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("wavpack.txt", b"a method the engine lacks " * 50,
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("clash/inside.txt", b"inside")
        z.writestr("folder/before.txt", b"before " * (1 << 18), compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("folder", b"a file where a folder was made")
        z.writestr("folder/after.txt", b"after")
        z.writestr("twice.txt", b"second")
        z.writestr("last.txt", b"the last item")
    set_method(many, "wavpack.txt", 97)
    at = data_offset(many, "damaged.txt") + 200
    with open(many, "r+b") as stream:
        stream.seek(at)
        flipped = bytes(b ^ 0x55 for b in stream.read(64))
        stream.seek(at)
        stream.write(flipped)
    return many


def compare(work, label, arguments, prepare=None):
    """Runs the tool on one thread, on four and on the default number, each in a fresh
    folder, and compares the runs on many threads with the one on one thread."""
    with zipfile.ZipFile(os.path.join(work, "many.zip")) as z:
        entries = {name for name in z.namelist() if name.endswith("/")}
    results = []
    for threads in [["--threads", "1"], THREADS, []]:
        out = os.path.join(work, f"out-{label}-{len(results)}")
        os.makedirs(out)
        if prepare:
            prepare(out)
        # A folder that was there keeps its own time, and writing into it changes that.
        made = entries - {os.path.relpath(folder, out) + "/" for folder, _, _ in os.walk(out)}
        code, stdout, stderr = tool(*threads, *[a.replace("OUT", out) for a in arguments],
                                    cwd=work)
        # Under Wine the tool shows the folder in the Windows form.
        for shown in (out, out.replace("/", "\\")):
            stdout, stderr = stdout.replace(shown, "OUT"), stderr.replace(shown, "OUT")
        results.append((code, stdout, stderr, tree(out, made)))
        shutil.rmtree(out)
    one = results[0]
    for many, which in zip(results[1:], ["--threads 4", "default threads"]):
        check(many[0] == one[0], f"{label} {which}: exit {many[0]}, one thread {one[0]}")
        check(many[1] == one[1], f"{label} {which}: output\n{many[1]}\none thread\n{one[1]}")
        check(many[2] == one[2], f"{label} {which}: messages\n{many[2]}\none thread\n{one[2]}")
        if many[3] != one[3]:
            differ = sorted(k for k in set(many[3]) | set(one[3]) if many[3].get(k) != one[3].get(k))
            check(False, f"{label} {which}: files differ: {differ[:10]}")
    return one


def existing(out):
    """A few files that the archive's items meet: they hold "mine"."""
    for name in ["set1/part2/item002.txt", "set4/part0/item040.txt", "last.txt"]:
        os.makedirs(os.path.join(out, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(out, name), "wb") as stream:
            stream.write(b"mine")
        os.utime(os.path.join(out, name), (1_000_000_000, 1_000_000_000))


def same_as_one_thread(work):
    """What is seen and what is written does not depend on the number of threads."""
    for label, arguments, prepare in [
            ("test", ["-t", "many.zip"], None),
            ("test-quiet", ["-tq", "many.zip"], None),
            ("test-some", ["-t", "many.zip", "set2/*", "-x", "*item01?.txt"], None),
            ("extract", ["-d", "OUT", "many.zip"], None),
            ("replace", ["-o", "-d", "OUT", "many.zip"], existing),
            ("keep", ["-n", "-d", "OUT", "many.zip"], existing),
            # Nobody can be asked: every existing file is kept, with a message in its turn.
            ("nobody-asked", ["-d", "OUT", "many.zip"], existing),
            ("update", ["-uo", "-d", "OUT", "many.zip"], existing),
            ("freshen", ["-fo", "-d", "OUT", "many.zip"], existing),
            ("junk-paths", ["-jo", "-d", "OUT", "many.zip", "set[0-2]/*"], None)]:
        code, out, err, files = compare(work, label, arguments, prepare)
        # The one-thread run itself: the damaged item fails its check and leaves no file;
        # the later of two items of one name wins; a file stands where a folder is needed, and
        # a folder where a file is to go.
        # The exit codes are unzip's: a failed item outranks one skipped for its method.
        if label == "replace":
            check(code == 50 and re.search(r"damaged.txt: bad CRC [0-9a-f]{8}  \(should be [0-9a-f]{8}\)", err) and "method 97" in err
                  and "clash/inside.txt" in err, f"replace: exit {code} {err}")
            check("damaged.txt" not in files, "replace: the damaged item left a file")
            check(not any("~" in name for name in files), f"replace: left {sorted(files)}")
            check(files["twice.txt"][0] == b"second", "replace: the later twice.txt lost")
            check(files["last.txt"][0] == b"the last item", "replace: last.txt kept")
            check(files["folder/after.txt"][0] == b"after", "replace: folder/after.txt lost")
        if label == "test":
            # A bad CRC is reported on standard output, as unzip reports it; folder entries
            # are tested as unzip tests them, each with its line.
            with zipfile.ZipFile(os.path.join(work, "many.zip")) as z:
                folders = sum(name.endswith("/") for name in z.namelist())
            check(code == 2 and out.count("OK\n") == 6 * 50 + 8 + folders and
                  f"    testing: {'damaged.txt':<22}   bad CRC " in out,
                  f"test: exit {code} {out} {err}")


def bad_counts(work):
    for value in ["0", "x", "-1", "257", ""]:
        code, _, err = tool("--threads", value, "-t", "many.zip", cwd=work)
        check(code == 10 and "--threads" in err, f"--threads {value!r}: exit {code} {err}")
    code, out, _ = tool("--threads=3", "-tqq", "many.zip", cwd=work)
    check(code == 2 and out.startswith("damaged.txt") and out.count("\n") == 1,
          f"--threads=3: exit {code} {out}")


def interrupted(work):
    """Ctrl-C while several large items are being written at once (new files, so under their
    own names): exit 80, no temporary file left, and every file that is there is whole."""
    if args.emulator:
        return
    if "qemu" in os.environ.get("TAV_TOOL_RUNNER", ""):
        # Under qemu-i386 (Debian 12's 7.2) no thread can be joined once the main thread has
        # handled a signal: pthread_join fails with EDEADLK, in any program.
        print("interrupted: not run under qemu-i386")
        return
    big = os.path.join(work, "big.zip")
    item = bytes(64 << 20)
    with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED) as z:
        for n in range(4):
            z.writestr(f"big{n}.dat", item)
    out = os.path.join(work, "int-big")
    os.makedirs(out)
    process = subprocess.Popen([args.tool, *THREADS, "-d", out, big], cwd=work,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline and \
            sum(n.startswith("big") for n in os.listdir(out)) < 2:
        time.sleep(0.001)
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=120)
    left = sorted(os.listdir(out))
    check(process.returncode == 80, f"interrupted: exit {process.returncode} {err}")
    check(not any(n.startswith("~") for n in left), f"interrupted: left {left}")
    for name in left:
        with open(os.path.join(out, name), "rb") as stream:
            check(stream.read() == item, f"interrupted: {name} is not whole")


with tempfile.TemporaryDirectory(prefix="tavunzip-threads-", dir=os.getcwd()) as work:
    make_archives(work)
    same_as_one_thread(work)
    bad_counts(work)
    interrupted(work)
finish()

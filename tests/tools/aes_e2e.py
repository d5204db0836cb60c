#!/usr/bin/env python3
"""tavunzip on WinZip AES items: archives made by 7z (AE-2; 128, 192 and 256-bit keys; deflate
and stored), extracted byte for byte as 7z extracts them, on one thread and on several; and
items built here (AE-1, and damaged ones) whose every byte the test controls. The AES counter
blocks of the builder are encrypted by `openssl enc`, the keys come from hashlib.

With --emulator the tool is a Windows program run through that wrapper (wine)."""
import argparse
import hashlib
import hmac
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

from e2e_support import check, files, finish, on_terminal, passes_check, run_tool

parser = argparse.ArgumentParser()
parser.add_argument("--tool", required=True)
parser.add_argument("--emulator")
args = parser.parse_args()

PASSWORD = "sekret haslo 2"
# What the tests type wrong; none passes the check of the traditional archive they use.
WRONG_PASSWORDS = ["", "wrong", "wrong again", "still wrong"]


def tool(*arguments, cwd):
    return run_tool(args.tool, args.emulator, arguments, cwd)


def sample_files(work):
    """A tiny file (7z and WinZip write such ones as AE-2 in any case), text, and bytes that
    deflate leaves nearly as they are."""
    source = os.path.join(work, "src")
    os.makedirs(os.path.join(source, "sub"), exist_ok=True)
    contents = {
        "tiny.txt": b"hi\n",
        "empty.bin": b"",
        "sub/words.txt": b"".join(b"line %d of the text, deflated\n" % i for i in range(40000)),
        "noise.bin": bytes((i * 2654435761 >> 13) & 0xFF for i in range(300000)),
    }
    for name, data in contents.items():
        with open(os.path.join(source, name), "wb") as stream:
            stream.write(data)
    return source


def from_7z(work, source):
    """Each key strength, deflated and stored; extracted and tested as 7z does it."""
    for strength in ["AES128", "AES192", "AES256"]:
        for method in ["Deflate", "Copy"]:
            archive = os.path.join(work, f"{strength}-{method}.zip")
            subprocess.run(["7z", "a", "-tzip", f"-p{PASSWORD}", f"-mem={strength}",
                            f"-mm={method}", archive, "."], cwd=source, check=True,
                           stdout=subprocess.DEVNULL)
            ref = archive + ".ref"
            subprocess.run(["7z", "x", f"-p{PASSWORD}", f"-o{ref}", archive], check=True,
                           stdout=subprocess.DEVNULL)
            for threads in ["1", "4"]:
                out = f"{archive}.out{threads}"
                code, _, err = tool("-o", "-P", PASSWORD, "--threads", threads, "-d", out,
                                    archive, cwd=work)
                check(code == 0, f"{archive} threads {threads}: exit {code} {err}")
                check(files(out) == files(ref), f"{archive} threads {threads}: files differ")
            code, out, err = tool("-t", "-P", PASSWORD, archive, cwd=work)
            check(code == 0 and "No errors detected" in out, f"{archive} -t: {code} {out} {err}")


def from_bsdtar(work, source):
    """libarchive's writer (bsdtar), AES-128 and AES-256: the files must be the sources."""
    names = sorted(os.path.relpath(os.path.join(folder, name), source).replace(os.sep, "/")
                   for folder, _, found in os.walk(source) for name in found)
    for strength in ["aes128", "aes256"]:
        archive = os.path.join(work, f"bsdtar-{strength}.zip")
        subprocess.run(["bsdtar", "-a", "-cf", archive, "--options", f"zip:encryption={strength}",
                        "--passphrase", PASSWORD, *names], cwd=source, check=True)
        out = archive + ".out"
        code, _, err = tool("-o", "-P", PASSWORD, "-d", out, archive, cwd=work)
        check(code == 0 and files(out) == files(source), f"{archive}: exit {code} {err}")


def aes_ctr(key, data):
    """WinZip's counter mode: a 128-bit little-endian counter from 1, each block encrypted by
    openssl in ECB mode."""
    blocks = (len(data) + 15) // 16
    counters = b"".join(struct.pack("<QQ", n, 0) for n in range(1, blocks + 1))
    keystream = subprocess.run(
        ["openssl", "enc", f"-aes-{len(key) * 8}-ecb", "-K", key.hex(), "-nopad", "-nosalt"],
        input=counters, capture_output=True, check=True).stdout
    return bytes(a ^ b for a, b in zip(data, keystream))


def aes_item(name, plain, *, version=1, strength=3, deflate=True, password=PASSWORD,
             damage=None):
    """One item: (local header + data, central entry). damage(parts) may alter its pieces."""
    key_size = 8 + 8 * strength
    salt = bytes(range(7, 7 + 4 + 4 * strength))
    keys = hashlib.pbkdf2_hmac("sha1", password.encode(), salt, 1000, 2 * key_size + 2)
    packed = plain
    if deflate:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = c.compress(plain) + c.flush()
    encrypted = aes_ctr(keys[:key_size], packed)
    code = hmac.new(keys[key_size:2 * key_size], encrypted, hashlib.sha1).digest()[:10]
    parts = {
        "crc": zlib.crc32(plain) if version == 1 else 0,
        "field": struct.pack("<HH", 0x9901, 7) + struct.pack("<H2sBH", version, b"AE", strength,
                                                             8 if deflate else 0),
        "salt": salt, "verifier": keys[2 * key_size:], "data": encrypted, "code": code,
        "version": 51,
    }
    if damage:
        damage(parts)
    body = parts["salt"] + parts["verifier"] + parts["data"] + parts["code"]
    size = parts.get("size", len(body))
    fixed = struct.pack("<HHHHHIII", parts["version"], 1, 99, 0, 0x21, parts["crc"], size,
                        len(plain))
    raw = name.encode()
    local = b"PK\x03\x04" + fixed + struct.pack("<HH", len(raw), len(parts["field"])) + raw + \
        parts["field"] + body
    central = (b"PK\x01\x02" + struct.pack("<H", 0x033F) + fixed +
               struct.pack("<HHHHHII", len(raw), len(parts["field"]), 0, 0, 0, 0o100644 << 16, 0))
    return local, central + raw + parts["field"]


def write_zip(path, items):
    data, directory = b"", b""
    for local, central in items:
        # The central entry's offset (its last 4 fixed bytes) is where its local header starts.
        offset_at = 42
        central = central[:offset_at] + struct.pack("<I", len(data)) + central[offset_at + 4:]
        data += local
        directory += central
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(items), len(items), len(directory),
                                      len(data), 0)
    with open(path, "wb") as stream:
        stream.write(data + directory + end)


def flip_data(parts):
    parts["data"] = bytes([parts["data"][0] ^ 0x40]) + parts["data"][1:]


def wrong_crc(parts):
    parts["crc"] ^= 1


def cut_short(parts):
    # The stored size ends inside the salt: the item is cut short.
    parts["size"] = 9


def strength(value):
    def damage(parts):
        parts["field"] = parts["field"][:8] + bytes([value]) + parts["field"][9:]
    return damage


def field_size(parts):
    parts["field"] = struct.pack("<HH", 0x9901, 6) + parts["field"][4:10]


def no_field(parts):
    parts["field"] = b""


def alter_code_end(parts):
    # All ten bytes of the code are compared, the last one too.
    parts["code"] = parts["code"][:9] + bytes([parts["code"][9] ^ 1])


def built(work):
    """Items whose every byte is ours: AE-1 (the CRC checked too), and damage of each part."""
    plain = b"".join(b"built item line %d\n" % i for i in range(3000))
    # name, item arguments, expected exit code, words expected in the message
    cases = [
        ("ae1-deflate", dict(version=1), 0, None),
        ("ae1-stored-128", dict(version=1, strength=1, deflate=False), 0, None),
        ("ae1-192", dict(version=1, strength=2), 0, None),
        ("ae2-deflate", dict(version=2), 0, None),
        ("ae1-bad-crc", dict(version=1, damage=wrong_crc), 2, "crc"),
        ("ae2-flipped", dict(version=2, damage=flip_data), 2, "authentication"),
        # Stored and AE-2: nothing but the authentication code can see the change.
        ("ae2-flipped-stored", dict(version=2, deflate=False, damage=flip_data), 2,
         "authentication"),
        ("ae1-flipped-stored", dict(version=1, deflate=False, damage=flip_data), 2,
         "authentication"),
        ("ae2-code-altered", dict(version=2, damage=alter_code_end), 2, "authentication"),
        ("cut-short", dict(version=2, damage=cut_short), 2, "error reading"),
        ("strength-0", dict(damage=strength(0)), 81, "aes encryption field"),
        ("strength-4", dict(damage=strength(4)), 81, "aes encryption field"),
        ("field-size", dict(damage=field_size), 81, "aes encryption field"),
        ("no-field", dict(damage=no_field), 81, "aes encryption field"),
    ]
    for name, item_args, expected, words in cases:
        archive = os.path.join(work, name + ".zip")
        # A second, good item after the case shows that one item's failure stays its own.
        write_zip(archive, [aes_item("case.txt", plain, **item_args),
                            aes_item("after.txt", b"after\n", version=2)])
        out = archive + ".out"
        code, _, err = tool("-o", "-P", PASSWORD, "-d", out, archive, cwd=work)
        got = files(out) if os.path.isdir(out) else {}
        check(code == expected, f"{name}: exit {code}, expected {expected}: {err}")
        check(got.get("after.txt") == b"after\n", f"{name}: the good item was not extracted")
        if expected == 0:
            check(got.get("case.txt") == plain, f"{name}: wrong bytes")
        else:
            check("case.txt" not in got, f"{name}: a file was left behind")
            check(words in err.lower(), f"{name}: says {err!r}")
        code, _, err = tool("-t", "-P", PASSWORD, archive, cwd=work)
        check(code == expected, f"{name} -t: exit {code}, expected {expected}: {err}")


def wrong_password(work):
    """A wrong password fails an AES item as it fails a traditional one: same exit code, same
    words (with no terminal to ask, one attempt)."""
    plain = b"secret text\n" * 100
    write_zip(os.path.join(work, "aes.zip"), [aes_item("a.txt", plain)])
    with open(os.path.join(work, "a.txt"), "wb") as stream:
        stream.write(plain)
    results = {}
    # zip's encryption header is random, and its check byte lets one wrong password in 256
    # through (to fail the CRC instead): such an archive is made again.
    while True:
        subprocess.run(["zip", "-q", "-P", PASSWORD, "zc.zip", "a.txt"], cwd=work, check=True)
        if not any(passes_check(os.path.join(work, "zc.zip"), wrong.encode())
                   for wrong in WRONG_PASSWORDS):
            break
        os.remove(os.path.join(work, "zc.zip"))
    os.remove(os.path.join(work, "a.txt"))
    code, _, err = tool("-o", "-P", "wrong", "-d", "zc.zip.wrong", "zc.zip", cwd=work)
    results["zc.zip"] = (code, err.replace("zc.zip", "ARCHIVE"))
    for archive in ["aes.zip", "zc.zip"]:
        if archive == "aes.zip":
            code, _, err = tool("-o", "-P", "wrong", "-d", archive + ".wrong", archive, cwd=work)
            results[archive] = (code, err.replace(archive, "ARCHIVE"))
        check(not os.path.exists(os.path.join(work, archive + ".wrong", "a.txt")),
              f"{archive}: a file was left behind with a wrong password")
    check(results["aes.zip"] == results["zc.zip"],
          f"wrong password: AES {results['aes.zip']} vs traditional {results['zc.zip']}")
    check(results["aes.zip"][0] == 82, f"wrong password: exit {results['aes.zip'][0]}")


def prompted(program, arguments, cwd, answers):
    """Runs the program natively on a terminal and types the next answer at each password
    question (an empty one when the answers are spent); returns the exit code and the
    questions asked, each as the terminal's last line showed it."""
    questions = []

    def respond(shown):
        last = shown.rstrip("\r\n").rsplit("\n", 1)[-1].strip()
        if "password" not in last or not last.endswith(":"):
            return None
        answer = answers[len(questions)] if len(questions) < len(answers) else ""
        questions.append(last.replace(os.path.basename(arguments[-1]), "ARCHIVE"))
        # The program turns echo off after its question, which drops what was typed before.
        time.sleep(0.5)
        return answer

    code, _ = on_terminal(program, arguments, cwd, respond)
    return code, questions


def asked(work):
    """Without -P the password is asked for on the terminal, and a wrong one asked again, as
    unzip asks for it on traditionally encrypted items: the same questions, retries and exit
    codes, for AES items as for traditional ones."""
    # answers, then what is expected: exit code, questions asked, whether the file was written
    # (three questions at most: the fourth answer is never asked for).
    first, again = "[ARCHIVE] a.txt password:", "password incorrect--reenter:"
    unzip = shutil.which("unzip")
    for answers, expected in ((["wrong", PASSWORD], (0, [first, again], True)),
                              (["wrong", "wrong again", "still wrong", PASSWORD],
                               (82, [first, again, again], False))):
        results = {}
        for program, archive in ((args.tool, "aes.zip"), (args.tool, "zc.zip"),
                                 (unzip, "zc.zip")):
            out = os.path.join(work, f"asked-{os.path.basename(program)}-{archive}-{len(answers)}")
            code, questions = prompted(program, ["-o", "-d", out, archive], work, answers)
            results[program, archive] = (code, questions,
                                         os.path.exists(os.path.join(out, "a.txt")))
        check(results[args.tool, "zc.zip"] == results[unzip, "zc.zip"],
              f"asked {answers}: traditional {results[args.tool, 'zc.zip']} vs unzip "
              f"{results[unzip, 'zc.zip']}")
        check(results[args.tool, "aes.zip"] == expected,
              f"asked {answers}: AES {results[args.tool, 'aes.zip']}")


with tempfile.TemporaryDirectory(prefix="aes-e2e-", dir=os.getcwd()) as work:
    from_7z(work, sample_files(work))
    from_bsdtar(work, os.path.join(work, "src"))
    built(work)
    wrong_password(work)
    if not args.emulator:
        asked(work)
finish()

"""What the end-to-end scripts share: failed checks are collected, printed as they happen, and
decide the script's exit code at the end."""
import os
import struct
import subprocess
import sys
import zipfile
import zlib

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def zip_cipher(password, data, decipher=False):
    """Traditional ZIP encryption of data under the password (bytes), or with decipher its
    inverse."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def crc_step(crc, b):
        return (zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF) & 0xFFFFFFFF

    def update(b):
        keys[0] = crc_step(keys[0], b)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_step(keys[2], keys[1] >> 24)

    for c in password:
        update(c)
    out = bytearray()
    for b in data:
        t = (keys[2] | 2) & 0xFFFF
        out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(out[-1] if decipher else b)
    return bytes(out)


def passes_check(archive, password):
    """Whether the password passes the one-byte check of any encrypted item of the archive
    (traditional encryption: against the CRC's high byte, or the time's where a data
    descriptor follows the data)."""
    with open(archive, "rb") as stream:
        data = stream.read()
    with zipfile.ZipFile(archive) as z:
        offsets = [info.header_offset for info in z.infolist()]
    for at in offsets:
        flags, _, time_, _, crc = struct.unpack_from("<HHHHI", data, at + 6)
        name_size, extra_size = struct.unpack_from("<HH", data, at + 26)
        start = at + 30 + name_size + extra_size
        header = zip_cipher(password, data[start:start + 12], decipher=True)
        if flags & 1 and header[11] == ((time_ >> 8) if flags & 8 else (crc >> 24)):
            return True
    return False


def finish():
    """Prints the verdict and ends the script: 1 when any check failed."""
    print("FAILED" if failures else "OK")
    sys.exit(1 if failures else 0)


def run_tool(program, emulator, arguments, cwd):
    """Runs the tool (through the emulator, wine, where one is given) with no input; returns its
    exit code, standard output and standard error as text."""
    command = ([emulator] if emulator else []) + [program, *arguments]
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, errors="replace")
    return result.returncode, result.stdout, result.stderr


def on_terminal(program, arguments, cwd, respond, timeout=60):
    """Runs the program natively on a terminal (a pseudo-terminal) until it ends. After each
    read, respond(shown) is given what the terminal has shown since the last answer typed, and
    says what to do: None to go on waiting, a text to type as an answer (Enter follows), or a
    signal to send. A program still running at the timeout (seconds) is killed. Returns its
    exit code and what the terminal showed after the last answer."""
    import pty
    import select
    import signal
    import time
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execv(program, [program, *arguments])
        finally:
            os._exit(127)  # the forked test itself must never run on
    shown, ended = b"", False
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        readable, _, _ = select.select([fd], [], [], 0.001)
        if readable:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # what Linux says once the program has ended
                chunk = b""
            if not chunk:
                ended = True
                break
            shown += chunk
        action = respond(shown.decode(errors="replace"))
        if isinstance(action, str):
            os.write(fd, action.encode() + b"\n")
            shown = b""
        elif action is not None:
            os.kill(pid, action)
    if not ended:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")


def files(root):
    """The files below root, by their path from it with "/", and their bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as stream:
                found[os.path.relpath(path, root).replace(os.sep, "/")] = stream.read()
    return found


def set_method(path, name, method):
    """Gives the item of that name another method number, in its local header and its
    directory entry: an item of a method nobody reads."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
        header_offset = info.header_offset
    with open(path, "r+b") as stream:
        blob = bytearray(stream.read())
        blob[header_offset + 8:header_offset + 10] = struct.pack("<H", method)
        at = 0
        while (at := blob.find(b"PK\x01\x02", at)) >= 0:
            if struct.unpack_from("<I", blob, at + 42)[0] == header_offset:
                blob[at + 10:at + 12] = struct.pack("<H", method)
            at += 4
        stream.seek(0)
        stream.write(blob)


def raw_zip(path, entries):
    """A ZIP of entries (name, method, flags, packed bytes, data) written byte by byte, for the
    methods no tool at hand puts into a ZIP, and for damaged streams."""
    body = bytearray()
    directory = bytearray()
    for name, method, flags, packed, data in entries:
        name = name.encode()
        crc = zlib.crc32(data)
        version = 63  # as 7-Zip writes items of these methods
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, 0, 0x21, crc,
                            len(packed), len(data), len(name), 0) + name + packed
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, version, flags, method,
                                 0, 0x21, crc, len(packed), len(data), len(name), 0, 0, 0, 0,
                                 0o100644 << 16, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory),
                      len(body), 0)
    with open(path, "wb") as stream:
        stream.write(body + directory + end)

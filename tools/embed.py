#!/usr/bin/env python3
"""Turns a file's bytes into C++.

embed.py resource-name input.bin output.cpp
    a source that compiles the bytes into the program and registers them as a raw-data
    resource of the given name (for builds without a resource section);
embed.py --bytes input.bin output.inc
    the bytes alone, as the comma-separated body of an array initialiser that a source of ours
    includes.
"""
import sys


def byte_rows(data):
    rows = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
    return ",\n".join("    " + row for row in rows)


if len(sys.argv) == 4 and sys.argv[1] == "--bytes":
    source, target = sys.argv[2:]
    data = open(source, "rb").read()
    if not data:
        sys.exit(f"embed.py: {source} is empty")
    with open(target, "w") as out:
        out.write(byte_rows(data) + "\n")
    sys.exit(0)

if len(sys.argv) != 4:
    sys.exit("usage: embed.py resource-name input.bin output.cpp | embed.py --bytes input.bin output.inc")
name, source, target = sys.argv[1:]
data = open(source, "rb").read()
symbol = "".join(c if c.isalnum() else "_" for c in name)
with open(target, "w") as out:
    out.write('#include "platform/Resources.h"\n\nnamespace {\n')
    out.write(f"const unsigned char k{symbol}[] = {{\n")
    out.write(byte_rows(data) or "    0")
    out.write("\n};\n")
    out.write(f'const tav::EmbeddedResource register{symbol}("{name}", k{symbol}, {len(data)});\n')
    out.write("}  // namespace\n")

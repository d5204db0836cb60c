#!/usr/bin/env python3
"""Writes a C++ source that compiles a file's bytes into the program and registers them as a
raw-data resource of the given name (for builds without a resource section)."""
import sys

if len(sys.argv) != 4:
    sys.exit("usage: embed.py resource-name input.bin output.cpp")
name, source, target = sys.argv[1:]
data = open(source, "rb").read()
symbol = "".join(c if c.isalnum() else "_" for c in name)
rows = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
with open(target, "w") as out:
    out.write('#include "platform/Resources.h"\n\nnamespace {\n')
    out.write(f"const unsigned char k{symbol}[] = {{\n")
    out.write(",\n".join("    " + row for row in rows) or "    0")
    out.write("\n};\n")
    out.write(f'const EmbeddedResource register{symbol}("{name}", k{symbol}, {len(data)});\n')
    out.write("}  // namespace\n")

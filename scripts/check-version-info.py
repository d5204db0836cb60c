#!/usr/bin/env python3
"""Fails unless the Windows program carries version information: a VS_VERSION_INFO resource
with its fixed part and the product's version strings.

Usage: check-version-info.py PROGRAM
"""
import struct
import sys


def main():
    path = sys.argv[1]
    data = open(path, "rb").read()
    key = "VS_VERSION_INFO".encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        sys.exit(f"{path}: no version information")
    # The fixed part follows the key, aligned to 32 bits, and starts with its signature.
    fixed = (at + len(key) + 2 + 3) & ~3
    if struct.unpack_from("<I", data, fixed)[0] != 0xFEEF04BD:
        sys.exit(f"{path}: version information without its fixed part")
    for name, value in (("ProductName", "TAV 2.0 Quadrelle"), ("FileVersion", "2.0.0.0"),
                        ("OriginalFilename", "Uruchom.exe")):
        if (name + "\0").encode("utf-16-le") not in data or \
                value.encode("utf-16-le") not in data:
            sys.exit(f"{path}: version information without {name} {value}")
    print(f"{path}: version information present")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the launcher's images: the 100x100 picture (256 colours), the window icon and the
three button glyphs (normal and disabled image side by side).

Usage: make_images.py OUTPUT_DIR
"""
import math
import os
import struct
import sys

OLIVE = (128, 128, 0)  # the glyphs' transparent colour: their bottom-left pixel


def bmp_8bit(width, height, palette, pixels):
    """A bottom-up 8-bit BMP; pixels[y][x] are palette indexes, row 0 at the top."""
    stride = (width + 3) & ~3
    rows = b"".join(bytes(pixels[y]) + b"\0" * (stride - width) for y in reversed(range(height)))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    colours += b"\0" * (4 * 256 - len(colours))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    return header + info + colours + rows


def bmp_24bit(width, height, pixels):
    """A bottom-up 24-bit BMP; pixels[y][x] are (r, g, b), row 0 at the top."""
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):
        row = b"".join(struct.pack("<BBB", b, g, r) for r, g, b in pixels[y])
        rows += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    return header + info + rows


def icon(sizes, draw):
    """An .ico of 32-bit images, one per size; draw(size) gives rows of (r, g, b, a)."""
    images = []
    for size in sizes:
        pixels = draw(size)
        xor = b"".join(struct.pack("<BBBB", b, g, r, a)
                       for y in reversed(range(size)) for r, g, b, a in pixels[y])
        mask_stride = ((size + 31) // 32) * 4
        andmask = b"\0" * (mask_stride * size)
        info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(andmask),
                           0, 0, 0, 0)
        images.append((size, info + xor + andmask))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


# Four tiles, one per colour of the quadrille, on a soft background.
TILES = [(200, 40, 40), (40, 140, 60), (40, 80, 190), (220, 170, 30)]


def picture():
    size = 100
    palette = []
    index = {}

    def colour(rgb):
        rgb = tuple(max(0, min(255, int(c))) for c in rgb)
        # Quantise to a 6x6x6 cube plus greys so the palette stays within 256 entries.
        rgb = tuple(round(c / 51) * 51 for c in rgb)
        if rgb not in index:
            index[rgb] = len(palette)
            palette.append(rgb)
        return index[rgb]

    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            shade = 230 - (x + y) * 0.3
            rgb = (shade, shade, shade + 10)
            for i, tile in enumerate(TILES):
                tx, ty = 12 + (i % 2) * 40, 12 + (i // 2) * 40
                if tx <= x < tx + 36 and ty <= y < ty + 36:
                    light = 1.15 - 0.35 * ((x - tx) + (y - ty)) / 72
                    rgb = tuple(c * light for c in tile)
                    if x in (tx, tx + 35) or y in (ty, ty + 35):
                        rgb = tuple(c * 0.5 for c in tile)
            row.append(colour(rgb))
        pixels.append(row)
    assert len(palette) <= 256
    return bmp_8bit(size, size, palette, pixels)


def icon_image(size):
    half = size // 2
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            tile = TILES[(1 if x >= half else 0) + (2 if y >= half else 0)]
            edge = x in (0, half - 1, half, size - 1) or y in (0, half - 1, half, size - 1)
            r, g, b = (c // 2 for c in tile) if edge else tile
            row.append((r, g, b, 255))
        rows.append(row)
    return rows


def glyph(shape):
    """16x16 normal image beside its disabled (grey, embossed) image."""
    size = 16
    normal = [[OLIVE] * size for _ in range(size)]
    colour = {"install": (20, 120, 40), "run": (30, 90, 190), "close": (190, 30, 30)}[shape]
    for y in range(size):
        for x in range(size):
            inside = False
            if shape == "install":  # an arrow pointing down onto a tray
                inside = (6 <= x <= 9 and 1 <= y <= 7) or (y >= 8 and y <= 11 and
                                                            abs(x - 7.5) <= 11 - y) \
                    or (y in (13, 14) and 1 <= x <= 14)
            elif shape == "run":  # a triangle pointing right
                inside = 3 <= x <= 13 and abs(y - 7.5) <= (13 - x) * 0.65 + 0.5
            else:  # a cross
                inside = 2 <= x <= 13 and 2 <= y <= 13 and (abs(x - y) <= 1 or abs(x + y - 15) <= 1)
            if inside:
                normal[y][x] = colour
    disabled = [[OLIVE] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if normal[y][x] != OLIVE:
                if y + 1 < size and x + 1 < size:
                    disabled[y + 1][x + 1] = (255, 255, 255)
    for y in range(size):
        for x in range(size):
            if normal[y][x] != OLIVE:
                disabled[y][x] = (128, 128, 128)
    rows = [normal[y] + disabled[y] for y in range(size)]
    return bmp_24bit(size * 2, size, rows)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "MainPicture.bmp": picture(),
        "MainIcon.ico": icon([16, 32, 48], icon_image),
        "GlyphInstall.bmp": glyph("install"),
        "GlyphRun.bmp": glyph("run"),
        "GlyphClose.bmp": glyph("close"),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

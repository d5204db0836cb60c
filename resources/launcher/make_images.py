#!/usr/bin/env python3
"""Draws the launcher's images: the 100x100 picture (256 colours), the window icon and the
three button glyphs (normal and disabled image side by side), each also drawn anew for the
larger screen scales (125 % to 200 %), so that a scaled window shows them crisp.

Usage: make_images.py OUTPUT_DIR
"""
import math
import os
import struct
import sys

OLIVE = (128, 128, 0)  # the glyphs' transparent colour: their bottom-left pixel


def bmp_8bit(width, height, palette, pixels):
    """A bottom-up 8-bit BMP with just the colours it uses; pixels[y][x] are palette indexes,
    row 0 at the top."""
    stride = (width + 3) & ~3
    rows = b"".join(bytes(pixels[y]) + b"\0" * (stride - width) for y in reversed(range(height)))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 2835, 2835,
                       len(palette), 0)
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    return header + info + colours + rows


def icon(sizes, draw):
    """An .ico of 256-colour images, one per size; draw(size) gives rows of (r, g, b). The
    images are opaque, so the AND mask is empty."""
    images = []
    for size in sizes:
        pixels = draw(size)
        palette = sorted({rgb for row in pixels for rgb in row})
        assert len(palette) <= 256
        index = {rgb: i for i, rgb in enumerate(palette)}
        stride = (size + 3) & ~3
        xor = b"".join(bytes(index[rgb] for rgb in pixels[y]) + b"\0" * (stride - size)
                       for y in reversed(range(size)))
        colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
        mask_stride = ((size + 31) // 32) * 4
        andmask = b"\0" * (mask_stride * size)
        info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, len(xor) + len(andmask),
                           0, 0, len(palette), 0)
        images.append((size, len(palette), info + colours + xor + andmask))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, colours, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours % 256, 0, 1, 8, len(data),
                           offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


# Four tiles, one per colour of the quadrille, on a soft background.
TILES = [(200, 40, 40), (40, 140, 60), (40, 80, 190), (220, 170, 30)]


SCALES = [125, 150, 175, 200]  # percent; 100 % is the design size


def picture(scale=100):
    """The picture at scale percent of its 100x100 design, drawn in design units."""
    size = 100 * scale // 100
    unit = size / 100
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

    edge = max(1, round(unit))  # the tiles' dark border, one design pixel wide
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            u, v = (x + 0.5) / unit, (y + 0.5) / unit  # the pixel's centre in design units
            shade = 230 - (u + v) * 0.3
            rgb = (shade, shade, shade + 10)
            for i, tile in enumerate(TILES):
                tx, ty = 12 + (i % 2) * 40, 12 + (i // 2) * 40
                left, top = round(tx * unit), round(ty * unit)
                right, bottom = round((tx + 36) * unit), round((ty + 36) * unit)
                if left <= x < right and top <= y < bottom:
                    light = 1.15 - 0.35 * ((u - tx) + (v - ty)) / 72
                    rgb = tuple(c * light for c in tile)
                    if x < left + edge or x >= right - edge or y < top + edge or y >= bottom - edge:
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
            row.append(tuple(c // 2 for c in tile) if edge else tile)
        rows.append(row)
    return rows


def glyph(shape, scale=100):
    """The 16x16 design at scale percent: the normal image beside its disabled (grey, embossed)
    image. Shapes are tested at each pixel's centre in design units, so they stay sharp."""
    size = 16 * scale // 100
    unit = size / 16
    normal = [[OLIVE] * size for _ in range(size)]
    colour = {"install": (20, 120, 40), "run": (30, 90, 190), "close": (190, 30, 30)}[shape]
    for y in range(size):
        for x in range(size):
            u, v = (x + 0.5) / unit - 0.5, (y + 0.5) / unit - 0.5
            inside = False
            if shape == "install":  # an arrow pointing down onto a tray
                inside = (5.5 <= u <= 9.5 and 0.5 <= v <= 7.5) or \
                    (7.5 <= v <= 11.5 and abs(u - 7.5) <= 11.5 - v) or \
                    (12.5 <= v <= 14.5 and 0.5 <= u <= 14.5)
            elif shape == "run":  # a triangle pointing right
                inside = 2.5 <= u <= 13.5 and abs(v - 7.5) <= (13.5 - u) * 0.65 + 0.5
            else:  # a cross
                inside = 1.5 <= u <= 13.5 and 1.5 <= v <= 13.5 and \
                    (abs(u - v) <= 1.5 or abs(u + v - 15) <= 1.5)
            if inside:
                normal[y][x] = colour
    shift = max(1, round(unit))  # the emboss, one design pixel down and right
    disabled = [[OLIVE] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if normal[y][x] != OLIVE and y + shift < size and x + shift < size:
                disabled[y + shift][x + shift] = (255, 255, 255)
    for y in range(size):
        for x in range(size):
            if normal[y][x] != OLIVE:
                disabled[y][x] = (128, 128, 128)
    rows = [normal[y] + disabled[y] for y in range(size)]
    palette = sorted({rgb for row in rows for rgb in row})
    index = {rgb: i for i, rgb in enumerate(palette)}
    return bmp_8bit(size * 2, size, palette, [[index[rgb] for rgb in row] for row in rows])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {"MainIcon.ico": icon([16, 20, 24, 32, 40, 48, 64], icon_image)}
    for scale in [100] + SCALES:
        suffix = "" if scale == 100 else f"_{scale}"
        files[f"MainPicture{suffix}.bmp"] = picture(scale)
        for shape in ("install", "run", "close"):
            files[f"Glyph{shape.capitalize()}{suffix}.bmp"] = glyph(shape, scale)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

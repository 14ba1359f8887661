#!/usr/bin/env python3
"""Draws the program's icon (zorva.ico) and its top-panel picture (zorva.bmp).

Our own art, made from a few polygons so that it can be regenerated at any
time: a blue-to-teal tile with a white "Z" and a red bar under it.
Run: python3 app/res/make_art.py   (writes the files beside this script)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Shapes in a 64 x 64 design space.
Z_SHAPE = [(14, 11), (50, 11), (50, 19), (26, 43), (50, 43), (50, 51),
           (14, 51), (14, 43), (38, 19), (14, 19)]
BAR = [(14, 54), (50, 54), (50, 57), (14, 57)]
TOP = (20, 70, 160)      # gradient colours, RGB
BOTTOM = (0, 140, 140)
WHITE = (255, 255, 255)
RED = (230, 30, 30)


def inside(poly, x, y):
    """Even-odd rule point-in-polygon test."""
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def render(size):
    """Rows top to bottom of (r, g, b, a) pixels, 4 x 4 supersampled."""
    scale = 64.0 / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    x = (px + (sx + 0.5) / 4) * scale
                    y = (py + (sy + 0.5) / 4) * scale
                    t = y / 64.0
                    color = tuple(TOP[k] + (BOTTOM[k] - TOP[k]) * t for k in range(3))
                    if x < 1.5 or y < 1.5 or x > 62.5 or y > 62.5:
                        color = (10, 30, 60)  # dark rim
                    if inside(Z_SHAPE, x, y):
                        color = WHITE
                    elif inside(BAR, x, y):
                        color = RED
                    for k in range(3):
                        acc[k] += color[k]
            row.append(tuple(int(round(c / 16)) for c in acc) + (255,))
        rows.append(row)
    return rows


def dib(rows, bits):
    """Bottom-up pixel data of a DIB (24 or 32 bits per pixel)."""
    out = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, a in row:
            line += bytes((b, g, r)) + (bytes((a,)) if bits == 32 else b"")
        while len(line) % 4:
            line += b"\0"
        out += line
    return bytes(out)


def write_bmp(path, size):
    rows = render(size)
    pixels = dib(rows, 24)
    header = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)))
        f.write(header + pixels)


def write_ico(path, sizes):
    images = []
    for size in sizes:
        rows = render(size)
        xor = dib(rows, 32)
        mask_stride = ((size + 31) // 32) * 4
        and_mask = bytes(mask_stride * size)  # all opaque
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
        images.append((size, header + xor + and_mask))
    offset = 6 + 16 * len(images)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        for size, data in images:
            f.write(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset))
            offset += len(data)
        for _, data in images:
            f.write(data)


if __name__ == "__main__":
    write_ico(os.path.join(HERE, "zorva.ico"), [16, 32, 48])
    write_bmp(os.path.join(HERE, "zorva.bmp"), 64)

#!/usr/bin/env python3
"""Draws the two logos of the window as PNG files (the project's own artwork).

Run from this folder: python3 make_logos.py. Only the standard library is used.
"""
import struct
import zlib


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def tarvik(x, y):
    # A blue rounded square with a white "T".
    size = 96
    r = 20
    cx = min(max(x, r), size - 1 - r)
    cy = min(max(y, r), size - 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    if (22 <= y < 36 and 20 <= x < 76) or (36 <= y < 78 and 40 <= x < 56):
        return (255, 255, 255, 255)
    return (0, 167, 231, 255)


def ambrova(x, y):
    # An amber bar with three darker stripes, wide like a word mark.
    if not (4 <= y < 60):
        return (0, 0, 0, 0)
    if (x // 40) % 2 == 1 and 16 <= y < 48:
        return (140, 80, 10, 255)
    return (230, 150, 30, 255)


with open("tarvik-logo.png", "wb") as out:
    out.write(png(96, 96, tarvik))
with open("ambrova-logo.png", "wb") as out:
    out.write(png(280, 64, ambrova))

#!/usr/bin/env python3
"""Draws the two logos of the window as PNG files (the project's own artwork).

Each image is made in the shape the window draws it, at twice its size in
points: the Tarvik logo is drawn at 260 x 81 points (520 x 162 pixels), the
Ambrova logo 170 points wide (340 x 80 pixels). Shapes are strokes, rings and
rounded squares given by their distance to a pixel's centre, so their edges
are smooth at any size.

Run from this folder: python3 make_logos.py. Only the standard library is used.
"""
import math
import struct
import zlib


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(pixel(x + 0.5, y + 0.5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# Signed distances: negative inside the shape.

def stroke(ax, ay, bx, by, r):
    """A straight stroke of half-width r from (ax, ay) to (bx, by), round ends."""
    def d(x, y):
        vx, vy = bx - ax, by - ay
        t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)
        t = min(1.0, max(0.0, t))
        return math.hypot(x - ax - t * vx, y - ay - t * vy) - r
    return d


def arc(cx, cy, radius, start, end, r):
    """A stroke of half-width r along a circle, from angle start to end (degrees,
    clockwise on the screen from the right), round ends."""
    a0, a1 = math.radians(start), math.radians(end)
    ends = [(cx + radius * math.cos(a), cy + radius * math.sin(a)) for a in (a0, a1)]

    def d(x, y):
        angle = math.atan2(y - cy, x - cx) % (2 * math.pi)
        span = (a1 - a0) % (2 * math.pi) or 2 * math.pi
        if (angle - a0) % (2 * math.pi) <= span:
            return abs(math.hypot(x - cx, y - cy) - radius) - r
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - r
    return d


def ring(cx, cy, radius, r):
    return arc(cx, cy, radius, 0, 360, r)


def dot(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_square(x0, y0, x1, y1, radius):
    def d(x, y):
        qx = abs(x - (x0 + x1) / 2) - ((x1 - x0) / 2 - radius)
        qy = abs(y - (y0 + y1) / 2) - ((y1 - y0) / 2 - radius)
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return d


def union(*shapes):
    return lambda x, y: min(shape(x, y) for shape in shapes)


def picture(layers):
    """Layers of (shape, colour), bottom first; coverage from the distance."""
    def pixel(x, y):
        red = green = blue = alpha = 0.0
        for shape, (r, g, b) in layers:
            cover = min(1.0, max(0.0, 0.5 - shape(x, y)))
            if cover == 0.0:
                continue
            # "Over" with straight (not premultiplied) colours.
            out = cover + alpha * (1 - cover)
            red = (r * cover + red * alpha * (1 - cover)) / out
            green = (g * cover + green * alpha * (1 - cover)) / out
            blue = (b * cover + blue * alpha * (1 - cover)) / out
            alpha = out
        return (round(red), round(green), round(blue), round(alpha * 255))
    return pixel


ACCENT = (0x00, 0xA7, 0xE7)
INK = (0x1E, 0x2B, 0x40)
WHITE = (0xFF, 0xFF, 0xFF)
AMBER = (0xE6, 0x96, 0x1E)
BROWN = (0x5A, 0x3A, 0x0E)


def tarvik():
    # A blue rounded square with a white "T", then the word "Tarvik":
    # cap height 90, x-height 60, baseline at y 125, strokes 16 wide.
    w = 8
    emblem = rounded_square(6, 6, 156, 156, 34)
    t_mark = union(stroke(42, 48, 120, 48, 11), stroke(81, 48, 81, 118, 11))
    word = union(
        stroke(180, 43, 246, 43, w), stroke(213, 43, 213, 125, w),          # T
        ring(282, 98, 23, w), stroke(305, 75, 305, 125, w),                  # a
        stroke(334, 75, 334, 125, w), arc(358, 99, 24, 180, 285, w),          # r
        stroke(378, 75, 398, 125, w), stroke(398, 125, 418, 75, w),           # v
        stroke(440, 82, 440, 125, w), dot(440, 52, 10),                       # i
        stroke(465, 35, 465, 125, w), stroke(465, 104, 500, 75, w),           # k
        stroke(479, 93, 504, 125, w),
    )
    return png(520, 162, picture([(emblem, ACCENT), (t_mark, WHITE), (word, INK)]))


def ambrova():
    # An amber rounded square with a white "A", then the word "Ambrova":
    # cap height 46, x-height 30, baseline at y 62, strokes 9 wide.
    w = 4.5
    emblem = rounded_square(4, 5, 74, 75, 16)
    a_mark = union(stroke(24, 62, 39, 18, 6), stroke(39, 18, 54, 62, 6), stroke(30, 47, 48, 47, 5))
    word = union(
        stroke(88, 62, 103, 16, w), stroke(103, 16, 118, 62, w),              # A
        stroke(94, 47, 112, 47, w),
        stroke(130, 34, 130, 62, w), arc(138, 42, 8, 180, 360, w),            # m
        stroke(146, 42, 146, 62, w), arc(154, 42, 8, 180, 360, w),
        stroke(162, 42, 162, 62, w),
        stroke(176, 16, 176, 62, w), ring(189, 48, 13, w),                    # b
        stroke(214, 34, 214, 62, w), arc(228, 48, 14, 180, 285, w),           # r
        ring(255, 48, 13, w),                                                 # o
        stroke(278, 34, 290, 62, w), stroke(290, 62, 302, 34, w),             # v
        ring(319, 48, 13, w), stroke(332, 35, 332, 62, w),                    # a
    )
    return png(340, 80, picture([(emblem, AMBER), (a_mark, WHITE), (word, BROWN)]))


if __name__ == "__main__":
    with open("tarvik-logo.png", "wb") as out:
        out.write(tarvik())
    with open("ambrova-logo.png", "wb") as out:
        out.write(ambrova())

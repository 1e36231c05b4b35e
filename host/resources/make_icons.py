#!/usr/bin/env python3
"""Draws the Velmora VPN brand mark as the executable's icon images.

Writes icons/velmoravpn-<size>.png (32-bit RGBA) for every icon size and
velmoravpn.ico, an icon file whose entries are those PNG images (the form Windows
Vista and later read). Standard library only; the output is deterministic, and the
generated files are committed so that a build does not need Python.

The mark, on a square of side s (y grows downwards):
  - a tile from (0, 0) to (s, s) with corner radius 0.28 s, colour 0xFF0E1615;
  - strokes in accent green 0xFF5EE0B5, width max(0.11 s, 1.6 px), round caps:
    a ring centred at (0.5 s, 0.5 s) with radius 0.28 s, and a quadratic curve
    from (0.18 s, 0.68 s) through control point (0.42 s, 0.22 s) to (0.82 s, 0.32 s).

Usage: make_icons.py [OUTPUT_DIR]   (default: the folder of this script)
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
TILE = (0x0E, 0x16, 0x15)
ACCENT = (0x5E, 0xE0, 0xB5)
SUPERSAMPLE = 4  # samples per pixel along each axis


def bezier_polyline(s, segments=48):
    p0, c, p1 = (0.18 * s, 0.68 * s), (0.42 * s, 0.22 * s), (0.82 * s, 0.32 * s)
    points = []
    for i in range(segments + 1):
        t = i / segments
        u = 1.0 - t
        points.append((u * u * p0[0] + 2 * u * t * c[0] + t * t * p1[0],
                       u * u * p0[1] + 2 * u * t * c[1] + t * t * p1[1]))
    return points


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def inside_tile(x, y, s):
    r = 0.28 * s
    cx = min(max(x, r), s - r)
    cy = min(max(y, r), s - r)
    return 0 <= x <= s and 0 <= y <= s and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def on_stroke(x, y, s, half_width, curve):
    ring = abs(math.hypot(x - 0.5 * s, y - 0.5 * s) - 0.28 * s)
    if ring <= half_width:
        return True
    for (ax, ay), (bx, by) in zip(curve, curve[1:]):
        if segment_distance(x, y, ax, ay, bx, by) <= half_width:
            return True
    return False


def render(s):
    half_width = max(0.11 * s, 1.6) / 2.0
    curve = bezier_polyline(s)
    rows = []
    n = SUPERSAMPLE
    for py in range(s):
        row = bytearray()
        for px in range(s):
            tile = stroke = 0
            for j in range(n):
                y = py + (j + 0.5) / n
                for i in range(n):
                    x = px + (i + 0.5) / n
                    if not inside_tile(x, y, s):
                        continue
                    tile += 1
                    if on_stroke(x, y, s, half_width, curve):
                        stroke += 1
            if tile == 0:
                row += bytes((0, 0, 0, 0))
                continue
            mix = stroke / tile  # share of the covered area painted green
            colour = [round(TILE[k] * (1 - mix) + ACCENT[k] * mix) for k in range(3)]
            row += bytes(colour + [round(255 * tile / (n * n))])
        rows.append(bytes(row))
    return rows


def png(s, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", s, s, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for s, data in images:
        side = 0 if s >= 256 else s  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return directory + entries + blobs


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(out, "icons"), exist_ok=True)
    images = []
    for s in SIZES:
        data = png(s, render(s))
        with open(os.path.join(out, "icons", "velmoravpn-%d.png" % s), "wb") as f:
            f.write(data)
        images.append((s, data))
    with open(os.path.join(out, "velmoravpn.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()

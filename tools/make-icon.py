#!/usr/bin/env python3
"""Draws the 512 x 512 RGBA window icon (a microphone grid inside sound rings) and writes it as PNG."""
import math
import struct
import sys
import zlib

SIZE = 512


def pixel(x, y):
    cx = cy = SIZE / 2
    # rounded square background
    r = 96
    dx = max(abs(x - cx) - (SIZE / 2 - 24 - r), 0)
    dy = max(abs(y - cy) - (SIZE / 2 - 24 - r), 0)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    d = math.hypot(x - cx, y - cy)
    t = y / SIZE
    bg = (int(17 + 20 * t), int(24 + 40 * t), int(39 + 70 * t), 255)
    for ring in (150, 190):
        if abs(d - ring) < 7:
            return (94, 234, 212, 255)
    for i in range(3):
        for j in range(3):
            mx = cx + (i - 1) * 62
            my = cy + (j - 1) * 62
            if math.hypot(x - mx, y - my) < 20:
                return (245, 247, 251, 255)
    return bg


def png(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x + 0.5, y + 0.5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    png(sys.argv[1])

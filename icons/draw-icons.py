#!/usr/bin/env python3
"""Draws the client's icons: a till receipt on a blue rounded square. Standard library only.

Run from the repository root: python3 icons/draw-icons.py
"""
import struct
import zlib


def pixel(x, y, size):
    """RGBA of one pixel of the icon at the given size (coordinates in 0..1 space)."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    radius = 0.18
    cx = min(max(u, radius), 1 - radius)
    cy = min(max(v, radius), 1 - radius)
    if (u - cx) ** 2 + (v - cy) ** 2 > radius ** 2:
        return (0, 0, 0, 0)
    # the receipt: a white slip with a zig-zag bottom edge and three printed lines
    if 0.28 <= u <= 0.72 and 0.16 <= v <= 0.84:
        teeth = 0.84 - 0.05 * abs(((u - 0.28) / 0.088) % 2 - 1)
        if v <= teeth:
            for top in (0.30, 0.44, 0.58):
                if top <= v <= top + 0.055 and u <= (0.64 if top != 0.58 else 0.52):
                    if u >= 0.36:
                        return (31, 78, 160, 255)
            return (255, 255, 255, 255)
    shade = int(40 * v)
    return (33 - shade // 4, 99 - shade // 2, 214 - shade, 255)


def png(size):
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An .ico holding PNG images (accepted by Windows since Vista)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


if __name__ == "__main__":
    files = {"icons/32x32.png": 32, "icons/128x128.png": 128, "icons/128x128@2x.png": 256}
    for path, size in files.items():
        with open(path, "wb") as f:
            f.write(png(size))
    with open("icons/icon.ico", "wb") as f:
        f.write(ico([(size, png(size)) for size in (16, 32, 48, 256)]))

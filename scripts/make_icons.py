#!/usr/bin/env python3
"""Draws the program's icon, the title's tunnel of rectangles, as SVG and as
PNG at the sizes desktops ask for. The files it writes are kept in data/icons;
run it again after changing the drawing."""

import pathlib
import struct
import zlib

UNITS = 256          # the drawing's own square
CORNER = 40          # radius of the black tile's corners
STROKE = 6           # width of each rectangle's line
# Insets of the nested rectangles: closer together further in, as in a tunnel.
INSETS = [22, 44, 63, 79, 92, 102, 110]
SIZES = [16, 24, 32, 48, 64, 128, 256]
WEB_SIZES = [192, 512]  # what a web app's manifest offers
SUPERSAMPLE = 8


def svg():
    rects = "\n".join(
        f'  <rect x="{i + STROKE / 2}" y="{i + STROKE / 2}" '
        f'width="{UNITS - 2 * i - STROKE}" height="{UNITS - 2 * i - STROKE}"/>'
        for i in INSETS)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{UNITS}" height="{UNITS}" '
            f'viewBox="0 0 {UNITS} {UNITS}">\n'
            f'  <rect width="{UNITS}" height="{UNITS}" rx="{CORNER}" fill="#000"/>\n'
            f'  <g fill="none" stroke="#fff" stroke-width="{STROKE}">\n'
            + "\n".join("  " + r for r in rects.split("\n")) +
            "\n  </g>\n</svg>\n")


def inside_tile(x, y):
    """Whether a point of the drawing lies on the black tile (rounded corners)."""
    cx = min(max(x, CORNER), UNITS - CORNER)
    cy = min(max(y, CORNER), UNITS - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2


def on_a_line(x, y):
    for i in INSETS:
        outer = i <= x <= UNITS - i and i <= y <= UNITS - i
        inner = (i + STROKE < x < UNITS - i - STROKE and
                 i + STROKE < y < UNITS - i - STROKE)
        if outer and not inner:
            return True
    return False


def pixels(size):
    """Grey level and coverage of each pixel, by supersampling the drawing."""
    n = SUPERSAMPLE
    step = UNITS / (size * n)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            tile = white = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px * n + sx + 0.5) * step
                    y = (py * n + sy + 0.5) * step
                    if inside_tile(x, y):
                        tile += 1
                        white += on_a_line(x, y)
            grey = round(255 * white / tile) if tile else 0
            row += bytes((grey, grey, grey, round(255 * tile / (n * n))))
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + row for row in pixels(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "data" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    (out / "jibester.svg").write_text(svg())
    for size in SIZES + WEB_SIZES:
        (out / f"jibester-{size}.png").write_bytes(png(size))


if __name__ == "__main__":
    main()

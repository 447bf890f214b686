#!/usr/bin/env python3
"""draw_icons.py - draws the program's icon images: "99%" in orange with a blue outline.

The figures and the sign are drawn as thick strokes, rising from the lower left
to the upper right, on a transparent background.  Each pixel is sampled on a
grid of points: a point near a stroke's centre line is orange, a point a little
further out is blue, anything else is background.

    python3 res/draw_icons.py res/

writes icon-16.png (8-bit palette), icon-32.png and icon-64.png (opaque or
clear pixels only, for 24-bit bitmaps with a mask), icon-128.png (RGBA with
soft edges) and, for the web page and its manifest, icon-192.png and
icon-512.png (the same soft edges in an 8-bit palette with transparency,
which the site sends smaller), and icon.svg, the strokes themselves, which
the page's title line shows at any size.  At 16 and 32 pixels strokes would
blur into one another, so those two are drawn by hand, pixel by pixel, from
the grids below.  Nothing but the standard library is needed.
"""

import math
import os
import struct
import sys
import zlib

ORANGE = (255, 140, 0)
BLUE = (20, 60, 200)
ANGLE = math.radians(28)  # how steeply the text rises
SAMPLES = 6  # points per pixel side


# 16 x 16, by hand: o orange, b blue, . clear.  Each figure keeps its one-pixel
# outline; 9, 9 and % step up from the lower left to the upper right.
GRID_16 = [
    "..........bb..b.",
    ".........boobbob",
    ".........boobob.",
    "..........bbbob.",
    ".....bbbb..bobb.",
    "....boooobboboob",
    "....bobbobobboob",
    "....boooobb..bb.",
    "bbbb.bbbob......",
    "oooobbbbob......",
    "obboboooob......",
    "oooobbbbb.......",
    "bbbob...........",
    "bbbob...........",
    "oooob...........",
    "bbbb............"
,
]


# 32 x 32, by hand in the same way: the drawing's strokes run into one another
# at this size, the % worst of all.
GRID_32 = [
    "................................",
    ".....................bbb....bb..",
    "....................booob..boob.",
    "....................booob.boob..",
    "....................booob.boob..",
    ".....................bbb.boob...",
    "........................boob....",
    "........................boob....",
    ".......................boob.....",
    "............bbbbbb.....boob.....",
    "...........boooooob...boob.bbb..",
    "..........boooooooob.boob.booob.",
    "..........boobbbboob.boob.booob.",
    "..........boobbbboobboob..booob.",
    "..........boooooooob.bb....bbb..",
    "...........booooooob............",
    "............bbbbboob............",
    "..bbbbbb........boob............",
    ".boooooob.......boob............",
    "boooooooob.bbbbbooob............",
    "boobbbboobboooooooob............",
    "boobbbboobbooooooob.............",
    "boooooooob.bbbbbbb..............",
    ".booooooob......................",
    "..bbbbboob......................",
    "......boob......................",
    "......boob......................",
    ".bbbbbooob......................",
    "boooooooob......................",
    "booooooob.......................",
    ".bbbbbbb........................",
    "................................",
]


def arc(cx, cy, r, start=0.0, end=360.0, steps=24):
    points = []
    for i in range(steps + 1):
        a = math.radians(start + (end - start) * i / steps)
        points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return list(zip(points, points[1:]))


def nine(x):
    """A nine in a box 0.62 wide and 1 high, its left edge at x."""
    loop = arc(x + 0.31, 0.68, 0.25)
    stem = [((x + 0.56, 0.68), (x + 0.50, 0.25)), ((x + 0.50, 0.25), (x + 0.36, 0.04)),
            ((x + 0.36, 0.04), (x + 0.10, 0.02))]
    return loop + stem


def percent(x):
    return (arc(x + 0.16, 0.80, 0.13) + arc(x + 0.58, 0.20, 0.13)
            + [((x + 0.70, 0.98), (x + 0.04, 0.02))])


def segments():
    strokes = nine(0.0) + nine(0.80) + percent(1.62)
    # Centre the text on the origin, then turn it so that it rises.
    cx, cy = 2.36 / 2, 0.5
    cos_a, sin_a = math.cos(ANGLE), math.sin(ANGLE)

    def turn(p):
        x, y = p[0] - cx, p[1] - cy
        return (x * cos_a - y * sin_a, x * sin_a + y * cos_a)

    return [(turn(a), turn(b)) for a, b in strokes]


def distance(px, py, seg):
    (ax, ay), (bx, by) = seg
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1.0)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def near(segs, x0, y0, x1, y1, reach):
    """The segments that come within reach of the box from (x0, y0) to (x1, y1)."""
    return [s for s in segs
            if min(s[0][0], s[1][0]) - reach <= x1 and max(s[0][0], s[1][0]) + reach >= x0
            and min(s[0][1], s[1][1]) - reach <= y1 and max(s[0][1], s[1][1]) + reach >= y0]


def stroke_widths(size):
    """The half widths of the orange core and of the blue outline around it,
    in text units, on an image of `size` pixels; on the small images they
    keep a pixel or so of each."""
    scale = size / 2.6
    core = max(0.085, (0.55 if size < 32 else 1.2) / scale)
    return core, core + max(0.05, (0.6 if size < 32 else 1.0) / scale)


def render(size):
    """Per pixel: (orange share, blue share) of the sampled points."""
    segs = segments()
    scale = size / 2.6  # text units per image side, margin included
    core, outline = stroke_widths(size)
    pixels = []
    for row in range(size):
        for col in range(size):
            # Only segments within the outline of this pixel can colour it,
            # and the nearest of them is the nearest of all wherever it does:
            # the same pixels as with every segment, in far less time.
            x0, x1 = (col - size / 2) / scale, (col + 1 - size / 2) / scale
            y0, y1 = (size / 2 - row - 1) / scale, (size / 2 - row) / scale
            close = near(segs, x0, y0, x1, y1, outline)
            if not close:
                pixels.append((0.0, 0.0))
                continue
            orange = blue = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (col + (sx + 0.5) / SAMPLES - size / 2) / scale
                    y = (size / 2 - row - (sy + 0.5) / SAMPLES) / scale
                    d = min(distance(x, y, s) for s in close)
                    if d < core:
                        orange += 1
                    elif d < outline:
                        blue += 1
            n = SAMPLES * SAMPLES
            pixels.append((orange / n, blue / n))
    return pixels


def colour(orange, blue):
    cover = orange + blue
    if cover == 0:
        return (0, 0, 0), 0.0
    mix = tuple(round((o * orange + b * blue) / cover) for o, b in zip(ORANGE, BLUE))
    return mix, cover


def png(path, width, colour_type, rows, palette=None, transparency=None):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    body = b"".join(b"\0" + bytes(row) for row in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8,
                                                            colour_type, 0, 0, 0))
    if palette:
        data += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if transparency:
        data += chunk(b"tRNS", bytes(transparency))
    data += chunk(b"IDAT", zlib.compress(body, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def soft(size):
    """RGBA with the share of covered points as alpha."""
    rows = []
    pixels = render(size)
    for r in range(size):
        row = []
        for orange, blue in pixels[r * size:(r + 1) * size]:
            rgb, cover = colour(orange, blue)
            row += [*rgb, round(255 * cover)]
        rows.append(row)
    return rows


def indexed(rows):
    """The same RGBA pixels as a palette image (a soft image has a few dozen
    colours), at a third of the size: the translucent colours first, so
    that the transparency chunk stops where the opaque ones begin."""
    colours = sorted({tuple(row[i:i + 4]) for row in rows for i in range(0, len(row), 4)},
                     key=lambda c: (c[3] == 255, c))
    assert len(colours) <= 256, "too many colours for a palette"
    index = {c: i for i, c in enumerate(colours)}
    return ([[index[tuple(row[i:i + 4])] for i in range(0, len(row), 4)] for row in rows],
            [c[:3] for c in colours], [c[3] for c in colours if c[3] != 255])


def svg(path):
    """The icon as strokes for any size: the blue outline, the orange core over
    it, each as wide as the soft images draw them (their round ends and joins
    are the points within reach of a segment)."""
    lines = []
    for a, b in segments():
        if lines and lines[-1][-1] == a:
            lines[-1].append(b)
        else:
            lines.append([a, b])
    d = "".join("M" + "L".join(f"{x:.2f} {-y:.2f}" for x, y in line) for line in lines)
    core, outline = stroke_widths(math.inf)  # as on the largest images
    with open(path, "w") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="-1.3 -1.3 2.6 2.6">'
                f'<g fill="none" stroke-linecap="round" stroke-linejoin="round">'
                f'<path d="{d}" stroke="#%02x%02x%02x" stroke-width="{2 * outline}"/>'
                f'<path d="{d}" stroke="#%02x%02x%02x" stroke-width="{2 * core}"/>'
                f'</g></svg>\n' % (*BLUE, *ORANGE))


def hard(size):
    """RGBA where every pixel is either opaque or clear, as a bitmap's mask allows."""
    rows = soft(size)
    for row in rows:
        for i in range(3, len(row), 4):
            row[i] = 255 if row[i] >= 128 else 0
            if row[i] == 0:
                row[i - 3:i] = [0, 0, 0]
    return rows


def from_grid(grid):
    """Palette image of a hand-drawn grid: index 0 clear, 1 orange, 2 blue."""
    index = {".": 0, "o": 1, "b": 2}
    return [[index[c] for c in line] for line in grid], [(0, 0, 0), ORANGE, BLUE]


def rgba_from_grid(grid):
    """RGBA rows of a hand-drawn grid, every pixel opaque or clear."""
    colours = {".": [0, 0, 0, 0], "o": [*ORANGE, 255], "b": [*BLUE, 255]}
    return [[v for c in line for v in colours[c]] for line in grid]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rows, palette = from_grid(GRID_16)
    png(os.path.join(out, "icon-16.png"), 16, 3, rows, palette, [0, 255, 255])
    png(os.path.join(out, "icon-32.png"), 32, 6, rgba_from_grid(GRID_32))
    png(os.path.join(out, "icon-64.png"), 64, 6, hard(64))
    png(os.path.join(out, "icon-128.png"), 128, 6, soft(128))
    svg(os.path.join(out, "icon.svg"))
    for size in (192, 512):
        png(os.path.join(out, f"icon-{size}.png"), size, 3, *indexed(soft(size)))


if __name__ == "__main__":
    main()

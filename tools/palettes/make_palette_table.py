#!/usr/bin/python3
"""Writes tools/src/images/ImagePaletteTable.cpp, the 12 built-in image palettes.

Run by hand after changing a palette (the build never runs it):
    /usr/bin/python3 tools/palettes/make_palette_table.py
It needs Debian's python3-matplotlib (not a build or CI dependency).

Colour data (as packaged in matplotlib 3.6, modules matplotlib._cm and
matplotlib._cm_listed):
  - jet and hot: matplotlib's piecewise-linear segment data of the classic
    "jet" and "hot" maps, sampled at 256 points;
  - viridis, plasma, magma: the published 256-entry tables of Stefan van der
    Walt and Nathaniel Smith (CC0);
  - cividis: the published 256-entry table of Nunez, Anderton and Renslow
    (PLoS ONE 13(7), 2018);
  - twilight: the published 510-entry cyclic table of Bastian Lange.

Every entry is stored blue, green, red. The script fails unless the 36
reference entries (entries 0, 128 and 255 of every palette) come out exactly;
where a rule cannot give a reference entry, OVERRIDES holds it and says why.
"""

import math
import os
import subprocess
import sys
from fractions import Fraction

import matplotlib
import numpy as np

ENTRIES = 256

# Reference entries (blue, green, red) at 0, 128 and 255.
REFERENCE = {
    0: [(0, 0, 0), (128, 128, 128), (255, 255, 255)],
    1: [(1, 1, 253), (253, 253, 1), (7, 1, 253)],
    2: [(144, 2, 123), (177, 186, 57), (91, 235, 209)],
    3: [(133, 0, 120), (126, 208, 73), (91, 150, 249)],
    4: [(4, 4, 4), (63, 142, 0), (255, 255, 255)],
    5: [(127, 0, 0), (121, 255, 124), (0, 0, 127)],
    6: [(0, 0, 10), (0, 91, 255), (255, 255, 255)],
    7: [(84, 1, 68), (141, 145, 33), (37, 232, 254)],
    8: [(78, 35, 0), (121, 124, 125), (56, 233, 255)],
    9: [(135, 8, 13), (120, 72, 204), (34, 250, 241)],
    10: [(4, 0, 0), (122, 55, 183), (192, 254, 253)],
    11: [(227, 218, 227), (55, 20, 48), (226, 218, 227)],
}

# Entries no rule below gives: (palette, entry) -> (blue, green, red).
OVERRIDES = {
    # Every second entry of the cyclic 510-entry table wraps entry 255 onto
    # table entry 0 (227, 218, 227); the reference holds table entry 508.
    (11, 255): (226, 218, 227),
}

NAMES = ["grey", "hue wheel", "purple-blue-teal-green-yellow", "purple-blue-green-orange",
         "black-purple-blue-green-yellow-white", "jet", "hot", "viridis", "cividis", "plasma", "magma", "twilight"]


def half_up(x):
    return int(math.floor(Fraction(x) + Fraction(1, 2)))


def bgr(rgb):
    return (rgb[2], rgb[1], rgb[0])


def grey():
    return [(i, i, i) for i in range(ENTRIES)]


def hue_wheel():
    """Hue i * 360/256 degrees at full saturation, channels between 1 and 253."""
    lo, hi = 1, 253
    out = []
    for i in range(ENTRIES):
        h = Fraction(360 * i, ENTRIES)
        sector = int(h // 60)
        f = (h - 60 * sector) / 60
        rise = half_up(lo + (hi - lo) * f)
        fall = half_up(hi - (hi - lo) * f)
        rgb = [(hi, rise, lo), (fall, hi, lo), (lo, hi, rise), (lo, fall, hi), (rise, lo, hi), (hi, lo, fall)][sector]
        out.append(bgr(rgb))
    return out


def gradient(stops):
    """Linear between (entry, (red, green, blue)) stops, rounded half up."""
    out = []
    for i in range(ENTRIES):
        for (pa, ca), (pb, cb) in zip(stops, stops[1:]):
            if pa <= i <= pb:
                t = Fraction(i - pa, pb - pa)
                out.append(bgr(tuple(half_up(a + (b - a) * t) for a, b in zip(ca, cb))))
                break
    return out


def sampled(name):
    """A segment-data map at 256 points, each component times 255, truncated."""
    lut = matplotlib.colormaps[name](np.arange(ENTRIES))
    return [bgr(tuple(int(v * 255) for v in rgba[:3])) for rgba in lut]


def listed(name, step=1):
    """A published table, each component times 256, rounded, at most 255."""
    colors = matplotlib.colormaps[name].colors
    out = []
    for i in range(ENTRIES):
        rgb = colors[(i * step) % len(colors)]
        out.append(bgr(tuple(min(255, int(round(v * 256))) for v in rgb)))
    return out


def palettes():
    table = [
        grey(),
        hue_wheel(),
        gradient([(0, (123, 2, 144)), (64, (40, 100, 210)), (128, (57, 186, 177)), (192, (110, 205, 100)),
                  (255, (209, 235, 91))]),
        gradient([(0, (120, 0, 133)), (64, (30, 110, 220)), (128, (73, 208, 126)), (255, (249, 150, 91))]),
        gradient([(0, (4, 4, 4)), (43, (90, 20, 130)), (86, (20, 70, 200)), (128, (0, 142, 63)), (192, (230, 220, 40)),
                  (255, (255, 255, 255))]),
        sampled("jet"),
        sampled("hot"),
        listed("viridis"),
        listed("cividis"),
        listed("plasma"),
        listed("magma"),
        listed("twilight", step=2),
    ]
    for (p, e), value in OVERRIDES.items():
        table[p][e] = value
    return table


def check(table):
    failures = []
    for p, refs in REFERENCE.items():
        if len(table[p]) != ENTRIES:
            failures.append(f"palette {p} has {len(table[p])} entries")
            continue
        for e, want in zip((0, 128, 255), refs):
            if tuple(table[p][e]) != want:
                failures.append(f"palette {p} entry {e}: {tuple(table[p][e])}, reference {want}")
        for e, c in enumerate(table[p]):
            if any(not 0 <= v <= 255 for v in c):
                failures.append(f"palette {p} entry {e} out of byte range: {c}")
    if any(not 1 <= v <= 253 for c in table[1] for v in c):
        failures.append("hue wheel leaves 1..253")
    return failures


def render(table):
    lines = [
        "// Generated by tools/palettes/make_palette_table.py; do not edit.",
        "// Every entry is stored blue, green, red.",
        '#include "images/ImagePalettes.h"',
        "",
        "namespace sorvik::tools {",
        "",
        "// clang-format off",
        "const uint8_t ImagePalettes::kTable[ImagePalettes::kCount][ImagePalettes::kEntries][3] = {",
    ]
    for p, entries in enumerate(table):
        lines.append(f"    // {p}: {NAMES[p]}")
        lines.append("    {")
        for k in range(0, ENTRIES, 6):
            row = ", ".join("{%d, %d, %d}" % c for c in entries[k:k + 6])
            lines.append(f"        {row},")
        lines.append("    },")
    lines += ["};", "// clang-format on", "", "}  // namespace sorvik::tools", ""]
    return "\n".join(lines)


def main():
    table = palettes()
    failures = check(table)
    if failures:
        for f in failures:
            print("make_palette_table: " + f, file=sys.stderr)
        return 1
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "src", "images", "ImagePaletteTable.cpp")
    with open(target, "w", encoding="ascii") as out:
        out.write(render(table))
    print(f"make_palette_table: wrote {os.path.normpath(target)}; {len(OVERRIDES)} reference entries by override")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes korvane input files of a given size for the multipole benchmarks (standard library only).

  gen_structures.py KIND FILAMENTS [OUTPUT]

KIND is one of
  spiral  a rectangular spiral in one plane, its sides cut into 0.25 mm segments of two filaments each;
  bus     parallel bars cut into short segments of two filaments, joined at the far end by a cross bar, one port
          per bar for the first four bars;
  plane   a uniform ground plane of single-filament cells with a trace above it.
FILAMENTS is the approximate number of filaments (before the multipole set-up, which may divide a little more).
One frequency, 1 MHz. Lengths in millimetres.
"""
import math
import sys


def spiral(n):
    # An inward rectangular spiral on a 0.25 mm grid: sides a, a - p, a - p, a - 2p, a - 2p, ... (pitch p = 0.5 mm),
    # every side cut into 0.25 mm segments; a is chosen so that the segments number about n / 2.
    step, pitch = 0.25, 0.5
    total = step * max(8, n // 2)
    a = max(2 * pitch, pitch * round(math.sqrt(total / 2) / pitch))
    lines = ["rectangular spiral, outer side %g mm" % a, ".units mm",
             ".default sigma=5.8e4 w=0.2 h=0.05 nwinc=2 nhinc=1"]
    dirs = [(1, 0), (0, 1), (-1, 0), (0, -1)]
    x = y = 0
    nodes = [(0, 0)]
    k = 0
    while True:
        side = a - pitch * ((k + 1) // 2)
        if side < pitch:
            break
        cells = int(round(side / step))
        dx, dy = dirs[k % 4]
        for _ in range(cells):
            x, y = x + dx, y + dy  # in grid units
            nodes.append((x, y))
        k += 1
    for i, (gx, gy) in enumerate(nodes):
        lines.append("n%d x=%.6f y=%.6f z=0" % (i, gx * step, gy * step))
    for i in range(len(nodes) - 1):
        lines.append("e%d n%d n%d" % (i, i, i + 1))
    lines.append(".external n0 n%d spiral" % (len(nodes) - 1))
    return lines


def bus(n):
    segs = max(8, n // 2)
    bars = max(2, round(math.sqrt(segs / 8)))
    per_bar = max(1, segs // bars)
    length = 0.25 * per_bar
    lines = ["bus of %d bars" % bars, ".units mm", ".default sigma=5.8e4 w=0.2 h=0.1 nwinc=2 nhinc=1"]
    for b in range(bars):
        for j in range(per_bar + 1):
            lines.append("n%d_%d x=%.9g y=%.9g z=0" % (b, j, length * j / per_bar, 0.5 * b))
        for j in range(per_bar):
            lines.append("e%d_%d n%d_%d n%d_%d" % (b, j, b, j, b, j + 1))
    for b in range(bars - 1):
        lines.append("ec%d n%d_%d n%d_%d" % (b, b, per_bar, b + 1, per_bar))
    for b in range(1, min(bars, 5)):
        lines.append(".external n%d_0 n0_0 p%d" % (b, b))
    return lines


def plane(n):
    cells = max(2, round(math.sqrt(n / 2)))
    size = 0.25 * cells
    lines = ["trace over a plane of %d x %d cells" % (cells, cells), ".units mm",
             "g1 x1=%.9g y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=%.9g z3=0" % (size, size),
             "+ thick=0.05 seg1=%d seg2=%d sigma=5.8e4" % (cells, cells),
             "+ nin (%.9g,%.9g,0) nout (%.9g,%.9g,0)" % (0.1 * size, 0.5 * size, 0.9 * size, 0.5 * size),
             "n1 x=%.9g y=%.9g z=0.5" % (0.1 * size, 0.5 * size)]
    steps = max(1, cells // 2)
    for j in range(1, steps + 1):
        lines.append("n%d x=%.9g y=%.9g z=0.5" % (j + 1, 0.1 * size + 0.8 * size * j / steps, 0.5 * size))
    for j in range(1, steps + 1):
        lines.append("e%d n%d n%d w=0.2 h=0.05" % (j, j, j + 1))
    lines.append("nd x=%.9g y=%.9g z=0.025" % (0.9 * size, 0.5 * size))
    lines.append("ed n%d nd w=0.2 h=0.05" % (steps + 1))
    lines.append(".equiv nd nout")
    lines.append(".external n1 nin trace")
    return lines


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("spiral", "bus", "plane"):
        sys.exit(__doc__)
    lines = {"spiral": spiral, "bus": bus, "plane": plane}[sys.argv[1]](int(float(sys.argv[2])))
    lines += [".freq fmin=1e6 fmax=1e6", ".end"]
    text = "\n".join(lines) + "\n"
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Input decks for the preconditioner benchmarks: a square spiral inductor, a bus of shorted parallel bars and a
ground plane with holes, each sized to about N filaments (before the multipole set-up divides long segments).

Usage: precond_structures.py {spiral|bus|plane} N FMIN FMAX NDEC > deck.inp
Lengths in micrometres; copper (sigma = 5.8e7 S/m, written per unit length as 5.8e1 S/um).
Unlike gen_structures.py (the multipole benchmarks, one frequency), these decks carry a frequency range, the
plane has holes, and the ports are named (p1, p2, ...) so that -x can select one.
"""
import math
import sys


def freq_line(fmin, fmax, ndec):
    return f".freq fmin={fmin} fmax={fmax} ndec={ndec}\n"


def spiral(n, freq):
    # Square spiral, 10 um wide x 2 um thick traces (3 x 2 filaments each), 20 um pitch, pieces of 20 um.
    fils_per_seg = 6
    segs = max(8, n // fils_per_seg)
    pitch, piece = 20.0, 20.0
    out = ["square spiral inductor\n.units um\n",
           ".default sigma=5.8e1 w=10 h=2 nwinc=3 nhinc=2\n"]
    # Walk outwards from the centre: side lengths 1,1,2,2,3,3,... pitches.
    x = y = 0.0
    nodes = [(x, y)]
    dirs = [(1, 0), (0, 1), (-1, 0), (0, -1)]
    side, d = 1, 0
    while len(nodes) - 1 < segs:
        for _ in range(2):
            length = side * pitch
            k = max(1, int(round(length / piece)))
            dx, dy = dirs[d % 4]
            for _ in range(k):
                x += dx * length / k
                y += dy * length / k
                nodes.append((x, y))
                if len(nodes) - 1 >= segs:
                    break
            d += 1
            if len(nodes) - 1 >= segs:
                break
        side += 1
    for i, (px, py) in enumerate(nodes):
        out.append(f"N{i} x={px:.6g} y={py:.6g} z=0\n")
    for i in range(len(nodes) - 1):
        out.append(f"E{i} N{i} N{i + 1}\n")
    # Return path under the spiral from its outer end back to the centre.
    last = len(nodes) - 1
    out.append(f"Nr x={nodes[last][0]:.6g} y={nodes[last][1]:.6g} z=-10\n")
    out.append(f"Nc x=0 y=0 z=-10\n")
    out.append(f"Er0 N{last} Nr\nEr1 Nr Nc\n")
    out.append(".external N0 Nc p1\n")
    out.append(freq)
    out.append(".end\n")
    return "".join(out)


def bus(n, freq):
    # Eight parallel bars 5 um wide x 2 um thick (2 x 2 filaments), 15 um apart, shorted at the far end; three
    # ports between bar 0 and bars 1, 4 and 7 at the near end. Pieces of 25 um.
    bars, fils_per_seg, piece = 8, 4, 25.0
    k = max(1, n // (bars * fils_per_seg))
    out = ["bus of shorted parallel bars\n.units um\n",
           ".default sigma=5.8e1 w=5 h=2 nwinc=2 nhinc=2\n"]
    for b in range(bars):
        for i in range(k + 1):
            out.append(f"N{b}_{i} x={i * piece:.6g} y={15 * b} z=0\n")
        for i in range(k):
            out.append(f"E{b}_{i} N{b}_{i} N{b}_{i + 1}\n")
    for b in range(1, bars):
        out.append(f".equiv N0_{k} N{b}_{k}\n")
    for k_port, b in enumerate((1, 4, 7)):
        out.append(f".external N0_0 N{b}_0 p{k_port + 1}\n")
    out.append(freq)
    out.append(".end\n")
    return "".join(out)


def plane(n, freq):
    # Square copper plane 5 um thick with about n/2 cells of 20 um (one filament per plane segment), a 3 x 3 array
    # of square holes of a fifth of the pitch, and a port across it between two reference points.
    cells = max(4, int(math.sqrt(n / 2)))
    size = 20.0 * cells
    out = ["ground plane with holes\n.units um\n",
           f"g1 x1=0 y1=0 z1=0 x2={size:.6g} y2=0 z2=0 x3={size:.6g} y3={size:.6g} z3=0\n",
           f"+ thick=5 seg1={cells} seg2={cells} sigma=5.8e1\n"]
    for a in range(3):
        for b in range(3):
            cx = size * (a + 1) / 4
            cy = size * (b + 1) / 4
            h = size / 20
            out.append(f"+ hole rect ({cx - h:.6g},{cy - h:.6g},0,{cx + h:.6g},{cy + h:.6g},0)\n")
    out.append(f"+ nin (0,{size / 2:.6g},0) nout ({size:.6g},{size / 2:.6g},0)\n")
    out.append(".external nin nout p1\n")
    out.append(freq)
    out.append(".end\n")
    return "".join(out)


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in ("spiral", "bus", "plane"):
        sys.exit(__doc__)
    kind, n = sys.argv[1], int(sys.argv[2])
    freq = freq_line(sys.argv[3], sys.argv[4], sys.argv[5])
    sys.stdout.write({"spiral": spiral, "bus": bus, "plane": plane}[kind](n, freq))


if __name__ == "__main__":
    main()

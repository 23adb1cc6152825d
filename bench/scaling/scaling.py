#!/usr/bin/env python3
"""Scaling of korvane with the structure size and the thread count: generator and runner in one command.

For each structure (spiral, bus, plane) and each size (filament count), writes an input deck, runs korvane on it
with one thread and with all threads (OMP_NUM_THREADS), and prints one table row per run: the time of each stage
from korvane's timing report (fill of M, R and L; forming M Z Mt; factoring or preconditioner; the port solves),
the wall time and the peak memory (GNU time's maximum resident set). Then, per structure, solver and thread count,
the growth exponent of each stage, fitted by least squares of log(time) against log(filaments).

Only the dense methods exist in this version (LU, and GMRES with the direct product), and both hold the dense
N x N partial inductance matrix (8 N^2 bytes): sizes whose estimated memory exceeds --max-gib are skipped.

Usage: python3 bench/scaling/scaling.py [--korvane build/driver/korvane] [--sizes 1000,2000,4000,8000]
                                        [--structures spiral,bus,plane] [--solvers lu,gmres] [--max-gib 16]
"""
import argparse
import math
import os
import re
import subprocess
import sys
import tempfile

FREQ = ".freq fmin=1e8 fmax=1e8 ndec=1\n"
# Threads that wait at a barrier sleep instead of spinning: on a machine shared with other jobs a spinning thread
# takes the core from a working one (OMP_WAIT_POLICY from the environment wins).
WAIT_POLICY = "passive"


def bus_deck(target, ports=4):
    """A bus of parallel copper bars 1 cm long, 2 x 2 filaments each, `ports` ports (on the first bars), returned
    through the last bar."""
    bars = max(5, round(target / 4))
    lines = ["bus of %d bars\n" % bars, ".units mm\n",
             ".default sigma=5.8e4 w=0.1 h=0.035 nwinc=2 nhinc=2\n"]
    for b in range(bars):
        y = 0.2 * b
        lines.append("NA%d x=0 y=%g z=0\nNB%d x=10 y=%g z=0\nE%d NA%d NB%d\n" % (b, y, b, y, b, b, b))
    lines.extend(".equiv NB0 NB%d\n" % b for b in range(1, bars))
    for p in range(min(ports, bars - 1)):
        lines.append(".external NA%d NA%d p%d\n" % (p, bars - 1, p + 1))
    return "".join(lines) + FREQ + ".end\n", bars * 4


def spiral_deck(target):
    """A square spiral of segments 1 mm long, 2 x 2 filaments each, one port between its ends."""
    segs = max(8, round(target / 4))
    lines = ["spiral of %d segments\n" % segs, ".units mm\n",
             ".default sigma=5.8e4 w=0.1 h=0.035 nwinc=2 nhinc=2\n"]
    x = y = 0.0
    dx, dy = 1.0, 0.0
    run, left, turns = 1, 1, 0
    lines.append("N0 x=0 y=0 z=0\n")
    for s in range(1, segs + 1):
        x, y = x + dx * 0.3, y + dy * 0.3
        lines.append("N%d x=%g y=%g z=0\nE%d N%d N%d\n" % (s, x, y, s, s - 1, s))
        left -= 1
        if left == 0:
            dx, dy = -dy, dx
            turns += 1
            if turns % 2 == 0:
                run += 1
            left = run
    lines.append(".external N0 N%d spiral\n" % segs)
    return "".join(lines) + FREQ + ".end\n", segs * 4


def plane_deck(target):
    """A uniform ground plane of c x c cells (about 2 c^2 filaments) under a trace returned through it."""
    c = max(4, round(math.sqrt(target / 2)))
    deck = ("plane of %d x %d cells\n.units mm\n"
            "g1 x1=10 y1=0 z1=0 x2=0 y2=0 z2=0 x3=0 y3=10 z3=0\n"
            "+ thick=0.035 seg1=%d seg2=%d sigma=5.8e4\n"
            "+ nin (1,5,0) nout (9,5,0)\n"
            "n1 x=1 y=5 z=0.5\nn2 x=9 y=5 z=0.5\nn3 x=9 y=5 z=0.0175\n"
            "e1 n1 n2 w=0.2 h=0.035\ne2 n2 n3 w=0.2 h=0.035\n"
            ".equiv n3 nout\n.external n1 nin trace\n" % (c, c, c, c))
    return deck + FREQ + ".end\n", 2 * c * (c + 1) + 2


GENERATORS = {"bus": bus_deck, "spiral": spiral_deck, "plane": plane_deck}
SOLVERS = {"lu": ["-s", "ludecomp"], "gmres": ["-s", "iterative", "-m", "direct", "-p", "seg"]}
STAGES = [("fill", "Form A M and Z"), ("mzm", "form M'ZM"), ("factor", "Form precond"), ("solve", "GMRES time")]


def run(korvane, deck, solver, threads, workdir):
    path = os.path.join(workdir, "in.inp")
    with open(path, "w") as f:
        f.write(deck)
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    env.setdefault("OMP_WAIT_POLICY", WAIT_POLICY)
    cmd = ["/usr/bin/time", "-f", "PEAK_KB %M WALL %e", korvane, "in.inp"] + SOLVERS[solver]
    p = subprocess.run(cmd, cwd=workdir, env=env, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("korvane failed:\n" + p.stdout[-2000:] + p.stderr[-2000:])
    out = {}
    m = re.search(r"Number of filaments:\s+(\d+)", p.stdout)
    out["filaments"] = int(m.group(1))
    out["meshes"] = int(re.search(r"Number of meshes:\s+(\d+)", p.stdout).group(1))
    for key, label in STAGES:
        m = re.search(re.escape(label) + r"\s+(\S+)", p.stdout)
        out[key] = float(m.group(1))
    m = re.search(r"PEAK_KB (\d+) WALL (\S+)", p.stderr)
    out["peak_mib"] = int(m.group(1)) / 1024.0
    out["wall"] = float(m.group(2))
    return out


def slope(xs, ys):
    pts = [(math.log(x), math.log(y)) for x, y in zip(xs, ys) if y > 1e-3]
    if len(pts) < 2:
        return float("nan")
    mx = sum(p[0] for p in pts) / len(pts)
    my = sum(p[1] for p in pts) / len(pts)
    sxx = sum((p[0] - mx) ** 2 for p in pts)
    return sum((p[0] - mx) * (p[1] - my) for p in pts) / sxx if sxx > 0 else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--korvane", default="build/driver/korvane")
    ap.add_argument("--sizes", default="1000,2000,4000,8000")
    ap.add_argument("--structures", default="spiral,bus,plane")
    ap.add_argument("--solvers", default="lu,gmres")
    ap.add_argument("--threads", default="1,%d" % os.cpu_count(), help="thread counts, comma-separated")
    ap.add_argument("--max-gib", type=float, default=16.0, help="skip sizes whose dense matrices exceed this")
    a = ap.parse_args()
    korvane = os.path.abspath(a.korvane)
    sizes = [int(s) for s in a.sizes.split(",")]
    threads = [int(t) for t in a.threads.split(",")]
    print("machine: %d cores (nproc), load average %.1f; OMP_WAIT_POLICY=%s; korvane %s" % (
        os.cpu_count(), os.getloadavg()[0], os.environ.get("OMP_WAIT_POLICY", WAIT_POLICY), korvane))
    header = "%-7s %-6s %4s %9s %8s %9s %9s %9s %9s %9s %9s" % (
        "struct", "solver", "thr", "filaments", "meshes", "fill s", "MZMt s", "factor s", "solve s", "wall s",
        "peak MiB")
    print(header)
    results = {}
    with tempfile.TemporaryDirectory() as work:
        for name in a.structures.split(","):
            for size in sizes:
                deck, nfil = GENERATORS[name](size)
                # L (8 N^2) and, roughly, MZMt (16 n^2 with n ~ N): beyond the limit the run is skipped.
                gib = 24.0 * nfil * nfil / 2 ** 30
                if gib > a.max_gib:
                    print("%-7s %-6s      %9d  skipped: about %.0f GiB of dense matrices" % (name, "-", nfil, gib))
                    continue
                for solver in a.solvers.split(","):
                    for t in threads:
                        r = run(korvane, deck, solver, t, work)
                        results.setdefault((name, solver, t), []).append(r)
                        print("%-7s %-6s %4d %9d %8d %9.3f %9.3f %9.3f %9.3f %9.2f %9.0f" % (
                            name, solver, t, r["filaments"], r["meshes"], r["fill"], r["mzm"], r["factor"],
                            r["solve"], r["wall"], r["peak_mib"]))
                        sys.stdout.flush()
    print("\ngrowth exponents (time ~ filaments^p, least squares over the sizes run):")
    print("%-7s %-6s %4s %6s %6s %6s %6s %6s" % ("struct", "solver", "thr", "fill", "MZMt", "factor", "solve",
                                                "wall"))
    for (name, solver, t), rs in sorted(results.items()):
        n = [r["filaments"] for r in rs]
        print("%-7s %-6s %4d %6.2f %6.2f %6.2f %6.2f %6.2f" % (
            name, solver, t, slope(n, [r["fill"] for r in rs]), slope(n, [r["mzm"] for r in rs]),
            slope(n, [r["factor"] for r in rs]), slope(n, [r["solve"] for r in rs]),
            slope(n, [r["wall"] for r in rs])))


if __name__ == "__main__":
    main()

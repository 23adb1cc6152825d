"""Checks the network files of one korvane run against Zc.mat and against each other.

    network_files_check.py DIR PORTS Z0 LABEL...

DIR holds Zc.mat, Zc.z<PORTS>p, Zc.s<PORTS>p (reference Z0 ohms) and Zc.csv; LABEL... are the expected port
labels in Zc.mat row order. The Touchstone files are read by the parser below, written from the Touchstone 1.1
rules (comments after "!", one option line, per frequency 1 + 2 N^2 numbers; two-port data in the order
N11 N21 N12 N22, other sizes row by row). Exits non-zero with a message on the first mismatch.
"""
import csv
import math
import re
import sys

import numpy as np

import korvane_results as kr  # the module under test, on PYTHONPATH

directory, n, z0 = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
labels = sys.argv[4:4 + n]


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def parse_touchstone(path, ports):
    option, names, numbers = None, {}, []
    for line in open(path):
        m = re.match(r"^!\s*Port\[(\d+)\]\s*=\s*(.*?)\s*$", line)
        if m:
            names[int(m.group(1))] = m.group(2)
        text = line.split("!", 1)[0].strip()
        if not text:
            continue
        if text.startswith("#"):
            if option is not None:
                fail(path + ": a second option line")
            option = text
            continue
        if option is None:
            fail(path + ": data before the option line")
        numbers += [float(x) for x in text.split()]
    per = 1 + 2 * ports * ports
    if len(numbers) % per:
        fail("%s: %d numbers, not a multiple of %d" % (path, len(numbers), per))
    freqs, mats = [], []
    for k in range(0, len(numbers), per):
        rec = numbers[k:k + per]
        pairs = [complex(rec[1 + 2 * i], rec[2 + 2 * i]) for i in range(ports * ports)]
        m = np.array(pairs).reshape(ports, ports)
        if ports == 2:
            m = m.T
        freqs.append(rec[0])
        mats.append(m)
    return option, [names.get(i + 1) for i in range(ports)], np.array(freqs), np.array(mats)


# Zc.mat: the matrix tokens as printed ("%13.6lg %+13.6lgj").
zc_freqs, zc_tokens = [], []
lines = open(directory + "/Zc.mat").read().split("\n")
i = 0
while i < len(lines):
    m = re.match(r"^Impedance matrix for frequency = (\S+) (\d+) x (\d+)$", lines[i])
    i += 1
    if not m:
        continue
    zc_freqs.append(float(m.group(1)))
    rows = []
    for r in range(n):
        rows.append(re.findall(r"(\S+)\s+([+-]\S*)j", lines[i]))
        i += 1
    zc_tokens.append(rows)
if not zc_freqs:
    fail("no impedance block in Zc.mat")

zopt, znames, zf, Z = parse_touchstone("%s/Zc.z%dp" % (directory, n), n)
sopt, snames, sf, S = parse_touchstone("%s/Zc.s%dp" % (directory, n), n)
if zopt != "# Hz Z RI R 1":
    fail("Z option line " + repr(zopt))
if not re.fullmatch(r"# Hz S RI R (\S+)", sopt) or float(sopt.split()[-1]) != z0:
    fail("S option line " + repr(sopt))
if znames != labels or snames != labels:
    fail("port names %r %r, expected %r" % (znames, snames, labels))
if len(zf) != len(zc_freqs) or len(sf) != len(zc_freqs):
    fail("frequency counts %d %d, Zc.mat %d" % (len(zf), len(sf), len(zc_freqs)))

# The Touchstone values are Zc.mat's numbers: printed with Zc.mat's 6 significant digits they give its text.
for k, f in enumerate(zc_freqs):
    if float("%g" % zf[k]) != f:
        fail("frequency %r against Zc.mat %r" % (zf[k], f))
    for r in range(n):
        for c in range(n):
            re_tok, im_tok = zc_tokens[k][r][c]
            v = Z[k, r, c]
            if float("%.6g" % v.real) != float(re_tok) or float("%+.6g" % v.imag) != float(im_tok):
                fail("Z[%d][%d] at %g Hz = %r, Zc.mat %s %sj" % (r, c, f, v, re_tok, im_tok))

# S = (Z - Z0)(Z + Z0)^-1 computed here.
eye = np.eye(n)
for k in range(len(zf)):
    expect = (Z[k] - z0 * eye) @ np.linalg.inv(Z[k] + z0 * eye)
    if np.linalg.norm(S[k] - expect) > 1e-12 * max(1.0, np.linalg.norm(expect)):
        fail("S at %g Hz differs from (Z - Z0)(Z + Z0)^-1 by %g" % (zf[k], np.linalg.norm(S[k] - expect)))

# The CSV table holds the same numbers, R and L on the diagonal.
with open(directory + "/Zc.csv", newline="") as fp:
    rows = list(csv.reader(fp))
if rows[0] != ["f_Hz", "row", "col", "row_port", "col_port", "re", "im", "R_ohm", "L_H"]:
    fail("CSV header %r" % rows[0])
if len(rows) - 1 != len(zf) * n * n:
    fail("CSV has %d lines, expected %d" % (len(rows) - 1, len(zf) * n * n))
for rec in rows[1:]:
    f, r, c = float(rec[0]), int(rec[1]) - 1, int(rec[2]) - 1
    k = int(np.argmin(abs(zf - f)))
    v = complex(float(rec[5]), float(rec[6]))
    if not np.isclose(v, Z[k, r, c], rtol=1e-12, atol=0) or rec[3] != labels[r] or rec[4] != labels[c]:
        fail("CSV line %r against Z %r" % (rec, Z[k, r, c]))
    if r == c:
        if not math.isclose(float(rec[7]), v.real, rel_tol=1e-12):
            fail("CSV R in %r" % rec)
        if f > 0 and not math.isclose(float(rec[8]), v.imag / (2 * math.pi * f), rel_tol=1e-12):
            fail("CSV L in %r" % rec)
    elif rec[7] or rec[8]:
        fail("CSV off-diagonal line with R or L: %r" % rec)

# The reader module gives the same arrays.
zc = kr.read_zc(directory + "/Zc.mat")
tz = kr.read_touchstone("%s/Zc.z%dp" % (directory, n))
ts = kr.read_touchstone("%s/Zc.s%dp" % (directory, n))
tab = kr.read_csv(directory + "/Zc.csv")
if zc.row_ports != labels or tz.ports != labels or ts.ports != labels or tab.ports != labels:
    fail("reader port labels %r %r %r %r" % (zc.row_ports, tz.ports, ts.ports, tab.ports))
if not (np.array_equal(tz.freqs, zf) and np.array_equal(tz.matrix, Z) and np.array_equal(ts.matrix, S)):
    fail("reader's Touchstone arrays differ from this parser's")
if not (np.array_equal(tab.freqs, zf) and np.array_equal(tab.matrix, Z)):
    fail("reader's CSV arrays differ from the Touchstone Z")
if not np.allclose(zc.matrices, Z, rtol=5e-6, atol=0) or not np.array_equal(zc.freqs, np.array(zc_freqs)):
    fail("reader's Zc.mat arrays differ from the Touchstone Z beyond its six digits")
if not np.array_equal(tab.R, np.real(np.diagonal(Z, axis1=1, axis2=2))):
    fail("reader's R column")
print("ok")

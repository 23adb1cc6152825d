"""Read korvane's result files into numpy arrays (numpy is the only requirement).

    import korvane_results as kr
    zc = kr.read_zc("Zc.mat")            # the text result file
    zc.freqs, zc.matrices, zc.row_ports  # (F,), (F, n, m) complex, n names
    tab = kr.read_csv("Zc.csv")          # the --csv table, with R(f) and L(f) of every port
    ts = kr.read_touchstone("Zc.z3p")    # a Touchstone 1.x file (Z, Y or S), in ohms / plain numbers
    mats = kr.read_mat4("RL.mat")        # every record of a Matlab level-4 dump, by name
    pts, j = kr.read_current_density("Jmag1_0.mat")  # filament start points and current-density vectors

Port order is always the order of the Zc.mat rows (the order in which the .external statements were written);
a port without a name is labelled "<node1> to <node2>".
"""

import os
import re
from dataclasses import dataclass, field

import numpy as np

TWO_PI = 6.283185307179586


@dataclass
class ResultFile:
    """Zc.mat: one matrix per frequency.

    freqs: (F,) Hz; matrices: (F, rows, cols) complex, Z in ohms for "Impedance" blocks, Y in siemens for
    "ADMITTANCE" blocks (runs with -x); kinds: the block kind of each frequency; row_ports: the label of every
    row; col_ports: the label of every column (the rows' labels for impedance blocks).
    """
    freqs: np.ndarray
    matrices: np.ndarray
    kinds: list
    row_ports: list
    col_ports: list

    @property
    def is_impedance(self):
        return all(k == "Impedance" for k in self.kinds)


@dataclass
class Network:
    """A port matrix per frequency, from a CSV table or a Touchstone file.

    freqs: (F,) Hz; matrix: (F, n, n) complex (Z in ohms, Y in siemens, or S); ports: n labels; parameter: "Z",
    "Y" or "S"; z0: the reference impedance in ohms (Touchstone), R and L: (F, n) diagonal resistance in ohms
    and inductance in henries (CSV; L is nan at f = 0).
    """
    freqs: np.ndarray
    matrix: np.ndarray
    ports: list
    parameter: str = "Z"
    z0: float = 1.0
    R: np.ndarray = field(default=None)
    L: np.ndarray = field(default=None)


_ROW = re.compile(r"^Row (\d+):  (.*?)  to  (.*?)(?:, port name: (.*))?$")
_COL = re.compile(r"^Col (\d+): port name: (.*)$")
_BLOCK = re.compile(r"^(\S+) matrix for frequency = (\S+) (\d+) x (\d+)$")
_ENTRY = re.compile(r"(\S+)\s+([+-]\S*)j")


def read_zc(path):
    """Reads the result file Zc<suffix>.mat (text)."""
    rows, cols = {}, {}
    freqs, mats, kinds = [], [], []
    with open(path) as fp:
        lines = fp.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip():
            continue
        m = _ROW.match(line)
        if m:
            rows[int(m.group(1))] = m.group(4) if m.group(4) else m.group(2) + " to " + m.group(3)
            continue
        m = _COL.match(line)
        if m:
            cols[int(m.group(1))] = m.group(2)
            continue
        m = _BLOCK.match(line)
        if not m:
            raise ValueError("%s: unexpected line %r" % (path, line))
        n, ncols = int(m.group(3)), int(m.group(4))
        block = np.empty((n, ncols), dtype=complex)
        for r in range(n):
            if i >= len(lines):
                raise ValueError("%s: file ends inside a block" % path)
            entries = _ENTRY.findall(lines[i])
            i += 1
            if len(entries) != ncols:
                raise ValueError("%s: %d entries on a row of %d columns" % (path, len(entries), ncols))
            block[r] = [complex(float(re_), float(im)) for re_, im in entries]
        kinds.append(m.group(1))
        freqs.append(float(m.group(2)))
        mats.append(block)
    row_ports = [rows[k] for k in sorted(rows)]
    col_ports = [cols[k] for k in sorted(cols)] if cols else list(row_ports)
    shape = (0, len(row_ports), len(col_ports))
    return ResultFile(np.array(freqs, dtype=float), np.array(mats) if mats else np.empty(shape, dtype=complex),
                      kinds, row_ports, col_ports)


def _csv_fields(line):
    """Splits one CSV line (RFC 4180 quoting)."""
    out, cur, quoted, i = [], "", False, 0
    while i < len(line):
        c = line[i]
        if quoted:
            if c == '"' and i + 1 < len(line) and line[i + 1] == '"':
                cur += '"'
                i += 1
            elif c == '"':
                quoted = False
            else:
                cur += c
        elif c == '"':
            quoted = True
        elif c == ",":
            out.append(cur)
            cur = ""
        else:
            cur += c
        i += 1
    out.append(cur)
    return out


def read_csv(path):
    """Reads the --csv table Zc<suffix>.csv into a Network (parameter "Z") with R and L of every port."""
    with open(path, newline="") as fp:
        lines = [ln.rstrip("\r\n") for ln in fp if ln.strip()]
    header = _csv_fields(lines[0])
    expected = ["f_Hz", "row", "col", "row_port", "col_port", "re", "im", "R_ohm", "L_H"]
    if header != expected:
        raise ValueError("%s: header %r, expected %r" % (path, header, expected))
    records = [_csv_fields(ln) for ln in lines[1:]]
    freqs = sorted({float(r[0]) for r in records})
    n = max((int(r[1]) for r in records), default=0)
    index = {f: k for k, f in enumerate(freqs)}
    z = np.full((len(freqs), n, n), np.nan, dtype=complex)
    R = np.full((len(freqs), n), np.nan)
    L = np.full((len(freqs), n), np.nan)
    ports = [""] * n
    for r in records:
        k, i, j = index[float(r[0])], int(r[1]) - 1, int(r[2]) - 1
        z[k, i, j] = complex(float(r[5]), float(r[6]))
        ports[i] = r[3]
        if i == j:
            R[k, i] = float(r[7]) if r[7] else np.nan
            L[k, i] = float(r[8]) if r[8] else np.nan
    return Network(np.array(freqs), z, ports, "Z", 1.0, R, L)


_UNITS = {"hz": 1.0, "khz": 1e3, "mhz": 1e6, "ghz": 1e9}
_PORT_NAME = re.compile(r"^!\s*Port\[(\d+)\]\s*=\s*(.*?)\s*$")


def read_touchstone(path):
    """Reads a Touchstone 1.x file (.sNp, .zNp, .yNp; formats RI, MA, DB) into a Network.

    Z entries are returned in ohms and Y entries in siemens (the file's normalisation by R undone); the port
    count comes from the file name's extension; port names from "! Port[k] = name" comments.
    """
    m = re.search(r"\.[a-zA-Z](\d+)p$", path)
    if not m:
        raise ValueError("%s: the name does not end in .<letter><ports>p" % path)
    n = int(m.group(1))
    unit, parameter, fmt, r = "ghz", "s", "ma", 50.0
    names = {}
    numbers = []
    with open(path) as fp:
        for line in fp:
            pm = _PORT_NAME.match(line.strip())
            if pm:
                names[int(pm.group(1))] = pm.group(2)
            text = line.split("!", 1)[0].strip()
            if not text:
                continue
            if text.startswith("#"):
                words = text[1:].lower().split()
                k = 0
                while k < len(words):
                    w = words[k]
                    if w in _UNITS:
                        unit = w
                    elif w in ("s", "y", "z", "h", "g"):
                        parameter = w
                    elif w in ("ri", "ma", "db"):
                        fmt = w
                    elif w == "r":
                        k += 1
                        r = float(words[k])
                    k += 1
                continue
            numbers.extend(float(x) for x in text.split())
    per = 1 + 2 * n * n
    if len(numbers) % per != 0:
        raise ValueError("%s: %d numbers, not a multiple of %d" % (path, len(numbers), per))
    data = np.array(numbers).reshape(-1, per)
    freqs = data[:, 0] * _UNITS[unit]
    a, b = data[:, 1::2], data[:, 2::2]
    if fmt == "ri":
        v = a + 1j * b
    elif fmt == "ma":
        v = a * np.exp(1j * np.deg2rad(b))
    else:
        v = 10 ** (a / 20) * np.exp(1j * np.deg2rad(b))
    mat = v.reshape(-1, n, n)
    if n == 2:
        mat = mat.transpose(0, 2, 1)  # two-port order N11 N21 N12 N22
    if parameter == "z":
        mat = mat * r
    elif parameter == "y":
        mat = mat / r
    ports = [names.get(k + 1, "port %d" % (k + 1)) for k in range(n)]
    return Network(freqs, mat, ports, parameter.upper(), r)


def read_mat4(path):
    """Reads every record of a Matlab level-4 file into {name: numpy array}.

    Full numeric records (type M0P0 with M = 0 little-endian, O = 0 column-major or 1 row-major, P = 0 double)
    become 2-D float or complex arrays; sparse records (T = 2, rows of (i, j, value) with 1-based indices, the
    last row holding the size) become dense arrays. A name that occurs twice keeps the last record.
    """
    with open(path, "rb") as fp:
        data = fp.read()
    out, pos = {}, 0
    while pos < len(data):
        if len(data) - pos < 20:
            raise ValueError("%s: truncated record header at byte %d" % (path, pos))
        mtype, rows, cols, imagf, namlen = np.frombuffer(data, dtype="<i4", count=5, offset=pos)
        pos += 20
        mopt = int(mtype)
        m_, o_, p_, t_ = mopt // 1000, (mopt // 100) % 10, (mopt // 10) % 10, mopt % 10
        if m_ != 0 or p_ != 0:
            raise ValueError("%s: record type %d is not little-endian doubles" % (path, mopt))
        name = data[pos:pos + namlen - 1].decode("latin-1")
        pos += int(namlen)
        count = int(rows) * int(cols)
        if len(data) - pos < 8 * count * (2 if imagf else 1):
            raise ValueError("%s: record %s is truncated" % (path, name))
        re_ = np.frombuffer(data, dtype="<f8", count=count, offset=pos)
        pos += 8 * count
        values = re_
        if imagf:
            im = np.frombuffer(data, dtype="<f8", count=count, offset=pos)
            pos += 8 * count
            values = re_ + 1j * im
        order = "F" if o_ == 0 else "C"
        matrix = np.array(values).reshape((int(rows), int(cols)), order=order)
        if t_ == 2:
            matrix = _sparse_to_dense(matrix)
        out[name] = matrix
    return out


def _sparse_to_dense(triplets):
    """A Matlab level-4 sparse record: rows (i, j, value[, imag]), 1-based, the last row giving the size."""
    size_r, size_c = int(triplets[-1, 0].real), int(triplets[-1, 1].real)
    complex_values = triplets.shape[1] == 4 or np.iscomplexobj(triplets)
    dense = np.zeros((size_r, size_c), dtype=complex if complex_values else float)
    for row in triplets[:-1]:
        value = row[2] + 1j * row[3] if triplets.shape[1] == 4 else row[2]
        dense[int(row[0].real) - 1, int(row[1].real) - 1] += value
    return dense


def read_current_density(path):
    """Reads a current-density file (Jreal, Jimag or Jmag of -d grids): one filament a line,
    "x y z  Jx Jy Jz". Returns (points (N, 3) in metres, J (N, 3) in A/m^2)."""
    table = np.loadtxt(path, ndmin=2)
    if table.size == 0:
        return np.empty((0, 3)), np.empty((0, 3))
    return table[:, 0:3], table[:, 3:6]


def read_dumps(directory=".", suffix=""):
    """Every Matlab dump of one run in `directory` (M, A, RL, MZMt, b, Ycond, Ytemp, Grid..., Pre, Ls), read with
    read_mat4, as {file name: {record name: array}}. Text dumps (.dat) and the current-density files are left
    to read_current_density and numpy.loadtxt. (A Grid file of a structure with nonuniform planes holds their
    text lines before the Matlab records and is refused by read_mat4.)"""
    found = {}
    for name in sorted(os.listdir(directory)):
        stem = name[:-4] if name.endswith(".mat") else None
        if stem is None or stem.startswith(("Zc", "Jreal", "Jimag", "Jmag")):
            continue
        if suffix and suffix not in stem:
            continue
        found[name] = read_mat4(os.path.join(directory, name))
    return found

"""Checks korvane_results.read_mat4, read_dumps and read_current_density on the dumps of one run in the current
directory (a run of the three-bar loop with -d on -d grids): every record equals what scipy.io.loadmat (an
independent reader) gives, and the resistances are l / (sigma A) of every filament (the filament areas and the
loop's 20, 2, 20 mm legs). Prints "ok" or the first mismatch."""
import sys

import numpy as np
import scipy.io

import korvane_results as kr

dumps = kr.read_dumps(".")
if sorted(dumps) != ["M.mat", "MZMt.mat", "RL.mat", "b.mat"]:
    sys.exit("dump files %r" % sorted(dumps))
for name, records in dumps.items():
    ref = {k: v for k, v in scipy.io.loadmat(name).items() if not k.startswith("__")}
    if sorted(ref) != sorted(records):
        sys.exit("%s: records %r, scipy %r" % (name, sorted(records), sorted(ref)))
    for k, v in records.items():
        if v.shape != ref[k].shape or not np.array_equal(v, ref[k]):
            sys.exit("%s/%s differs from scipy" % (name, k))
rl = dumps["RL.mat"]
lengths = np.array([20e-3] * 4 + [2e-3] * 4 + [20e-3] * 4)  # legs E1, E2, E3 with 2 x 2 filaments each
if not np.allclose(rl["R"][0], lengths / (5.8e7 * rl["areas"][:, 0]), rtol=1e-12, atol=0):
    sys.exit("R is not l / (sigma A)")
if not np.isclose(rl["areas"].sum(), 12 * 0.5e-3 * 0.2e-3 / 4, rtol=1e-12):
    sys.exit("areas do not add up to the cross-sections")
pts, j = kr.read_current_density("Jmag1_0.mat")
if pts.shape != (12, 3) or j.shape != (12, 3):
    sys.exit("current density shapes %r %r" % (pts.shape, j.shape))
# Kirchhoff: each leg carries the whole loop current, |J| summed times area over a leg's filaments is the same for
# the three legs at 100 Hz (uniform current, no skin effect yet).
current = np.linalg.norm(j, axis=1) * rl["areas"][:, 0]
legs = current.reshape(3, 4).sum(axis=1)
if not np.allclose(legs, legs[0], rtol=1e-6):
    sys.exit("leg currents %r" % legs)
print("ok")

"""R(f) and L(f) of port 1 from one or more korvane --csv tables, with the Python reader.

    python3 docs/plot_rl.py OUT.png LABEL=Zc.csv [LABEL=Zc.csv ...]   (split at the last "=")   (run from the top of the repository)
Needs matplotlib (Debian: python3-matplotlib) besides numpy.
"""
import sys

sys.path.insert(0, "python")
import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import korvane_results as kr  # noqa: E402

fig, (ax_r, ax_l) = plt.subplots(1, 2, figsize=(8, 3))
for spec in sys.argv[2:]:
    label, path = spec.rsplit("=", 1)
    t = kr.read_csv(path)
    ax_r.loglog(t.freqs, t.R[:, 0] * 1e3, "o-", label=label)
    ax_l.semilogx(t.freqs, t.L[:, 0] * 1e9, "o-", label=label)
ax_r.set_xlabel("f (Hz)")
ax_r.set_ylabel("R (mOhm)")
ax_l.set_xlabel("f (Hz)")
ax_l.set_ylabel("L (nH)")
for ax in (ax_r, ax_l):
    ax.grid(True, which="both")
    ax.legend()
fig.suptitle("port " + t.ports[0])
fig.tight_layout()
fig.savefig(sys.argv[1], dpi=80)

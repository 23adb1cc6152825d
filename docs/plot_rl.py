import sys
sys.path.insert(0, "python")  # run from the top of the repository
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import korvane_results as kr
t = kr.read_csv(sys.argv[2] if len(sys.argv) > 2 else "Zc.csv")
fig, (a, b) = plt.subplots(1, 2, figsize=(8, 3))
a.loglog(t.freqs, t.R[:, 0] * 1e3, "o-"); a.set_xlabel("f (Hz)"); a.set_ylabel("R (mOhm)"); a.grid(True, which="both")
b.semilogx(t.freqs, t.L[:, 0] * 1e9, "o-"); b.set_xlabel("f (Hz)"); b.set_ylabel("L (nH)"); b.grid(True, which="both")
fig.suptitle("trace over a plane, port " + t.ports[0]); fig.tight_layout(); fig.savefig(sys.argv[1], dpi=80)

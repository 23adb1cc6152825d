#!/usr/bin/env bash
# The multipole set-up (SetupMulti: placement, tree, lists and the operator matrices, whose exact blocks are filled
# on all threads) of the default run on the generated spiral of about 1e5 filaments, at OMP_NUM_THREADS=1 and at
# the given thread counts, runs alternated and repeated: the median "Multipole setup" and total times per count,
# and a check that every run wrote the same Zc.mat as the first one-thread run.
#
# Usage: bench/setup_threads.sh [KORVANE] [REPEATS] [THREADS...]   (defaults: build/driver/korvane, 5, 4)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
korvane=$(realpath "${1:-$here/../build/driver/korvane}")
repeats=${2:-5}
shift 2 || shift $# || true
counts=(1 "${@:-4}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Machine: $(nproc --all) cores, load $(cut -d' ' -f1-3 /proc/loadavg); korvane: $korvane"
python3 "$here/precond_structures.py" spiral 100000 1e6 1e6 1 > d.inp
for ((r = 0; r < repeats; ++r)); do
    for t in "${counts[@]}"; do
        mkdir -p "run.$t.$r"
        (cd "run.$t.$r" && OMP_NUM_THREADS=$t "$korvane" ../d.inp -x p1 > out 2> err)
        cmp -s "run.$t.$r/Zc.mat" "run.1.0/Zc.mat" || echo "run $r on $t threads: Zc.mat differs from the first"
    done
done
python3 - "$repeats" "${counts[@]}" <<'PY'
import re, statistics, sys
repeats, counts = int(sys.argv[1]), sys.argv[2:]
print(f"{'threads':>7} {'setup s (median)':>17} {'total s (median)':>17}")
for t in counts:
    setup, total = [], []
    for r in range(repeats):
        out = open(f"run.{t}.{r}/out").read()
        setup.append(float(re.search(r"^\s+Multipole setup\s+(\S+)", out, re.M).group(1)))
        total.append(float(re.search(r"^\s+Total:\s+(\S+)", out, re.M).group(1)))
    print(f"{t:>7} {statistics.median(setup):>17.3f} {statistics.median(total):>17.3f}")
PY

#!/usr/bin/env bash
# The multipole set-up (SetupMulti: placement, tree, lists and the operator matrices, filled on all threads) and the
# whole default run (-s iterative -m multi -p on, one port, 1 MHz) on the generated spiral and bus of about 1e5
# filaments, at OMP_NUM_THREADS=1 and at the given thread counts ("all": every core), runs alternated and repeated:
# the median "Multipole setup", "GMRES time" and total times per count, the wall time of the process (which also
# holds the release of the run's memory at its end), and a check that every run wrote the same
# Zc.mat as the first one-thread run. With REFERENCE=<another korvane build> (say, of the main branch) its runs
# alternate with those of KORVANE on the same decks, so that both are measured under the same load.
#
# Usage: [REFERENCE=KORVANE0] bench/setup_threads.sh [KORVANE] [REPEATS] [THREADS...]
#        (defaults: build/driver/korvane, 5, 4 all)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
korvane=$(realpath "${1:-$here/../build/driver/korvane}")
repeats=${2:-5}
shift 2 || shift $# || true
counts=(1)
for t in "${@:-4 all}"; do
    for c in $t; do
        [[ $c == all ]] && c=$(nproc)
        counts+=("$c")
    done
done
builds=(new)
declare -A binary=([new]=$korvane)
if [[ -n ${REFERENCE:-} ]]; then
    builds=(reference new)
    binary[reference]=$(realpath "$REFERENCE")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); korvane: $korvane" \
     "${REFERENCE:+; reference: ${binary[reference]}}"
for kind in spiral bus; do
    python3 "$here/precond_structures.py" "$kind" 100000 1e6 1e6 1 > "$kind.inp"
done
for ((r = 0; r < repeats; ++r)); do
    for kind in spiral bus; do
        for t in "${counts[@]}"; do
            for b in "${builds[@]}"; do
                d="run.$kind.$b.$t.$r"
                mkdir -p "$d"
                (cd "$d" && OMP_NUM_THREADS=$t /usr/bin/time -f %e -o wall "${binary[$b]}" "../$kind.inp" -x p1 \
                    < /dev/null > out 2> err)
                cmp -s "$d/Zc.mat" "run.$kind.${builds[0]}.1.0/Zc.mat" ||
                    echo "$kind, $b build, run $r on $t threads: Zc.mat differs from the first"
            done
        done
    done
done
python3 - "$repeats" "${builds[*]}" "${counts[@]}" <<'PY'
import re, statistics, sys
repeats, builds, counts = int(sys.argv[1]), sys.argv[2].split(), sys.argv[3:]
def figure(out, name):
    return float(re.search(rf"^\s+{name}\s+(\S+)", out, re.M).group(1))
print(f"| structure | build | threads | set-up s | GMRES s | total s | wall s |")
print(f"|---|---|---:|---:|---:|---:|---:|")
for kind in ("spiral", "bus"):
    for t in counts:
        for b in builds:
            rows = [open(f"run.{kind}.{b}.{t}.{r}/out").read() for r in range(repeats)]
            med = [statistics.median(figure(o, n) for o in rows) for n in ("Multipole setup", "GMRES time", "Total:")]
            wall = statistics.median(float(open(f"run.{kind}.{b}.{t}.{r}/wall").read()) for r in range(repeats))
            print(f"| {kind} | {b} | {t} | {med[0]:.3f} | {med[1]:.3f} | {med[2]:.3f} | {wall:.2f} |")
PY

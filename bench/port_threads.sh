#!/usr/bin/env bash
# The port solves of one frequency on one thread and on all threads: the bus of bench/scaling (parallel bars of
# 2 x 2 filaments, one frequency) with 4 and with 16 ports, run by a korvane under test and, when given, a
# reference korvane (for example one built from the previous commit), alternated and repeated. Prints the median
# "GMRES time" (every port solve of the sweep) and total of the timing report per binary, port count and thread
# count, and checks that every run of a method wrote the same Zc.mat as the first one.
#
# Usage: bench/port_threads.sh [KORVANE] [REFERENCE|-] [FILAMENTS] [REPEATS] [KORVANE OPTIONS...]
#   defaults: build/driver/korvane, no reference, 20000 filaments, 3 repeats, -s iterative -m direct -p seg
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
korvane=$(realpath "${1:-$here/../build/driver/korvane}")
reference=${2:--}
[ "$reference" != - ] && reference=$(realpath "$reference")
filaments=${3:-20000}
repeats=${4:-3}
shift 4 || shift $# || true
method=("${@:--s iterative -m direct -p seg}")
all=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Machine: $(nproc --all) cores ($all usable), load $(cut -d' ' -f1-3 /proc/loadavg); method: ${method[*]}"
for ports in 4 16; do
    python3 -c "import sys; sys.path.insert(0, '$here/scaling'); import scaling; \
sys.stdout.write(scaling.bus_deck($filaments, $ports)[0])" > "bus$ports.inp"
done
binaries=(after)
[ "$reference" != - ] && binaries+=(before)
for ((r = 0; r < repeats; ++r)); do
    for ports in 4 16; do
        for t in 1 "$all"; do
            for b in "${binaries[@]}"; do
                bin=$korvane
                [ "$b" = before ] && bin=$reference
                d="run.$b.$ports.$t.$r"
                mkdir -p "$d"
                (cd "$d" && OMP_NUM_THREADS=$t OMP_WAIT_POLICY=passive "$bin" "../bus$ports.inp" ${method[*]} \
                    > out 2> err)
                cmp -s "$d/Zc.mat" "run.after.$ports.1.0/Zc.mat" 2>/dev/null ||
                    [ "$d" = "run.after.$ports.1.0" ] || echo "$d: Zc.mat differs from the first run"
            done
        done
    done
done
python3 - "$repeats" "$all" "${binaries[@]}" <<'PY'
import re, statistics, sys
repeats, threads, binaries = int(sys.argv[1]), ["1", sys.argv[2]], sys.argv[3:]
def figure(out, label):
    return float(re.search(r"^\s*" + label + r"\s+(\S+)", out, re.M).group(1))
print(f"{'binary':>7} {'ports':>5} {'threads':>7} {'GMRES time s':>13} {'total s':>9}   (medians of {repeats})")
for ports in ("4", "16"):
    for t in threads:
        for b in binaries:
            outs = [open(f"run.{b}.{ports}.{t}.{r}/out").read() for r in range(repeats)]
            g = statistics.median(figure(o, "GMRES time") for o in outs)
            tot = statistics.median(figure(o, "Total:") for o in outs)
            print(f"{b:>7} {ports:>5} {t:>7} {g:>13.3f} {tot:>9.2f}")
PY

#!/usr/bin/env bash
# The default run (-s iterative -m multi -p on) on the generated spiral, bus and plane at about 1e3, 1e4 and 1e5
# filaments, one frequency (1 MHz) and one port (-x p1), and -p seg at the largest size for comparison: wall time,
# peak RSS, bytes per filament, preconditioner build and factor time, GMRES iterations, and the growth exponents
# of time and memory between the two largest sizes (log ratio over log ratio of the filament counts).
#
# Usage: bench/precond_scaling.sh [KORVANE] [SIZES...]   (defaults: build/driver/korvane, 1000 10000 100000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
korvane=$(realpath "${1:-$here/../build/driver/korvane}")
shift || true
sizes=("${@:-1000 10000 100000}")
read -r -a sizes <<< "${sizes[*]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Machine: $(nproc) cores; korvane: $korvane"
run() {  # kind n precond -> one table row
    local kind=$1 n=$2 p=$3
    python3 "$here/precond_structures.py" "$kind" "$n" 1e6 1e6 1 > "$kind.$n.inp"
    /usr/bin/time -f "%e %M" -o "$kind.$n.$p.time" "$korvane" "$kind.$n.inp" -p "$p" -x p1 \
        > "$kind.$n.$p.out" 2> "$kind.$n.$p.err"
    python3 - "$kind" "$n" "$p" <<'PY'
import re, sys
kind, n, p = sys.argv[1:4]
out = open(f"{kind}.{n}.{p}.out").read()
wall, rss_kb = open(f"{kind}.{n}.{p}.time").read().split()[-2:]
fils = int(re.search(r"Total number of filaments after multipole refine: (\d+)", out).group(1))
build = re.search(r"Precond build time (\S+),", out)
factor = re.search(r"Reorder and factor time (\S+)", out)
lines = out.splitlines()
its = [len([t for t in lines[i + 1].split() if t.isdigit()]) for i, l in enumerate(lines) if l == "Calling gmres..."]
rss = int(rss_kb) * 1024
print(f"| {kind} | {p} | {fils} | {float(wall):.2f} | {rss / 2**20:.0f} | {rss / fils:.0f} | "
      f"{float(build.group(1)) if build else 0:.3f} | {float(factor.group(1)) if factor else 0:.3f} | "
      f"{'/'.join(map(str, its))} |")
with open("rows.tsv", "a") as f:
    f.write(f"{kind}\t{p}\t{fils}\t{wall}\t{rss}\n")
PY
}
echo
echo "| structure | -p | filaments | wall s | peak RSS MiB | bytes/filament | precond build s | factor s | iterations |"
echo "|---|---|---|---|---|---|---|---|---|"
for kind in spiral bus plane; do
    for n in "${sizes[@]}"; do run "$kind" "$n" on; done
    run "$kind" "${sizes[-1]}" seg
done
python3 - <<'PY'
import math
rows = [l.split("\t") for l in open("rows.tsv").read().splitlines()]
print("\n| structure | time exponent | memory exponent |\n|---|---|---|")
for kind in ("spiral", "bus", "plane"):
    r = [x for x in rows if x[0] == kind and x[1] == "on"]
    if len(r) < 2:
        continue
    (f1, t1, m1), (f2, t2, m2) = [(int(x[2]), float(x[3]), int(x[4])) for x in r[-2:]]
    e = lambda a, b: math.log(b / a) / math.log(f2 / f1) if a > 0 and b > 0 else float("nan")
    print(f"| {kind} | {e(t1, t2):.2f} | {e(m1, m2):.2f} |")
PY

#!/usr/bin/env bash
# GMRES iteration counts of every preconditioner (-p off, on, loc, posdef, diag, seg, shells) with the default
# multipole product, per port and frequency, on a spiral, a bus and a plane with holes from 1 kHz to 10 GHz (one
# point per decade). Prints one Markdown table per structure: a row per preconditioner, a column per frequency,
# each cell the iterations of the ports in solve order separated by "/".
#
# Usage: bench/precond_iterations.sh [KORVANE] [N]   (defaults: build/driver/korvane, 2000 filaments)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
korvane=$(realpath "${1:-$here/../build/driver/korvane}")
n=${2:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Machine: $(nproc) cores; korvane: $korvane; about $n filaments per structure"
for kind in spiral bus plane; do
    python3 "$here/precond_structures.py" "$kind" "$n" 1e3 1e10 1 > "$kind.inp"
    for p in off on loc posdef diag seg shells; do
        "$korvane" "$kind.inp" -p "$p" > "$kind.$p.out" 2> "$kind.$p.err" || echo "$(tail -1 "$kind.$p.err")" > "$kind.$p.failed"
    done
    python3 - "$kind" <<'PY'
import glob, re, sys
kind = sys.argv[1]
order = ["off", "on", "loc", "posdef", "diag", "seg", "shells"]
rows, freqs, fils = {}, [], None
failed = {}
for p in order:
    try:
        failed[p] = open(f"{kind}.{p}.failed").read().strip()
    except OSError:
        pass
    text = open(f"{kind}.{p}.out").read().splitlines()
    cells, cur = {}, None
    for i, line in enumerate(text):
        m = re.match(r"Total number of filaments after multipole refine: (\d+)", line)
        if m:
            fils = m.group(1)
        m = re.match(r"Frequency = (\S+)", line)
        if m:
            cur = m.group(1)
            cells[cur] = []
            if cur not in freqs:
                freqs.append(cur)
        if line.startswith("Calling gmres..."):
            its = [t for t in text[i + 1].split() if t.isdigit()]
            warn = i + 2 < len(text) and "Convergence not reached" in text[i + 2]
            cells[cur].append(str(len(its)) + ("!" if warn else ""))
    rows[p] = cells
print(f"\n{kind} ({fils} filaments after the multipole refinement; ! = iteration limit reached)\n")
print("| -p | " + " | ".join(freqs) + " | total |")
print("|---" * (len(freqs) + 2) + "|")
for p in order:
    if p in failed:
        print(f"| {p} | failed: {failed[p]} " + "| " * len(freqs) + "|")
        continue
    total = sum(int(c.rstrip("!")) for f in freqs for c in rows[p].get(f, []))
    print(f"| {p} | " + " | ".join("/".join(rows[p].get(f, [])) for f in freqs) + f" | {total} |")
PY
done

#!/usr/bin/env bash
# Whole runs of `korvane -s iterative -m multi -p seg` on the generated spiral and bus at 1e3, 1e4 and 1e5
# filaments: wall time, peak resident memory (/usr/bin/time -v), bytes per filament, GMRES iterations per port.
#   [OMP_NUM_THREADS=N] bench/run_multipole.sh [KORVANE] [SIZES...]
# KORVANE defaults to build/driver/korvane; SIZES to 1000 10000 100000. Prints one table row per run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
korvane=$(realpath "${1:-$here/../build/driver/korvane}")
shift || true
sizes=${*:-1000 10000 100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "cores: $(nproc --all), OMP_NUM_THREADS=${OMP_NUM_THREADS:-unset}"
printf '%-7s %8s %9s %9s %9s %10s %8s %s\n' kind target filaments wall_s setup_s peak_MB B/fil "iterations per port"
for kind in spiral bus; do
  for n in $sizes; do
    python3 "$here/gen_structures.py" "$kind" "$n" "$work/$kind.inp"
    (cd "$work" && /usr/bin/time -v "$korvane" "$kind.inp" -s iterative -m multi -p seg -D on \
        > "$kind.out" 2> "$kind.err") || { echo "$kind $n: run failed"; tail -5 "$work/$kind.err"; exit 1; }
    fils=$(sed -n 's/^Number of filaments: *//p' "$work/$kind.out")
    wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$kind.err" |
           awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    setup=$(sed -n 's/^        Multipole setup //p' "$work/$kind.out")
    rss=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/$kind.err")
    iters=$(sed -n 's/^Total GMRES iters = //p' "$work/$kind.out" | tr '\n' ' ')
    printf '%-7s %8s %9s %9s %9.3g %10.1f %8.0f %s\n' "$kind" "$n" "$fils" "$wall" "$setup" \
        "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(awk -v k="$rss" -v n="$fils" 'BEGIN { print k * 1024 / n }')" \
        "$iters"
  done
done

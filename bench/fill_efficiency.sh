#!/usr/bin/env bash
# Parallel efficiency of the fill of L (BM_fill_bus of impedance_bench), against the machine's own ceiling.
#
# For each benchmark row: the one-thread time T1 alone; the time Tn of the same fill on n threads; and the time of
# n copies of the one-thread fill run at once, each pinned to its own core (what n cores give to n independent
# serial jobs: shared caches, memory bandwidth, clock and the neighbours of a virtual machine). Printed:
#   efficiency = T1 / (n·Tn)            the usual figure
#   ceiling    = T1 / mean(copy time)   the efficiency no program could beat on this machine right now
#   relative   = efficiency / ceiling   what the fill itself loses to its threads
# Runs are alternated and repeated; the medians are printed.
#
# Usage: bench/fill_efficiency.sh [IMPEDANCE_BENCH] [THREADS] [REPEATS]
#        (defaults: build/bench/impedance_bench, 8, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../build/bench/impedance_bench}")
n=${2:-8}
repeats=${3:-3}
echo "Machine: $(nproc --all) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $n threads"

time_of() {  # row [threads [core]] → milliseconds of one run of that BM_fill_bus row
    local pin=()
    [[ $# -ge 3 ]] && pin=(taskset -c "$3")
    OMP_NUM_THREADS=${2:-1} "${pin[@]}" "$bin" --benchmark_filter="^BM_fill_bus/$1\$" --benchmark_min_time=0.5 \
        2>/dev/null | awk '/^BM_fill_bus/ { print $2 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-16s %9s %9s %9s %10s %8s %8s\n" bus T1_ms Tn_ms copy_ms efficiency ceiling relative
for shape in 60/50/1 4000/1/1; do
    t1s=() tns=() cps=()
    for ((r = 0; r < repeats; ++r)); do
        t1s+=("$(time_of "$shape/1/real_time" 1 0)")
        tns+=("$(time_of "$shape/0/real_time" "$n")")
        out=$(mktemp)
        for ((c = 0; c < n; ++c)); do
            time_of "$shape/1/real_time" 1 "$c" >> "$out" &
        done
        wait
        cps+=("$(awk '{ s += $1 } END { print s / NR }' "$out")")
        rm -f "$out"
    done
    t1=$(printf "%s\n" "${t1s[@]}" | median)
    tn=$(printf "%s\n" "${tns[@]}" | median)
    cp=$(printf "%s\n" "${cps[@]}" | median)
    awk -v s="$shape" -v t1="$t1" -v tn="$tn" -v cp="$cp" -v n="$n" 'BEGIN {
        e = t1 / (n * tn); c = t1 / cp
        printf "%-16s %9.1f %9.1f %9.1f %9.0f%% %7.0f%% %7.0f%%\n", s, t1, tn, cp, 100 * e, 100 * c, 100 * e / c }'
done

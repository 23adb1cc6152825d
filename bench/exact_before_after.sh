#!/bin/sh
# Before/after figures of the exact bar and tape formulas on one core: the impedance benchmark program of this tree,
# linked once with this tree's impedance library and once with exact_mutual.cpp and offset_average.cpp taken from
# an earlier revision (default main), run alternately ROUNDS times (default 6). Prints the fastest and the median
# time of every benchmark row that matches FILTER (default exact|tape) and the ratio of the fastest times.
#   bench/exact_before_after.sh [FILTER] [REVISION]      (after cmake --build build; needs a Release build dir)
set -eu
FILTER=${1:-exact|tape}
REV=${2:-main}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
ROUNDS=${ROUNDS:-6}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
INC="-I$ROOT/impedance -I$ROOT/geometry -I$ROOT/driver -I$ROOT/graph"
LIBS="$BUILD/impedance/libimpedance.a $BUILD/geometry/libgeometry.a $BUILD/graph/libgraph.a \
      $BUILD/geometry/libgeometry.a $BUILD/driver/libdriver_base.a -lbenchmark -lpthread"
CXX=${CXX:-g++}
FLAGS="-O3 -DNDEBUG -std=c++20 -fopenmp"
mkdir "$WORK/before"
for f in exact_mutual.cpp offset_average.cpp impedance_internal.h; do
  git -C "$ROOT" show "$REV:impedance/$f" > "$WORK/before/$f"
done
for f in exact_mutual offset_average; do
  $CXX $FLAGS -c "$WORK/before/$f.cpp" -I"$WORK/before" $INC -o "$WORK/before/$f.o"
done
$CXX $FLAGS "$ROOT/bench/impedance_bench.cpp" "$WORK/before/exact_mutual.o" "$WORK/before/offset_average.o" \
  $INC $LIBS -o "$WORK/before_bench"
$CXX $FLAGS "$ROOT/bench/impedance_bench.cpp" $INC $LIBS -o "$WORK/after_bench"
echo "cores: $(nproc --all), threads: OMP_NUM_THREADS=1, rounds: $ROUNDS, before: $REV"
for i in $(seq "$ROUNDS"); do
  for b in before after; do
    OMP_NUM_THREADS=1 "$WORK/${b}_bench" --benchmark_filter="$FILTER" --benchmark_min_time=0.3 2>/dev/null |
      awk -v b=$b '/^BM_/ { t = $2; if ($3 == "ms") t *= 1e6; else if ($3 == "us") t *= 1e3; print b, $1, t }'
  done
done > "$WORK/times"
awk '{ key = $2; t[$1, key, ++n[$1, key]] = $3; rows[key] = 1 }
     END {
       for (r in rows) {
         for (s = 0; s < 2; ++s) {
           b = s ? "after" : "before"; m = n[b, r]
           for (i = 1; i <= m; ++i) v[i] = t[b, r, i]
           for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
           lo[s] = v[1]; med[s] = v[int((m + 1) / 2)]
         }
         printf "%-40s before %10.0f ns (median %10.0f)  after %10.0f ns (median %10.0f)  %5.2fx\n",
                r, lo[0], med[0], lo[1], med[1], lo[0] / lo[1]
       }
     }' "$WORK/times" | sort

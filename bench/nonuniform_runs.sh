#!/bin/sh
# Whole-run benchmark of nonuniform planes: a 100 mm x 100 mm copper plane, DC resistance between two points
# 50 mm apart (the return path of a trace joining them), solved by sparse LU at f = 0 (-s ludecomp).
#   uniform N x N      : seg1 = seg2 = N
#   refined to 100/N mm: file=none with a decay_rect over the path whose finest cell is that of the N x N grid
# Prints meshes, wall time (s), peak memory (KB) and the resistance for each. A 1000 x 1000 uniform plane
# (~2e6 segments) does not fit here; the uniform runs stop at the largest N given and the counts are
# extrapolated by the reader (meshes ~ N^2).
# Usage: nonuniform_runs.sh <korvane binary> [uniform sizes] [refined sizes]
set -e
korvane=$1
uniform_sizes=${2:-"100 200 400"}
refined_sizes=${3:-"100 200 400 1000"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

plane() {
    cat <<EOT
* 100 mm plane, two points 50 mm apart
.units mm
g1 x1=0 y1=0 z1=0 x2=100 y2=0 z2=0 x3=100 y3=100 z3=0 thick=0.035 $1
+ na (25,50,0) nb (75,50,0)
.external na nb
.freq fmin=0 fmax=0 ndec=1
.end
EOT
}

run() {
    plane "$2" > in.inp
    /usr/bin/time -f "%e %M" -o time.txt "$korvane" in.inp -s ludecomp > out.txt 2> err.txt || {
        echo "$1: korvane failed"; cat err.txt; return; }
    meshes=$(sed -n 's/^Number of meshes: *\([0-9]*\).*/\1/p' out.txt)
    r=$(tail -1 Zc.mat | awk '{print $1}')
    set -- "$1" $(cat time.txt)
    printf "%-26s meshes %8s  wall %8s s  peak %8s KB  R %s ohm\n" "$1" "$meshes" "$2" "$3" "$r"
}

echo "cores: $(nproc)"
for n in $uniform_sizes; do
    run "uniform $n x $n" "seg1=$n seg2=$n"
done
for n in $refined_sizes; do
    cell=$(awk "BEGIN { print 100 / $n }")
    run "refined to $cell mm" "file=none contact decay_rect (50,50,0,54,4,$cell,$cell,-1,-1)"
done

#!/bin/sh
# Whole-run benchmark of nonuniform planes: a 100 mm x 100 mm copper plane 35 um thick, DC resistance between
# the two via points of a trace 50 mm long (the return path in the plane), solved by sparse LU at f = 0
# (-s ludecomp).
#   uniform N x N      : seg1 = seg2 = N
#   refined to 100/N mm: file=none, a decay_rect around each via whose finest cell is that of the N x N grid
#                        (8 cells across, growing geometrically to the plane). No trace contact: its long thin
#                        cells suit the high-frequency return current under the trace, not the DC spreading.
# N is a power of two so that the halving cells of the refined plane reach exactly the uniform cell.
# Prints meshes, wall time (s), peak memory (KB) and the resistance for each. A 1024 x 1024 uniform plane
# (~2.1e6 segments) does not fit here; the uniform runs stop at the largest N given and the reader extrapolates
# their counts (meshes ~ N^2).
# Usage: nonuniform_runs.sh <korvane binary> [uniform sizes] [refined sizes]
set -e
korvane=$1
uniform_sizes=${2:-"128 256 512"}
refined_sizes=${3:-"128 256 512 1024"}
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
    cell=$(awk "BEGIN { printf \"%.12g\", 100 / $n }")
    w=$(awk "BEGIN { printf \"%.12g\", 800 / $n }")
    run "refined to $cell mm" "file=none contact decay_rect (25,50,0,$w,$w,$cell,$cell,-1,-1) \
contact decay_rect (75,50,0,$w,$w,$cell,$cell,-1,-1)"
done

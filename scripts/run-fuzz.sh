#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (executables named *_fuzz) for a fixed time each, all at once.
# Usage: run-fuzz.sh <build dir> <seconds per target> [jobs]
# Each target starts from its seeds fuzz/seeds/<target>/ and keeps its growing corpus in <build>/corpus/<target>/;
# a crash, leak, timeout or memory blow-up leaves its input in <build>/artifacts/<target>/ and fails the script.
# The last libFuzzer status line of each target (executions, coverage) is printed at the end.
set -uo pipefail
build=$(realpath "${1:?build dir}")
seconds=${2:?seconds per target}
jobs=${3:-6}
root="$(cd "$(dirname "$0")/.." && pwd)"

targets=()
for t in "$build"/fuzz/*_fuzz; do
  [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

pids=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "$root/fuzz/seeds/$name" ] && seeds=("$root/fuzz/seeds/$name")
  ( cd "$artifacts" && exec "$t" "$corpus" "${seeds[@]}" \
      -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=1024 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" ) > "$build/$name.log" 2>&1 &
  pids+=($!)
  # Stay within the job limit of the shared machine.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done

status=0
for i in "${!pids[@]}"; do
  name=$(basename "${targets[$i]}")
  if ! wait "${pids[$i]}"; then
    status=1
    echo "== $name: FAILED (see $build/$name.log and $build/artifacts/$name/)"
  else
    echo "== $name: ok"
  fi
  grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$build/$name.log" | tail -1
  grep -E 'stat::number_of_executed_units' "$build/$name.log" | tail -1
done
exit $status

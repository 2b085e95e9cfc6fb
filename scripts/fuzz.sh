#!/usr/bin/env bash
# Builds the coverage-guided fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into BUILD_DIR (default: build-fuzz) and runs
# each for KELM_FUZZ_SECONDS (default 60) on its seed corpus (fuzz/corpus),
# KELM_FUZZ_JOBS (default: the number of cores) targets at a time. Prints
# the time each target ran. A crash, a hang or a sanitizer report fails the
# run; its input is kept in fuzz/regressions/TARGET/ (replayed by ctest from
# then on) and printed in base64.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-fuzz}
seconds=${KELM_FUZZ_SECONDS:-60}
jobs=${KELM_FUZZ_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELM_FUZZ=ON -DKELM_SANITIZE=ON -DKELM_WERROR=ON >/dev/null
cmake --build "$build_dir"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target; its output goes to $work/NAME.log, its status to
# $work/NAME.status, the seconds it took to $work/NAME.time.
run_target() {
  local name=$1 corpus=${1%_grammar} begin=$SECONDS
  local seeds=(fuzz/corpus/"$corpus")
  # Sources also start from the examples.
  [ "$corpus" = source ] && seeds+=(examples)
  mkdir -p "$work/$name/new" "$work/$name/found"
  local status=0
  "$build_dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$name/found/" \
    "$work/$name/new" "${seeds[@]}" >"$work/$name.log" 2>&1 || status=$?
  echo "$status" >"$work/$name.status"
  echo $((SECONDS - begin)) >"$work/$name.time"
}

targets=()
for program in "$build_dir"/fuzz/fuzz_*; do targets+=("${program##*/fuzz_}"); done
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
printf '%-16s %6s  %s\n' target seconds result
for name in "${targets[@]}"; do
  status=$(cat "$work/$name.status")
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || echo "?")
  if [ "$status" = 0 ]; then
    printf '%-16s %6s  ok, %s inputs\n' "$name" "$(cat "$work/$name.time")" "$runs"
    continue
  fi
  failed=1
  printf '%-16s %6s  FAILED (status %s)\n' "$name" "$(cat "$work/$name.time")" "$status"
  tail -n 60 "$work/$name.log"
  kept=fuzz/regressions/${name%_grammar}
  mkdir -p "$kept"
  for input in "$work/$name/found"/*; do
    [ -f "$input" ] || continue
    cp "$input" "$kept/"
    echo "kept as $kept/${input##*/}; base64:"
    base64 -w 76 "$input" | head -n 200
  done
done
exit $failed

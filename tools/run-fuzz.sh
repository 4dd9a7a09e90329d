#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# seeded from tests/fuzz/corpus/<target>/ when that folder exists. The build
# folder is build/fuzz unless QV_FUZZ_BUILD names another one.
set -euo pipefail
secs=${1:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bdir=${QV_FUZZ_BUILD:-build/fuzz}
case "$bdir" in /*) ;; *) bdir="$top/$bdir" ;; esac
CC=clang CXX=clang++ cmake -S . -B "$bdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON >/dev/null
cmake --build "$bdir" -j "$(nproc)" --target fuzz_all
shopt -s nullglob
targets=("$bdir"/fuzz/*)
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets"; exit 0; fi
fail=0; pass=0
mkdir -p "$bdir/runs"
for t in "${targets[@]}"; do
  name=$(basename "$t")
  work="$bdir/runs/$name"; mkdir -p "$work/corpus"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds+=("tests/fuzz/corpus/$name")
  ( cd "$work" && "$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=0 corpus "${seeds[@]/#/$top/}" >log.txt 2>&1 ) &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then pass=$((pass+1)); else fail=$((fail+1)); echo "FUZZ FAIL: $name"; tail -n 40 "$bdir/runs/$name/log.txt"; fi
done
echo "fuzz: $pass passed, $fail failed"
[ $fail -eq 0 ]

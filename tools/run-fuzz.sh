#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# seeded from tests/fuzz/corpus/<target>/ when that folder exists.
set -euo pipefail
secs=${1:-10}
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"
shopt -s nullglob
targets=(build/fuzz/fuzz/*)
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets"; exit 0; fi
fail=0; pass=0
mkdir -p build/fuzz/runs
for t in "${targets[@]}"; do
  name=$(basename "$t")
  work="build/fuzz/runs/$name"; mkdir -p "$work/corpus"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds+=("tests/fuzz/corpus/$name")
  ( cd "$work" && "$top/$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=0 corpus "${seeds[@]/#/$top/}" >log.txt 2>&1 ) &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then pass=$((pass+1)); else fail=$((fail+1)); echo "FUZZ FAIL: $name"; tail -n 40 "build/fuzz/runs/$name/log.txt"; fi
done
echo "fuzz: $pass passed, $fail failed"
[ $fail -eq 0 ]

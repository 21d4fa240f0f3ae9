#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each for a bounded time from its committed seed corpus. New inputs found on the way go
# to a scratch corpus in the build folder, not into the repository.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]  (default 45)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-45}

CC=clang-14 CXX=clang++-14 bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUPDATER_SANITIZE=address,undefined -DUPDATER_BUILD_FUZZ=ON -DUPDATER_BUILD_APP=OFF \
  -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF

mkdir -p build-fuzz/artifacts
for target in profile release_index server_reply serve_requests manifest; do
  scratch="build-fuzz/corpus/$target"
  mkdir -p "$scratch"
  echo "fuzzing $target for ${seconds}s"
  log="build-fuzz/$target.log"
  status=0
  "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
    "$scratch" "fuzz/corpus/$target" </dev/null >"$log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|new_units_added)|^Done' "$log" || true
  if [ "$status" != 0 ]; then
    tail -n 60 "$log"
    echo "fuzz target $target failed (exit $status); its input is in build-fuzz/artifacts/"
    exit 1
  fi
done

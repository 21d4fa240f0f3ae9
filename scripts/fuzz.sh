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
# One target a thread; two at a time where there are two cores, so that the run takes half as long.
fuzz_one() { # TARGET
  local target=$1 scratch="build-fuzz/corpus/$1" log="build-fuzz/$1.log"
  mkdir -p "$scratch"
  "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ \
    "$scratch" "fuzz/corpus/$target" </dev/null >"$log" 2>&1
}
report() { # TARGET STATUS
  local target=$1 status=$2 log="build-fuzz/$1.log"
  echo "fuzzed $target for ${seconds}s"
  grep -E '^stat::(number_of_executed_units|new_units_added)|^Done' "$log" || true
  if [ "$status" != 0 ]; then
    tail -n 60 "$log"
    echo "fuzz target $target failed (exit $status); its input is in build-fuzz/artifacts/"
    return 1
  fi
}
at_once=$(($(nproc) >= 2 ? 2 : 1))
targets=(profile release_index server_reply serve_requests manifest)
failed=0
for ((i = 0; i < ${#targets[@]}; i += at_once)); do
  batch=("${targets[@]:i:at_once}")
  pids=()
  for target in "${batch[@]}"; do
    fuzz_one "$target" &
    pids+=($!)
  done
  for j in "${!batch[@]}"; do
    status=0
    wait "${pids[j]}" || status=$?
    report "${batch[j]}" "$status" || failed=1
  done
  [ "$failed" = 0 ] || exit 1
done

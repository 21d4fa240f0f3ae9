#!/usr/bin/env bash
# The window's benchmark twice in one run: on Qt's windowless platform and on a real X server
# (Xvfb, started here and stopped at the end). Extra arguments go to the benchmark, e.g.
# --benchmark_filter=Fetch10000.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh tests >/dev/null
bash scripts/build.sh build >/dev/null
bench=build/bench/window_bench

echo "== windowless (offscreen)"
QT_QPA_PLATFORM=offscreen "$bench" "$@"

echo "== X server (Xvfb)"
display_file=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
source scripts/wait_until.sh
wait_until 30 "Xvfb to accept connections" test -s "$display_file"
DISPLAY=:$(head -n1 "$display_file") QT_QPA_PLATFORM=xcb "$bench" "$@"

#!/usr/bin/env bash
# The updater on a built-in demo: installs what is needed, builds, serves the sample release in
# demo/release (plus one generated 48 MiB file) on localhost:4040, and updates a copy of the demo
# game folder demo/game against it; then checks again to show that nothing is left to do.
# With a display the first check runs in the updater's window; otherwise it runs unattended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh program
# Only the two programs the demo runs; the test command builds the rest in the same folder.
cmake -S "$root" -B build -G Ninja >/dev/null
cmake --build build --target updater update-peer >/dev/null

run=$root/demo-run
rm -rf "$run"
mkdir -p "$run"
cp -r demo/release "$run/server"
cp -r demo/game "$run/game"
# One large file, so that its Receive and Done lines mean something.
mkdir -p "$run/server/data/music"
python3 -c "
import random, sys
random.seed(7)
sys.stdout.buffer.write(random.randbytes(48 << 20))" >"$run/server/data/music/theme.ogg"

if (exec 3<>/dev/tcp/127.0.0.1/4040) 2>/dev/null; then
  echo "demo: port 4040 on localhost is taken; stop what listens there and try again" >&2
  exit 1
fi
build/peer/update-peer --folder "$run/server" --port 4040 --pack-min-size 4096 2>"$run/peer.log" &
peer=$!
trap 'kill $peer 2>/dev/null || true' EXIT
source "$root/scripts/wait_until.sh"
wait_until 30 "the peer to listen on port 4040" grep -qs serving "$run/peer.log"

cd "$run/game"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== First check, in the updater's window: press Check, then close the window."
  "$root/build/app/qt/updater"
else
  echo "== First check (no display: unattended, the log goes to standard output)"
  "$root/build/app/qt/updater" -start
fi
echo
echo "== Second check: everything is up to date now"
env -u DISPLAY -u WAYLAND_DISPLAY "$root/build/app/qt/updater" -start
echo
echo "== The demo game folder, $run/game:"
find . -type f | sort | while read -r file; do printf '  %10d  %s\n' "$(stat -c %s "$file")" "$file"; done

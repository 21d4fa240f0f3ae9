#!/usr/bin/env bash
# The updater on a built-in demo: installs what is needed, builds, publishes the sample release in
# demo/release (plus one generated 48 MiB file) with update-server, serves it with
# `update-server serve` on localhost:4040 (the updater's port), and updates a copy of the demo game
# folder demo/game against it; then checks again to show that nothing is left to do.
# With a display the first check runs in the updater's window; otherwise it runs unattended, in a
# private network namespace when the machine allows one, so that nothing else holds the port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -z "${UPDATER_DEMO_IN_NAMESPACE:-}" ]; then
  bash scripts/install-deps.sh program
  # Only the two programs the demo runs; the test command builds the rest in the same folder.
  cmake -S "$root" -B build -G Ninja >/dev/null
  cmake --build build --target updater update-server >/dev/null
fi

# Without a display, a private network namespace where one can be made: port 4040 is then free
# for certain and nothing else on the machine sees the server.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${UPDATER_DEMO_IN_NAMESPACE:-}" ] &&
  unshare --net true 2>/dev/null; then
  exec env UPDATER_DEMO_IN_NAMESPACE=1 unshare --net bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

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

echo "== Publishing demo/release into the store $run/store"
build/server/update-server publish --store "$run/store" "$run/server"
echo
# Only on the loopback address; a port that is taken makes the server stop with a message.
source "$root/scripts/wait_until.sh"
source "$root/tests/e2e/serve_release.sh"
build/server/update-server serve --store "$run/store" --listen 127.0.0.1:4040 --threads 1 \
  2>"$run/server.log" &
server_pid=$!
trap stop_server EXIT
wait_until 30 "update-server to listen on port 4040" serving_or_stopped "$run/server.log"
if ! kill -0 "$server_pid" 2>/dev/null; then
  echo "demo: update-server did not start (is port 4040 on localhost taken?):" >&2
  cat "$run/server.log" >&2
  exit 1
fi
echo "== $(head -n1 "$run/server.log")"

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
echo
echo "== The store: update-server status, then verify"
"$root/build/server/update-server" status --store "$run/store"
"$root/build/server/update-server" verify --store "$run/store"

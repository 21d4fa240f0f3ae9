#!/usr/bin/env bash
# How long an up-to-date check of a 10,000-file release takes under --max-rate while many capped
# downloads run, beside the same check on an idle server; on loopback only. Not part of the tests.
#   bench/check_under_caps.sh BUILD_DIR [DOWNLOADS] [RATE]
# The downloads are first installs of the same release (every file fetched, paced by the cap);
# the check is timed five times once they all run, and the median of each is printed.
set -euo pipefail
source "$(dirname "$0")/../scripts/wait_until.sh"
build=$(cd "$1" && pwd)
downloads=${2:-2000}
rate=${3:-20000000}
server=$build/server/update-server
load=$build/bench/server_load
work=$(mktemp -d)
pids=()
stop() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; pids=(); }
trap 'stop; rm -rf "$work"' EXIT
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

python3 - "$work/source" <<'PY'
import os, sys
for i in range(10_000):
    sub = os.path.join(sys.argv[1], "data%02d" % (i % 37))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "file%05d.dat" % i), "wb") as out:
        out.write(os.urandom(2048))
PY
"$server" publish --store "$work/store" "$work/source" >/dev/null
: >"$work/server.log"
"$server" serve --store "$work/store" --listen 127.0.0.1:0 --max-per-address 0 \
  --max-rate "$rate" 2>"$work/server.log" &
pids+=($!)
serving() { grep -q "serving release" "$work/server.log"; }
wait_until 60 "update-server to listen" serving
port=$(sed -n 's/^serving release .* on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
seconds_of() { awk -F', ' '{ for (i = 1; i <= NF; i++) if ($i ~ / s$/) { print $i + 0; exit } }'; }
median_check() {
  for _ in 1 2 3 4 5; do "$load" check "$port" 1 | seconds_of; done | sort -n | sed -n 3p
}
idle=$(median_check)
"$load" install "$port" "$downloads" >/dev/null &
pids+=($!)
running() { [ "$(ss -tn state established "dport = :$port" | tail -n +2 | wc -l)" -ge "$downloads" ]; }
wait_until 120 "$downloads downloads to run" running
busy=$(median_check)
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "10,000-file check: idle $idle s; under $downloads capped downloads (--max-rate $rate) $busy s"

#!/usr/bin/env bash
# update-server benchmarks, side by side in one run, on loopback only. Not part of the tests.
#   bench/server_bench.sh BUILD_DIR [WORK_DIR]
# Needs: the build's update-server, update-peer, server_load, sendfile_floor and publish_floor;
# about 3 GiB free in WORK_DIR (default: a temporary folder, removed at the end).
set -euo pipefail
source "$(dirname "$0")/../scripts/wait_until.sh"
build=$(cd "$1" && pwd)
if [ $# -ge 2 ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
server=$build/server/update-server
peer=$build/peer/update-peer
load=$build/bench/server_load
floor=$build/bench/sendfile_floor
publish_floor=$build/bench/publish_floor
port=47400
clock=$(getconf CLK_TCK)

# 10,000 idle connections need 10,000 descriptors at each end (the server warns that it could
# not also open a payload for each of them at once).
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

started=()
stop_all() { for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done; started=(); }
trap 'stop_all' EXIT
[ $# -ge 2 ] || trap 'stop_all; rm -rf "$work"' EXIT

listens() { ss -ltn "sport = :$1" | grep -q LISTEN; }
wait_port() { wait_until 60 "a server to listen on port $1" listens "$1"; }
cpu_seconds() { awk -v hz="$clock" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }
memory_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# Files of game-like data (bench/make_files.py says which).
make_files() { python3 "$(dirname "$0")/make_files.py" "$@"; }

serve() { # STORE PORT [options...]
  local store=$1 listen=$2
  shift 2
  "$server" serve --store "$store" --listen "127.0.0.1:$listen" "$@" 2>"$work/server-$listen.log" &
  started+=($!)
  wait_port "$listen"
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== 1,000 concurrent up-to-date checks of a 10,000-file release"
[ -d "$work/small" ] || make_files "$work/small" 10000 1024
[ -d "$work/small-store" ] || "$server" publish --store "$work/small-store" "$work/small" >/dev/null
serve "$work/small-store" $port --max-per-address 0
pid=${started[-1]}
before=$(cpu_seconds "$pid")
echo "update-server: $("$load" check $port 1000)"
after=$(cpu_seconds "$pid")
echo "update-server CPU: $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f s, %.2f ms per check", b - a, (b - a) }')"
"$peer" --folder "$work/small" --port $((port + 1)) --bind 127.0.0.1 2>/dev/null &
started+=($!)
wait_port $((port + 1))
pid=${started[-1]}
before=$(cpu_seconds "$pid")
echo "update-peer:   $("$load" check $((port + 1)) 1000)"
after=$(cpu_seconds "$pid")
echo "update-peer CPU: $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f s, %.2f ms per check", b - a, (b - a) }')"
stop_all

echo "== 200 concurrent first installs of a 64 MiB release"
make_files "$work/big" 64 $((1024 * 1024)) 0.5
"$server" publish --store "$work/big-store" "$work/big" >/dev/null
serve "$work/big-store" $((port + 2)) --max-per-address 0
pid=${started[-1]}
base=$(memory_kib "$pid" VmRSS)
before=$(cpu_seconds "$pid")
echo "update-server:  $("$load" install $((port + 2)) 200)"
after=$(cpu_seconds "$pid")
peak=$(memory_kib "$pid" VmHWM)
# What one core of the server moves: the payload bytes of the 200 installs per CPU second it used
# (most of it the kernel's copy into the sockets, counted as the server's system time).
sent=$(du -sb --apparent-size "$work/big-store/current/payloads" | cut -f1)
echo "update-server CPU: $(awk -v a="$before" -v b="$after" -v s="$sent" \
  'BEGIN { printf "%.2f s for %.1f GiB, %.0f MiB per CPU second", b - a, 200 * s / 2^30, 200 * s / 2^20 / (b - a) }')"
echo "update-server memory: $base KiB at rest, peak $peak KiB, $(((peak - base) / 200)) KiB per connection beyond rest"
"$floor" $((port + 3)) "$work/big-store/current/payloads" &
started+=($!)
wait_port $((port + 3))
echo "sendfile floor: $("$load" drain $((port + 3)) 200)"
stop_all

echo "== 10,000 idle connections"
serve "$work/big-store" $((port + 4)) --max-connections 12000 --max-per-address 0
pid=${started[-1]}
base=$(memory_kib "$pid" VmRSS)
rm -f "$work/hold" && mkfifo "$work/hold"
"$load" idle $((port + 4)) 10000 <"$work/hold" >"$work/idle.out" &
loader=$!
exec 3>"$work/hold"
wait_until 60 "10,000 idle connections" test -s "$work/idle.out"
sleep 1  # the server settles its buffers before its memory is read
held=$(memory_kib "$pid" VmRSS)
echo "$(cat "$work/idle.out")"
echo "update-server memory: $base KiB at rest, $held KiB holding them, $(((held - base) * 1024 / 10000)) bytes per connection"
exec 3>&-
wait "$loader" || true
stop_all

echo "== publish of 1 GiB in 2,000 files"
make_files "$work/gib" 2000 $((512 * 1024)) 0.3
sync
start=$(date +%s.%N)
"$server" publish --store "$work/gib-store" "$work/gib"
echo "publish: $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f s", e - s }')"
"$publish_floor" "$work/gib" 9 "$(nproc)"
# 1% of the files change.
python3 - "$work/gib" <<'PY'
import os, sys
folder = sys.argv[1]
names = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs)
for name in names[::100]:
    with open(name, "r+b") as out:
        out.write(b"changed for the republish " + os.urandom(16).hex().encode())
PY
start=$(date +%s.%N)
"$server" publish --store "$work/gib-store" "$work/gib"
echo "republish, 1% changed: $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f s", e - s }')"

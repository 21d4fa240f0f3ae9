#!/usr/bin/env bash
# How closely update-server's rate caps hold, on loopback only. Not part of the tests.
#   bench/rate_cap_bench.sh BUILD_DIR [SECONDS]
# Each case publishes a release of noise (sent plain, byte for byte) sized so that the cap should
# take SECONDS (default 10) to send it, serves it under the cap, times the transfers with
# server_load, and prints the time the cap says (bytes received / rate), the time measured and the
# deviation; in brackets the same less the burst (a capped server's first 100 ms of the rate go at
# once), which a cap holding exactly meets. When the first, the median and the last client ended
# shows how evenly several shared the rate. Each run is cut after 3 x SECONDS + 30 s.
set -euo pipefail
source "$(dirname "$0")/../scripts/wait_until.sh"
build=$(cd "$1" && pwd)
seconds=${2:-10}
server=$build/server/update-server
load=$build/bench/server_load
work=$(mktemp -d)
pid=
stop() { [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; pid=; }
trap 'stop; rm -rf "$work"' EXIT

serving() { grep -q "serving release" "$work/server.log"; }

# CASE CLIENTS BYTES_EACH RATE [serve options...]: RATE is the cap that binds.
run_case() {
  local name=$1 clients=$2 each=$3 rate=$4
  shift 4
  rm -rf "$work/source" "$work/store"
  mkdir -p "$work/source"
  head -c "$each" /dev/urandom >"$work/source/payload.ogg"
  "$server" publish --store "$work/store" "$work/source" >/dev/null
  "$server" serve --store "$work/store" --listen 127.0.0.1:0 --max-per-address 0 "$@" \
    2>"$work/server.log" &
  pid=$!
  wait_until 60 "update-server to listen" serving
  local port
  port=$(sed -n 's/^serving release .* on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
  local line
  line=$(timeout $((3 * seconds + 30)) "$load" install "$port" "$clients")
  stop
  awk -v name="$name" -v rate="$rate" -v line="$line" 'BEGIN {
    split(line, field, ", ")
    for (i in field) {
      if (field[i] ~ /^[0-9.]+ s$/) measured = field[i] + 0
      if (field[i] ~ / bytes$/) bytes = field[i] + 0
      if (field[i] ~ /failed$/) failed = field[i] + 0
    }
    match(line, /first ended at [0-9.]+ s, half by [0-9.]+ s, last at [0-9.]+ s/)
    ends = substr(line, RSTART, RLENGTH)
    says = bytes / rate
    burst = (bytes - rate / 10) / rate
    printf "%s: %d bytes; cap says %.2f s (%.2f s after its 100 ms burst), measured %.2f s: %+.1f %% (%+.1f %%); %s; %d failed\n",
           name, bytes, says, burst, measured, (measured - says) / says * 100,
           (measured - burst) / burst * 100, ends, failed
  }'
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg); $seconds s a case"
per=$((4 * 1024 * 1024))
run_case "per-connection cap 4 MiB/s, 1 client" 1 $((per * seconds)) $per \
  --max-rate-per-connection $per
run_case "per-address cap 4 MiB/s, 16 clients of one address" 16 $((per * seconds / 16)) $per \
  --max-rate-per-address $per
slow=$((64 * 1024))
run_case "per-connection cap 64 KiB/s, 1 client" 1 $((slow * seconds)) $slow \
  --max-rate-per-connection $slow
all=$((16 * 1024 * 1024))
run_case "server cap 16 MiB/s, 8 clients" 8 $((all * seconds / 8)) $all --max-rate $all
run_case "server cap 16 MiB/s over per-connection 4 MiB/s, 8 clients" 8 $((all * seconds / 8)) \
  $all --max-rate $all --max-rate-per-connection $per
run_case "server cap 16 MiB/s, 200 clients" 200 $((all * seconds / 200)) $all --max-rate $all

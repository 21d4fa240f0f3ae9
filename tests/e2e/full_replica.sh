#!/usr/bin/env bash
# Two update-server replicas behind one host name (a hosts file of the test's own, in a private
# mount and network namespace), the DNS layout of the README: the first is full (--max-connections
# 1, its one connection held by the test), so it closes the updater's connection at once; the
# updater run with -start goes on to the second address and is served there. With both full, the
# one "Server responce fail." line.
# Usage: full_replica.sh UPDATER UPDATE_SERVER HOST_NAME
set -euo pipefail
updater=$(realpath "$1")
update_server=$(realpath "$2")
host=$3

source "$(dirname "$0")/two_addresses.sh"
in_private_namespace "$@"
source "$(dirname "$0")/../../scripts/wait_until.sh"

work=$(mktemp -d)
replica_pids=()
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  for pid in "${replica_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; echo "--- output:"; cat "$work/out.txt" || true; exit 1; }

name_two_addresses "$host" "$work"

mkdir -p "$work/server" "$work/game"
printf 'new readme\n' >"$work/server/readme.txt"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/game/Duskrun.cfg"
"$update_server" publish --store "$work/store" "$work/server" --threads 1 >"$work/publish.log"

# Replica N (0 or 1) on the name's Nth address, at most one connection, its metrics on 127.0.0.1.
start_replica() {
  local n=$1
  "$update_server" serve --store "$work/store" --listen "${addresses[$n]}:4040" \
    --max-connections 1 --metrics "127.0.0.1:$((9300 + n))" --threads 1 2>"$work/replica$n.log" &
  replica_pids+=($!)
  wait_until 30 "replica $n to listen" grep -qs "serving release" "$work/replica$n.log"
}
# Usage: counts_are N ACCEPTED OPEN: replica N has accepted ACCEPTED connections and holds OPEN.
counts_are() {
  python3 - "$@" <<'EOF'
import sys, urllib.request
n, accepted, open_now = sys.argv[1:]
page = urllib.request.urlopen(f"http://127.0.0.1:{9300 + int(n)}/metrics", timeout=5).read()
values = dict(line.split(" ", 1) for line in page.decode().splitlines() if line[:1] not in ("#", ""))
sys.exit(0 if values.get("update_server_connections_accepted_total", "").strip() == accepted
         and values.get("update_server_connections_open", "").strip() == open_now else 1)
EOF
}
run() {
  (cd "$work/game" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    timeout 120 "$updater" -start >"$work/out.txt" 2>"$work/err.txt" </dev/null) &&
    status=0 || status=$?
  [ "$status" = 0 ] || fail "exit code $status"
}

start_replica 0
start_replica 1
# The first replica full: its one connection is the test's, silent.
exec 3<>"/dev/tcp/${addresses[0]}/4040"
wait_until 30 "replica 0 to hold the test's connection" counts_are 0 1 1
run
[ "$(cat "$work/out.txt")" = "Begin checking...
Receive readme.txt 11 bytes.
Done, for 0 seconds.
Update complete.
Checking end." ] || fail "first replica full: unexpected output"
cmp -s "$work/server/readme.txt" "$work/game/readme.txt" || fail "readme.txt not fetched"
grep -q "refused: " "$work/replica0.log" || fail "replica 0 did not turn the updater away"

# Both full: the second replica's one connection is the test's too, once the updater's has ended.
exec 4<>"/dev/tcp/${addresses[1]}/4040"
wait_until 30 "replica 1 to hold the test's connection" counts_are 1 2 1
rm "$work/game/readme.txt"
run
[ "$(cat "$work/out.txt")" = "Begin checking...
Server responce fail.
Checking end." ] || fail "both replicas full: unexpected output"
[ ! -e "$work/game/readme.txt" ] || fail "a full replica served a file"
echo "passed"

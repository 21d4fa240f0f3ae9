#!/usr/bin/env bash
# The updater run with -start against its default host name given two IPv4 addresses by a hosts
# file of the test's own (in a private mount and network namespace): the first address refuses and
# the second serves, so the check succeeds; with both refusing, the one "Can't connect" line. The
# first address full (it takes the connection and closes it before its greeting reply) and the
# second serving: the check succeeds there; both full: the one "Server responce fail." line. With
# WINE64 and a prefix to copy, updater.exe runs under Wine, whose resolver reads the same hosts
# file through the system's.
# Usage: several_addresses.sh UPDATER UPDATE_PEER HOST_NAME [WINE64 WINEPREFIX_TO_COPY]
set -euo pipefail
updater=$(realpath "$1")
peer=$(realpath "$2")
host=$3
wine=${4:-}
prefix_template=${5:+$(realpath "$5")}

if [ -z "${UPDATER_E2E_IN_NAMESPACE:-}" ]; then
  if ! unshare --mount --net true 2>/dev/null; then
    echo "no private mount and network namespace can be made here (needs root): skipped"
    exit 77
  fi
  exec env UPDATER_E2E_IN_NAMESPACE=1 unshare --mount --net \
    bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
source "$(dirname "$0")/../../scripts/wait_until.sh"

work=$(mktemp -d)
peer_pid=
full_peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  [ -n "$full_peer_pid" ] && kill "$full_peer_pid" 2>/dev/null
  if declare -F end_private_wine >/dev/null; then end_private_wine; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; echo "--- output:"; cat "$work/out.txt" || true; exit 1; }

printf '127.0.0.2 %s\n127.0.0.3 %s\n' "$host" "$host" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
# The addresses in the resolver's order: getaddrinfo's as the updater calls it (IPv4, a stream, no
# flags), which both systems' updaters end in.
mapfile -t addresses < <(python3 -c '
import socket, sys
for entry in socket.getaddrinfo(sys.argv[1], None, socket.AF_INET, socket.SOCK_STREAM):
    print(entry[4][0])' "$host")
[ "${#addresses[@]}" = 2 ] || fail "the hosts file gives $host as: ${addresses[*]}"

if [ -n "$wine" ]; then
  source "$(dirname "$0")/../../scripts/wine-private.sh"
fi
run() {
  if [ -n "$wine" ]; then
    (cd "$work/game" && timeout 120 "$wine" "$updater" -start >"$work/out.txt" 2>"$work/err.txt" \
      </dev/null) && status=0 || status=$?
  else
    (cd "$work/game" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
      timeout 120 "$updater" -start >"$work/out.txt" 2>"$work/err.txt" </dev/null) &&
      status=0 || status=$?
  fi
  [ "$status" = 0 ] || fail "exit code $status"
}
expect_output() {  # WHAT EXPECTED
  [ "$(cat "$work/out.txt")" = "$2" ] || fail "$1: unexpected output"
}

mkdir -p "$work/server" "$work/game"
printf 'new readme\n' >"$work/server/readme.txt"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/game/Duskrun.cfg"
cp "$work/game/Duskrun.cfg" "$work/server/Duskrun.cfg"

# Only the second address serves; nothing listens on the first, which refuses.
"$peer" --folder "$work/server" --bind "${addresses[1]}" --port 4040 2>"$work/peer.log" &
peer_pid=$!
wait_until 30 "the peer to listen on ${addresses[1]}:4040" grep -qs serving "$work/peer.log"
run
expect_output "first address refusing" "Begin checking...
Receive readme.txt 11 bytes.
Done, for 0 seconds.
Update complete.
Checking end."
cmp -s "$work/server/readme.txt" "$work/game/readme.txt" || fail "readme.txt not fetched"
kill "$peer_pid"
wait "$peer_pid" 2>/dev/null || true
peer_pid=

run
expect_output "every address refusing" "Begin checking...
Can't connect to update server.
Checking end."

start_peer() {  # ADDRESS LOG [extra options...]; sets $started_pid
  local address=$1 log=$2
  shift 2
  "$peer" --folder "$work/server" --bind "$address" --port 4040 "$@" 2>"$log" &
  started_pid=$!
  wait_until 30 "the peer to listen on $address:4040" grep -qs serving "$log"
}
stop_peer() {  # PID
  kill "$1"
  wait "$1" 2>/dev/null || true
}

# The first address is full: the peer there closes each connection before its greeting reply.
start_peer "${addresses[0]}" "$work/full.log" --close-after-bytes 0
full_peer_pid=$started_pid
start_peer "${addresses[1]}" "$work/peer.log"
peer_pid=$started_pid
rm "$work/game/readme.txt"
run
expect_output "first address full" "Begin checking...
Receive readme.txt 11 bytes.
Done, for 0 seconds.
Update complete.
Checking end."
cmp -s "$work/server/readme.txt" "$work/game/readme.txt" || fail "readme.txt not fetched"
stop_peer "$peer_pid"
peer_pid=

# Both full: the check ends with the greeting's failure, said once.
start_peer "${addresses[1]}" "$work/peer.log" --close-after-bytes 0
peer_pid=$started_pid
run
expect_output "every address full" "Begin checking...
Server responce fail.
Checking end."
echo "passed"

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

source "$(dirname "$0")/two_addresses.sh"
in_private_namespace "$@"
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

name_two_addresses "$host" "$work"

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

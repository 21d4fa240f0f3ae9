#!/usr/bin/env bash
# The program's exit code as a launcher sees it, run with -start against update-peer on
# 127.0.0.1:4040 in a private network namespace: with -exit-status, 0 for an update and for no
# update, 2 when a read-only file was not saved, 1 when nobody listens, when the greeting fails
# and when the connection breaks in mid-file; without it, 0 on each of those paths. With WINE64
# and a prefix to copy, updater.exe runs under Wine (a wineserver of its own, in the namespace).
# Usage: exit_status_run.sh UPDATER UPDATE_PEER [WINE64 WINEPREFIX_TO_COPY]
set -euo pipefail
updater=$(realpath "$1")
peer=$(realpath "$2")
wine=${3:-}
prefix_template=${4:+$(realpath "$4")}

source "$(dirname "$0")/private_network.sh"
source "$(dirname "$0")/../../scripts/wait_until.sh"

work=$(mktemp -d)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  if declare -F end_private_wine >/dev/null; then end_private_wine; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- output:"
  cat "$work/out.txt" || true
  echo "--- errors:"
  cat "$work/err.txt" || true
  exit 1
}
if [ -n "$wine" ]; then
  source "$(dirname "$0")/../../scripts/wine-private.sh"
fi

start_peer() {  # FOLDER [extra options...]
  local folder=$1
  shift
  "$peer" --folder "$folder" --port 4040 "$@" 2>"$work/peer.log" &
  peer_pid=$!
  wait_until 30 "the peer to listen" grep -qs serving "$work/peer.log"
}
stop_peer() {
  kill "$peer_pid"
  wait "$peer_pid" 2>/dev/null || true
  peer_pid=
}

# Usage: expect_exit CODE WHAT GAME_FOLDER [switches after -start...]; the output goes to out.txt.
expect_exit() {
  local expected=$1 what=$2 folder=$3 status
  shift 3
  if [ -n "$wine" ]; then
    (cd "$folder" && timeout 120 "$wine" "$updater" -start "$@" >"$work/out.txt" \
      2>"$work/err.txt" </dev/null) && status=0 || status=$?
  else
    (cd "$folder" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
      timeout 120 "$updater" -start "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null) &&
      status=0 || status=$?
  fi
  [ "$status" = "$expected" ] || fail "$what: exit code $status, not $expected"
  [ "$(tail -n 1 "$work/out.txt")" = "Checking end." ] || fail "$what: the check did not end"
}

mkdir -p "$work/server" "$work/game"
printf 'new readme\n' >"$work/server/readme.txt"
printf 'new map\n' >"$work/server/map.pak"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/game/Duskrun.cfg"
cp "$work/game/Duskrun.cfg" "$work/server/Duskrun.cfg"
start_peer "$work/server"

# A player's file that cannot be replaced: the others are saved, the update completes.
printf 'old map\n' >"$work/game/map.pak"
chmod 444 "$work/game/map.pak"
expect_exit 0 "a file not saved, without the switch" "$work/game"
grep -qx "Unable to save file." "$work/out.txt" || fail "map.pak was saved after all"
expect_exit 2 "a file not saved" "$work/game" -exit-status
grep -qx "Unable to save file." "$work/out.txt" || fail "map.pak was saved after all"
grep -qx "Update complete." "$work/out.txt" || fail "the update did not complete"
[ "$(cat "$work/game/map.pak")" = "old map" ] || fail "the read-only file was replaced"

# The same folder once the player can write the file: an update, then nothing to do.
chmod 644 "$work/game/map.pak"
expect_exit 0 "an update" "$work/game" -exit-status
grep -qx "Update complete." "$work/out.txt" || fail "no update"
cmp -s "$work/server/map.pak" "$work/game/map.pak" || fail "map.pak not updated"
expect_exit 0 "no update needed" "$work/game" -exit-status
grep -qx "No update needed." "$work/out.txt" || fail "an update where none was needed"
stop_peer

# Nobody listens.
expect_exit 0 "no connection, without the switch" "$work/game"
expect_exit 1 "no connection" "$work/game" -exit-status
grep -qx "Can't connect to update server." "$work/out.txt" || fail "not a refused connection"

# The server closes before its greeting reply: the dialogue fails.
start_peer "$work/server" --close-after-bytes 0
expect_exit 0 "no greeting, without the switch" "$work/game"
expect_exit 1 "no greeting" "$work/game" -exit-status
grep -qx "Server responce fail." "$work/out.txt" || fail "not a failed greeting"
stop_peer

# The connection breaks in the middle of a file: the fetch ends without "Update complete.".
head -c 300000 /dev/urandom >"$work/server/big.bin"
start_peer "$work/server" --pack-min-size 100000000 --close-after-bytes 100000
expect_exit 0 "cut in mid-file, without the switch" "$work/game"
expect_exit 1 "cut in mid-file" "$work/game" -exit-status
grep -qx "Error on file data receive." "$work/out.txt" || fail "not a cut file"
stop_peer
echo "passed"

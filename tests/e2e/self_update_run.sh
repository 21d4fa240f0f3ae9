#!/usr/bin/env bash
# The updater takes a new updater: a release that lists the program's own file with new content
# (a copy whose version differs) is saved over the running program, the next run is the new
# program (its --version shows it), and no temporary file is left once a later run has swept.
# Killed during the check, the run leaves the old program (killed while the new one arrives) or
# the new one (killed after it is in place, while the next file arrives), never none.
# On Linux the program is `updater`; given Wine, `updater.exe` under Wine, in a private network
# namespace with a wineserver of its own (see windows_unattended_run.sh).
# Usage: self_update_run.sh UPDATER UPDATE_PEER [WINE64 WINEPREFIX_TO_COPY]
set -euo pipefail
updater=$(realpath "$1")
peer=$(realpath "$2")
wine=${3:-}
prefix_template=${4:+$(realpath "$4")}

source "$(dirname "$0")/private_network.sh"

work=$(mktemp -d)
peer_pid=
relay_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  if declare -F end_private_wine >/dev/null; then end_private_wine; fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../../scripts/wait_until.sh"
if [ -n "$wine" ]; then
  source "$(dirname "$0")/../../scripts/wine-private.sh"
  program=updater.exe
else
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  program=updater
fi

fail() {
  echo "FAILED: $*"
  echo "--- output:"
  cat "$work/out.txt" || true
  echo "--- errors:"
  cat "$work/err.txt" || true
  exit 1
}

start_peer() {  # FOLDER [extra options...]; the port is $peer_port, else 4040
  local folder=$1 line
  shift
  rm -f "$work/peer.fifo"
  mkfifo "$work/peer.fifo"
  "$peer" --folder "$folder" --port "${peer_port:-4040}" --pack-min-size 1000000000 "$@" \
    2>"$work/peer.fifo" &
  peer_pid=$!
  exec 3<"$work/peer.fifo"
  IFS= read -r -t 60 -u 3 line || fail "the peer did not start"
  case $line in *serving*) ;; *) fail "the peer did not start: $line" ;; esac
  cat <&3 >/dev/null &
  exec 3<&-
}

stop_peer() {
  kill "$peer_pid"
  wait "$peer_pid" 2>/dev/null || true
  peer_pid=
}

# The program in FOLDER, as the player starts it there: PROGRAM [arguments...] in the folder.
start_in() {  # FOLDER [arguments...]
  local folder=$1
  shift
  cd "$folder"
  if [ -n "$wine" ]; then
    exec "$wine" "$folder/$program" "$@"
  else
    exec "$folder/$program" "$@"
  fi
}

run() {  # GAME_FOLDER
  (start_in "$1" -start >"$work/out.txt" 2>"$work/err.txt" </dev/null) && status=0 || status=$?
  [ "$status" = 0 ] || fail "exit code $status"
}

version_of() {  # PROGRAM_FILE: the version that --version shows
  local folder
  folder=$(mktemp -d -p "$work")
  cp "$1" "$folder/$program"
  (start_in "$folder" --version </dev/null 2>/dev/null) | head -n 1 |
    grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -n 1
}

expect_output() {  # WHAT EXPECTED (a pattern, matched line by line)
  local got
  got=$(tr -d '\r' <"$work/out.txt")
  [ "$(printf '%s\n' "$got" | wc -l)" = "$(printf '%s\n' "$2" | wc -l)" ] ||
    fail "$1: unexpected output"
  paste -d '\n' <(printf '%s\n' "$2") <(printf '%s\n' "$got") | while IFS= read -r pattern &&
    IFS= read -r line; do
    [[ $line =~ ^$pattern$ ]] || { echo "expected /$pattern/, got: $line"; exit 1; }
  done || fail "$1: unexpected output"
}

leftovers() { find "$1" -name '.updater-*'; }

# The new program: a copy of this one whose version text differs in its last digit.
old_version=$(version_of "$updater")
[ -n "$old_version" ] || fail "no version from $updater --version"
last=${old_version: -1}
new_version=${old_version%?}$(((last + 1) % 10))
python3 - "$updater" "$work/new-$program" "$old_version" "$new_version" <<'PATCH'
import sys
source, target, old, new = sys.argv[1:]
data = open(source, "rb").read()
count = data.count(old.encode() + b"\0")
if count == 0:
    sys.exit("the version text is not in the program")
open(target, "wb").write(data.replace(old.encode() + b"\0", new.encode() + b"\0"))
PATCH
chmod +x "$work/new-$program"
[ "$(version_of "$work/new-$program")" = "$new_version" ] || fail "the new program's version"
size=$(stat -c %s "$work/new-$program")

make_game() {  # FOLDER: a game folder with the old program and its settings
  mkdir -p "$1"
  cp "$updater" "$1/$program"
  printf '[Game Options]\r\nLanguage=engl\r\n' >"$1/Duskrun.cfg"
}
mkdir -p "$work/server"
cp "$work/new-$program" "$work/server/$program"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/server/Duskrun.cfg"

# Taken: the first run saves the new program over itself, the next run is the new program and has
# nothing to do, and no temporary file is left after the third.
make_game "$work/game"
start_peer "$work/server"
run "$work/game"
expect_output "the new program" "Begin checking...
Receive $program $size bytes\\.
Done, for [0-9]+ seconds\\.
Update complete\\.
Checking end\\."
cmp -s "$work/new-$program" "$work/game/$program" || fail "the program was not replaced"
[ "$(version_of "$work/game/$program")" = "$new_version" ] || fail "the next run's version"
run "$work/game"
expect_output "the next run" "Begin checking...
No update needed\\.
Checking end\\."
run "$work/game"
expect_output "the third run" "Begin checking...
No update needed\\.
Checking end\\."
[ -z "$(leftovers "$work/game")" ] || fail "left after the third run: $(leftovers "$work/game")"
stop_peer

# Killed runs: a relay on 4040 passes the peer's first PASS bytes on and holds the rest back, so
# that the run is still receiving when it is killed.
cat >"$work/relay.py" <<'RELAY'
import socket, sys, threading
passing = int(sys.argv[1])
listener = socket.create_server(("127.0.0.1", 4040))
print("relaying", flush=True)
held = []
while True:
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", 4041))
    def ask(client=client, server=server):
        while data := client.recv(65536):
            server.sendall(data)
    threading.Thread(target=ask, daemon=True).start()
    passed = 0
    while passed < passing and (data := server.recv(min(65536, passing - passed))):
        client.sendall(data)
        passed += len(data)
    held.append((client, server))
RELAY
killed_run() {  # GAME_FOLDER PASS WHAT CONDITION...: kills the run once the condition holds
  local folder=$1 passing=$2 what=$3 line
  shift 3
  rm -f "$work/relay.fifo"
  mkfifo "$work/relay.fifo"
  python3 "$work/relay.py" "$passing" >"$work/relay.fifo" &
  relay_pid=$!
  exec 3<"$work/relay.fifo"
  IFS= read -r -t 60 -u 3 line && [ "$line" = relaying ] || fail "the relay did not start"
  exec 3<&-
  (start_in "$folder" -start >"$work/out.txt" 2>"$work/err.txt" </dev/null) &
  local started=$!
  wait_until 120 "$what" "$@"
  { kill -KILL "$started" && wait "$started"; } 2>/dev/null || true
  kill "$relay_pid"
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=
}
# The temporary file that a run writes into: named under Wine, unnamed on Linux, where the
# descriptor open on the folder shows it instead.
writing_into() {  # FOLDER
  if [ -n "$wine" ]; then
    [ -n "$(leftovers "$1")" ]
  else
    [ -n "$(find /proc/[0-9]*/fd -lname "$1/#*" -print -quit 2>/dev/null)" ]
  fi
}

# Killed while the new program arrives: the old one stays, and the next run takes the new one.
make_game "$work/before"
peer_port=4041 start_peer "$work/server"
killed_run "$work/before" 100000 "the run to begin writing the new program" writing_into "$work/before"
wait_until 60 "the killed run's temporary file to go" eval '! writing_into "$work/before"'
cmp -s "$updater" "$work/before/$program" || fail "the old program is gone after a kill"
[ -z "$(leftovers "$work/before")" ] || fail "the killed run left $(leftovers "$work/before")"
stop_peer
start_peer "$work/server"
run "$work/before"
cmp -s "$work/new-$program" "$work/before/$program" || fail "not replaced after a killed run"
stop_peer

# Killed after the new program is in place, while a later file arrives: the new one stays, and
# the next run sweeps the old one away and fetches the rest.
head -c 3000000 /dev/urandom >"$work/server/zz-later.bin"
make_game "$work/after"
peer_port=4041 start_peer "$work/server"
new_in_place() { cmp -s "$work/new-$program" "$work/after/$program"; }
killed_run "$work/after" $((size + 1000000)) "the new program in place" new_in_place
cmp -s "$work/new-$program" "$work/after/$program" || fail "the new program is gone after a kill"
[ "$(version_of "$work/after/$program")" = "$new_version" ] || fail "the version after a kill"
stop_peer
start_peer "$work/server"
run "$work/after"
expect_output "after a run killed after the swap" "Begin checking...
Receive zz-later\\.bin 3000000 bytes\\.
Done, for [0-9]+ seconds\\.
Update complete\\.
Checking end\\."
[ -z "$(leftovers "$work/after")" ] || fail "left after the next run: $(leftovers "$work/after")"
stop_peer
echo "self-update: taken, and a program in place after each kill"

#!/usr/bin/env bash
# updater.exe under Wine, run with -start in a game folder against the Linux update-peer on
# 127.0.0.1:4040: its standard output line for line, the files it writes byte for byte, and its
# exit code 0 — for an update, no update, a refused connection and a connection cut in mid-file,
# a run killed in mid-file (nothing temporary left, and the next run completes the update),
# and for files it must leave alone (read-only, behind a link out of the folder, names the system
# would open as a device or a stream); files past 260 characters in a game folder of 200, and
# names that climb out of it; names shown through the system's code page (1251 and 1252, set per
# process through the locale). No display: the run goes on without a window.
#
# Wine creates sockets in its wineserver, so the wineserver must live in the same network
# namespace as the peer: this script runs everything in a private namespace with a wineserver of
# its own (a copy of the prepared prefix).
# Usage: windows_unattended_run.sh UPDATER_EXE UPDATE_PEER WINE64 WINEPREFIX_TO_COPY
set -euo pipefail
updater=$(realpath "$1")
peer=$(realpath "$2")
wine=$3
prefix_template=$(realpath "$4")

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
source "$(dirname "$0")/../../scripts/wine-private.sh"
source "$(dirname "$0")/../../scripts/wait_until.sh"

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
  "$peer" --folder "$folder" --port "${peer_port:-4040}" "$@" 2>"$work/peer.fifo" &
  peer_pid=$!
  # The peer says "serving" once it listens: wait for that line itself.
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

run() {  # GAME_FOLDER [environment for the run...]
  local folder=$1
  shift
  (cd "$folder" && env "$@" timeout 120 "$wine" "$updater" -start >"$work/out.txt" 2>"$work/err.txt" \
    </dev/null) && status=0 || status=$?
  [ "$status" = 0 ] || fail "exit code $status"
}

expect_output() {  # WHAT EXPECTED
  [ "$(cat "$work/out.txt")" = "$2" ] || fail "$1: unexpected output"
  [ "$(tail -c 1 "$work/out.txt" | od -An -c | tr -d ' ')" = '\n' ] || fail "$1: last line not ended"
}

no_temporary_files() {  # FOLDER
  [ -z "$(find "$1" -name '*.tmp')" ] || fail "temporary file left behind in $1"
}

# An update, then nothing to do.
mkdir -p "$work/server/data/maps" "$work/game/data"
printf 'new readme\n' >"$work/server/readme.txt"
head -c 200000 /dev/zero | tr '\0' 'm' >"$work/server/data/maps/town.map"
printf 'same\n' >"$work/server/same.txt"
printf 'same\n' >"$work/game/same.txt"
printf 'old readme\n' >"$work/game/readme.txt"
printf '[Game Options]\r\nLanguage=engl\r\nRemoteHost_0=unused.example\r\n' >"$work/game/Duskrun.cfg"
cp "$work/game/Duskrun.cfg" "$work/server/Duskrun.cfg"
start_peer "$work/server" --pack-min-size 1000

run "$work/game"
packed_size=$(python3 -c "import zlib; print(len(zlib.compress(b'm' * 200000, 6)))")
expect_output "update" "Begin checking...
Receive data\\maps\\town.map $packed_size bytes.
Done, for 0 seconds.
Receive readme.txt 11 bytes.
Done, for 0 seconds.
Update complete.
Checking end."
diff -r "$work/server" "$work/game" >/dev/null || fail "the game folder differs from the server's"
no_temporary_files "$work/game"

run "$work/game"
expect_output "no update" "Begin checking...
No update needed.
Checking end."
stop_peer

# Nobody listens: in Russian, UTF-8 on standard output.
printf '[Game Options]\r\nLanguage=russ\r\n' >"$work/game/Duskrun.cfg"
run "$work/game"
expect_output "refused" "Начинаем проверку...
Невозможно подключиться к серверу обновлений.
Проверка закончена."

# The server closes in the middle of a file: the old file stays, nothing half written is left.
mkdir -p "$work/cut-server" "$work/cut-game"
head -c 300000 /dev/urandom >"$work/cut-server/big.bin"
printf 'old big\n' >"$work/cut-game/big.bin"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/cut-game/Duskrun.cfg"
start_peer "$work/cut-server" --pack-min-size 100000000 --close-after-bytes 100000
run "$work/cut-game"
expect_output "cut" "Begin checking...
Receive big.bin 300000 bytes.
Error on file data receive.
Checking end."
[ "$(cat "$work/cut-game/big.bin")" = "old big" ] || fail "the old file was damaged"
no_temporary_files "$work/cut-game"
stop_peer

# Killed in the middle of a file: a relay on 4040 passes the peer's first bytes on and then holds
# the rest back, so the run is still receiving when it is killed. The system removes its temporary
# file; the old file stays; the next run puts the new one in place.
mkdir -p "$work/held-server" "$work/held-game"
head -c 300000 /dev/urandom >"$work/held-server/big.bin"
printf 'old big\n' >"$work/held-game/big.bin"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/held-game/Duskrun.cfg"
peer_port=4041 start_peer "$work/held-server" --pack-min-size 100000000
cat >"$work/relay.py" <<'RELAY'
import socket, sys, threading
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
    while passed < 100000 and (data := server.recv(min(65536, 100000 - passed))):
        client.sendall(data)
        passed += len(data)
    held.append((client, server))
RELAY
rm -f "$work/relay.fifo"
mkfifo "$work/relay.fifo"
python3 "$work/relay.py" >"$work/relay.fifo" &
relay_pid=$!
exec 3<"$work/relay.fifo"
IFS= read -r -t 60 -u 3 line && [ "$line" = relaying ] || fail "the relay did not start"
exec 3<&-
held_temporary() { [ -n "$(find "$work/held-game" -name '.updater-*.tmp')" ]; }
(cd "$work/held-game" && exec "$wine" "$updater" -start >"$work/out.txt" 2>"$work/err.txt" </dev/null) &
held_run=$!
wait_until 120 "the run to begin writing big.bin" held_temporary
{ kill -KILL "$held_run" && wait "$held_run"; } 2>/dev/null || true  # no "Killed" line
wait_until 60 "the killed run's temporary file to go" eval '! held_temporary'
[ "$(cat "$work/held-game/big.bin")" = "old big" ] || fail "the killed run damaged the old file"
kill "$relay_pid"
wait "$relay_pid" 2>/dev/null || true
relay_pid=
stop_peer
start_peer "$work/held-server" --pack-min-size 100000000
run "$work/held-game"
expect_output "after a killed run" "Begin checking...
Receive big.bin 300000 bytes.
Done, for 0 seconds.
Update complete.
Checking end."
cmp -s "$work/held-server/big.bin" "$work/held-game/big.bin" || fail "big.bin not updated after the kill"
no_temporary_files "$work/held-game"
stop_peer

# Files the updater must leave alone: a read-only one, and one behind a link that leads out of
# the game folder (as a Wine prefix's drive links do).
mkdir -p "$work/guard-server/link" "$work/guard-game" "$work/outside"
printf 'new\n' >"$work/guard-server/locked.txt"
printf 'new\n' >"$work/guard-server/link/victim.txt"
printf 'old\n' >"$work/guard-game/locked.txt"
chmod 444 "$work/guard-game/locked.txt"
printf 'outside\n' >"$work/outside/victim.txt"
ln -s ../outside "$work/guard-game/link"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/guard-game/Duskrun.cfg"
start_peer "$work/guard-server"
run "$work/guard-game"
expect_output "guarded files" "Begin checking...
Receive link\\victim.txt 4 bytes.
Unable to save file.
Receive locked.txt 4 bytes.
Unable to save file.
Update complete.
Checking end."
[ "$(cat "$work/guard-game/locked.txt")" = "old" ] || fail "the read-only file was replaced"
[ "$(cat "$work/outside/victim.txt")" = "outside" ] || fail "a file outside was written"
no_temporary_files "$work/guard-game"
no_temporary_files "$work/outside"
stop_peer

# Names that Windows would open as a device or a data stream: never opened, "Unable to save file.",
# and the run goes on. COM1 leads to a named pipe here: opening it would let the writer below on.
mkdir -p "$work/device-server/data/com2" "$work/device-game"
device_names=(Aux.dat COM1 CON 'CONIN$' 'conout$.txt' data/com2/file.txt lpt9.log nul.txt
  readme.txt:x)
for name in "${device_names[@]}"; do printf 'dev\n' >"$work/device-server/$name"; done
printf 'ok\n' >"$work/device-server/ok.txt"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/device-game/Duskrun.cfg"
mkfifo "$work/com1.fifo"
# Wine maps its COM ports as the registry says when its server starts.
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$work/com1.fifo" /f >/dev/null 2>&1 </dev/null
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
"$wineserver" -p >/dev/null 2>&1
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
[ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$work/com1.fifo" ] || fail "COM1 is not the pipe"
(exec 3>"$work/com1.fifo" && echo opened >"$work/com1.opened") &
fifo_writer=$!
start_peer "$work/device-server"
run "$work/device-game"
expected="Begin checking..."
for name in "${device_names[@]}"; do
  expected+=$'\n'"Receive ${name//\//\\} 4 bytes."$'\n'"Unable to save file."
  [ "$name" = nul.txt ] && expected+=$'\n'"Receive ok.txt 3 bytes."$'\n'"Done, for 0 seconds."
done
expect_output "device and stream names" "$(printf '%s\nUpdate complete.\nChecking end.' "$expected")"
kill "$fifo_writer" 2>/dev/null || true
wait "$fifo_writer" 2>/dev/null || true
[ ! -e "$work/com1.opened" ] || fail "the device COM1 was opened"
[ "$(cd "$work/device-game" && find . -mindepth 1 | sort | tr '\n' ' ')" = "./Duskrun.cfg ./ok.txt " ] ||
  fail "device or stream names made something: $(cd "$work/device-game" && find . -mindepth 1)"
stop_peer

# Paths past 260 characters: in a game folder of 200 (the working folder itself stays below the
# limit, as Windows keeps it), a file at the top of 285 in all, one in a new folder of 263 and one
# of 400 in new folders three deep are saved, read back for the comparison ("No update needed."
# the second time), and names that climb out of the folder are still refused.
grep -aq '<longPathAware [^>]*>true</longPathAware>' "$updater" ||
  fail "the program's manifest does not declare long paths"
# Wine names this folder Z:\... with backslashes: two characters more than here.
long_game=$work/long-game/
long_game+=$(printf 'g%.0s' $(seq $((200 - 2 - ${#long_game}))))
mkdir -p "$long_game" "$work/long-server/sub" "$work/long-server/data/$(printf 'd%.0s' {1..60})/$(
  printf 'e%.0s' {1..60})"
long_names=(
  "data/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})/$(printf 'f%.0s' {1..68}).pak"
  "$(printf 'f%.0s' {1..80}).pak"
  "sub/$(printf 's%.0s' {1..58})"
)
expected="Begin checking..."
for name in "${long_names[@]}"; do
  [ $((${#long_game} + 2 + 1 + ${#name})) -gt 260 ] || fail "$name is within the limit"
  printf 'long\n' >"$work/long-server/$name"
  expected+=$'\n'"Receive ${name//\//\\} 5 bytes."$'\n'"Done, for 0 seconds."
done
[ $((${#long_game} + 2 + 1 + ${#long_names[0]})) = 400 ] || fail "the deepest name is not 400 in all"
printf '[Game Options]\r\nLanguage=engl\r\n' >"$long_game/Duskrun.cfg"
start_peer "$work/long-server"
run "$long_game"
expect_output "long paths" "$(printf '%s\nUpdate complete.\nChecking end.' "$expected")"
for name in "${long_names[@]}"; do
  [ "$(cat "$long_game/$name")" = long ] || fail "$name was not saved"
done
[ "$(find "$long_game" -type f | wc -l)" = 4 ] || fail "other files were made: $(find "$long_game")"
run "$long_game"
expect_output "long paths again" "Begin checking...
No update needed.
Checking end."
stop_peer
# Linux file names that are listed with "\" as they are: ..\ and a climb from deep down.
mkdir -p "$work/climb-server"
climbs=("..\\escaped-$(printf 'o%.0s' {1..100}).txt"
  "data\\$(printf 'd%.0s' {1..60})\\..\\..\\..\\escaped.txt")
for name in "${climbs[@]}"; do printf 'out\n' >"$work/climb-server/$name"; done
start_peer "$work/climb-server"
run "$long_game"
expect_output "names that climb out" "Begin checking...
Receive ${climbs[0]} 4 bytes.
Unable to save file.
Receive ${climbs[1]} 4 bytes.
Unable to save file.
Update complete.
Checking end."
[ "$(ls "$work/long-game")" = "$(basename "$long_game")" ] ||
  fail "a name climbed out of the game folder: $(ls "$work/long-game")"
stop_peer

# Names as the system's code page reads them: the log shows the file that was written. Wine takes
# its code page from the locale of each process; the locales are made into the build folder once.
locales=$(dirname "$prefix_template")/locales
for locale in ru_RU en_US; do
  [ -e "$locales/$locale.UTF-8/LC_CTYPE" ] && continue
  mkdir -p "$locales"
  localedef -i "$locale" -f UTF-8 "$locales/$locale.UTF-8" ||
    fail "no $locale.UTF-8 locale could be made (scripts/install-deps.sh installs 'locales')"
done
mkdir -p "$work/names-server"
printf 'e\n' >"$work/names-server/caf"$'\xE9'".txt"                         # "café" in 1252
printf 'k\n' >"$work/names-server/"$'\xEA\xE0\xF0\xF2\xE0'".txt"            # "карта" in 1251
printf 'u\n' >"$work/names-server/"$'\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5'".txt"  # UTF-8
start_peer "$work/names-server"
code_page_run() {  # LOCALE SHOWN_CAFE SHOWN_UTF8 SHOWN_KARTA
  local game=$work/names-game-$1
  mkdir -p "$game"
  printf '[Game Options]\r\nLanguage=engl\r\n' >"$game/Duskrun.cfg"
  run "$game" LOCPATH="$locales" LC_ALL="$1"
  expect_output "names under $1" "Begin checking...
Receive $2 2 bytes.
Done, for 0 seconds.
Receive $3 2 bytes.
Done, for 0 seconds.
Receive $4 2 bytes.
Done, for 0 seconds.
Update complete.
Checking end."
  # Each name as the log shows it is the file on disk (Wine keeps names in UTF-8).
  [ "$(cat "$game/$2")$(cat "$game/$3")$(cat "$game/$4")" = "euk" ] ||
    fail "under $1 the files are not where the log says: $(ls "$game")"
  [ "$(find "$game" -type f | wc -l)" = 4 ] || fail "under $1 other files were made: $(ls "$game")"
  run "$game" LOCPATH="$locales" LC_ALL="$1"
  expect_output "names again under $1" "Begin checking...
No update needed.
Checking end."
}
code_page_run en_US.UTF-8 "café.txt" "Ð´Ð°Ð½Ð½Ñ‹Ðµ.txt" "êàðòà.txt"
code_page_run ru_RU.UTF-8 "cafй.txt" "РґР°РЅРЅС‹Рµ.txt" "карта.txt"
stop_peer
echo "10 passed, 0 failed"

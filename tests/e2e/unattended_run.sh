#!/usr/bin/env bash
# The built program, run with -start in a game folder against update-server on 127.0.0.1:4040:
# its standard output, the files it writes, its exit code 0, and that it ends by itself. Runs in a
# private network namespace when the machine allows one, so that port 4040 is surely free.
# Usage: unattended_run.sh UPDATER UPDATE_SERVER
set -euo pipefail
source "$(dirname "$0")/../../scripts/wait_until.sh"
source "$(dirname "$0")/serve_release.sh"
updater=$(realpath "$1")
update_server=$(realpath "$2")

if [ -z "${UPDATER_E2E_IN_NAMESPACE:-}" ] && unshare --net true 2>/dev/null; then
  exec env UPDATER_E2E_IN_NAMESPACE=1 unshare --net bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
if [ -z "${UPDATER_E2E_IN_NAMESPACE:-}" ] && (exec 3<>/dev/tcp/127.0.0.1/4040) 2>/dev/null; then
  echo "port 4040 is taken and no private network namespace can be made: skipped"
  exit 77
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/server/data/maps" "$work/game/data"
printf 'new readme\n' > "$work/server/readme.txt"
head -c 200000 /dev/zero | tr '\0' 'm' > "$work/server/data/maps/town.map"
printf 'same\n' > "$work/server/same.txt"
printf 'same\n' > "$work/game/same.txt"
printf 'old readme\n' > "$work/game/readme.txt"
printf '[Game Options]\nLanguage=engl\nRemoteHost_0=unused.example\n' > "$work/game/Duskrun.cfg"
cp "$work/game/Duskrun.cfg" "$work/server/Duskrun.cfg"

serve_release "$update_server" "$work/server" "$work"

fail() { echo "FAILED: $*"; echo "--- output:"; cat "$work/out.txt" || true; exit 1; }

# Usage: run [MAX_FILE_BLOCKS]; the optional figure is a file-size limit (ulimit -f) for the run.
run() {
  (cd "$work/game" && ulimit -f "${1:-unlimited}" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    timeout 60 "$updater" -start >"$work/out.txt" 2>"$work/err.txt") && status=0 || status=$?
  [ "$status" = 0 ] || fail "exit code $status"
}

run
packed_size=$(python3 -c "import zlib; print(len(zlib.compress(b'm' * 200000, 6)))")
expected="Begin checking...
Receive data\\maps\\town.map $packed_size bytes.
Done, for 0 seconds.
Receive readme.txt 11 bytes.
Done, for 0 seconds.
Update complete.
Checking end."
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "unexpected output"
cmp -s "$work/server/readme.txt" "$work/game/readme.txt" || fail "readme.txt not replaced"
cmp -s "$work/server/data/maps/town.map" "$work/game/data/maps/town.map" || fail "town.map wrong"
[ -z "$(find "$work/game" -name '*.tmp')" ] || fail "temporary file left behind"

run
expected="Begin checking...
No update needed.
Checking end."
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "second run should find nothing to do"

# A file-size limit fails the save of the large file as a full disk would; the run goes on.
rm "$work/game/data/maps/town.map"
run 100
expected="Begin checking...
Receive data\\maps\\town.map $packed_size bytes.
Unable to save file.
Update complete.
Checking end."
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "a file-size limit should fail one save"
[ ! -e "$work/game/data/maps/town.map" ] || fail "a partial town.map was left"
[ -z "$(find "$work/game" -name '.updater-*')" ] || fail "temporary file left behind"

stop_server
run
expected="Begin checking...
Can't connect to update server.
Checking end."
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "a missing server should be reported"
echo "1 passed, 0 failed"

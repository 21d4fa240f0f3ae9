#!/usr/bin/env bash
# A program branded by the brand tool (as `update-server brand` runs it) checks the host it was
# branded with: in a private network namespace update-peer serves a folder on 127.0.0.5:4040
# only; the program, packed at the top of an archive of the players' kind, is branded for
# 127.0.0.5 with a Duskrun.cfg and run with -start, and --version names that host. Then one byte
# of its host is changed in the file: the program refuses to start (exit code 1, the message on
# standard error) and no check begins (nothing on standard output). With WINE64 and a prefix to
# copy, updater.exe in a zip under Wine; otherwise the Linux program in a tarball.
# Usage: branded_run.sh UPDATER UPDATE_PEER BRAND_TOOL [WINE64 WINEPREFIX_TO_COPY]
set -euo pipefail
updater=$(realpath "$1")
peer=$(realpath "$2")
brand=$(realpath "$3")
wine=${4:-}
prefix_template=${5:+$(realpath "$5")}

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
  cat "$work/out.txt" "$work/err.txt" 2>/dev/null || true
  exit 1
}
if [ -n "$wine" ]; then
  source "$(dirname "$0")/../../scripts/wine-private.sh"
fi
run() {  # FOLDER ARGUMENTS...: the program of that folder, there; output in out.txt, err.txt
  local folder=$1
  shift
  if [ -n "$wine" ]; then
    (cd "$folder" && timeout 120 "$wine" updater.exe "$@" >"$work/out.txt" 2>"$work/err.txt" \
      </dev/null)
  else
    (cd "$folder" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
      timeout 120 ./updater "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null)
  fi
}

mkdir -p "$work/release/data" "$work/package" "$work/game"
printf 'branded\n' >"$work/release/data/readme.txt"
"$peer" --folder "$work/release" --bind 127.0.0.5 --port 4040 2>"$work/peer.log" &
peer_pid=$!
wait_until 30 "the peer to listen" grep -qs serving "$work/peer.log"

if [ -n "$wine" ]; then
  cp "$updater" "$work/package/updater.exe"
  # Python's zipfile rather than zip and unzip, which the Windows tests' machine need not have.
  (cd "$work/package" && python3 -m zipfile -c ../in.zip updater.exe)
  in=$work/in.zip out=$work/out.zip
else
  cp "$updater" "$work/package/updater"
  tar -C "$work/package" -czf "$work/in.tar.gz" updater
  in=$work/in.tar.gz out=$work/out.tar.gz
fi
printf '[Game Options]\nLanguage=engl\n' >"$work/Duskrun.cfg"
python3 "$brand" --host 127.0.0.5 --config "$work/Duskrun.cfg" "$in" "$out" ||
  fail "the brand tool failed"
if [ -n "$wine" ]; then
  python3 -m zipfile -e "$out" "$work/game"
else
  tar -C "$work/game" -xzf "$out"
fi
[ -f "$work/game/Duskrun.cfg" ] || fail "the branded package holds no Duskrun.cfg at its top"

run "$work/game" --version || fail "--version ended with $?"
[[ $(tr -d '\r' <"$work/out.txt") =~ ^updater\ [0-9.]+\ \(default\ host:\ 127\.0\.0\.5\)$ ]] ||
  fail "--version does not name the branded host"
run "$work/game" -start || fail "-start ended with $?"
[ "$(tr -d '\r' <"$work/out.txt" | tail -n 2)" = $'Update complete.\nChecking end.' ] ||
  fail "the branded program did not update from 127.0.0.5"
cmp -s "$work/release/data/readme.txt" "$work/game/data/readme.txt" || fail "readme.txt differs"

# One byte of the host changed, as a damaged download or a hand edit would.
program=$work/game/updater
[ -n "$wine" ] && program=$work/game/updater.exe
python3 - "$program" <<'PYTHON'
import os
import sys
data = bytearray(open(sys.argv[1], "rb").read())
assert data.count(b"127.0.0.5") == 1
at = data.find(b"127.0.0.5")
data[at + 8] = ord("6")
# A new file renamed over the old: the one that just ran may still be mapped for a moment.
open(sys.argv[1] + ".new", "wb").write(data)
os.chmod(sys.argv[1] + ".new", 0o755)
os.replace(sys.argv[1] + ".new", sys.argv[1])
PYTHON
status=0
run "$work/game" -start || status=$?
[ "$status" = 1 ] || fail "a damaged field: exit code $status, not 1"
grep -q "built-in settings (its default server) are damaged: its checksum does not match" \
  "$work/err.txt" || fail "a damaged field: no clear message"
[ ! -s "$work/out.txt" ] || fail "a damaged field: the check began"
echo "branded for 127.0.0.5: updated from there; a damaged field refused to start"

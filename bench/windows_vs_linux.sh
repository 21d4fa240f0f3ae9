#!/usr/bin/env bash
# What Wine costs: the Linux program and updater.exe under Wine, each run with -start (no display)
# against the Linux update-peer on 127.0.0.1, timed from start to exit:
#   - an up-to-date check of 10,000 files / 1 GiB (all in the page cache),
#   - a fetch of one 512 MiB file (plain),
#   - a refused connection (the cost of starting and ending the process).
# Prints the median of RUNS runs (default 5) of each. Runs in a private network namespace with a
# wineserver of its own, as the Windows end-to-end test does. Needs about 3.5 GiB in /tmp.
# Usage: bench/windows_vs_linux.sh LINUX_UPDATER UPDATER_EXE UPDATE_PEER WINE64 WINEPREFIX [RUNS]
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
peer=$(realpath "$3")
wine=$4
prefix_template=$(realpath "$5")
runs=${6:-5}

if [ -z "${UPDATER_BENCH_IN_NAMESPACE:-}" ]; then
  exec env UPDATER_BENCH_IN_NAMESPACE=1 unshare --net bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

work=$(mktemp -d)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null
  if declare -F end_private_wine >/dev/null; then end_private_wine; fi
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../scripts/wine-private.sh"

start_peer() {  # FOLDER
  local line
  rm -f "$work/peer.fifo"
  mkfifo "$work/peer.fifo"
  "$peer" --folder "$1" --port 4040 --pack-min-size 100000000000 2>"$work/peer.fifo" &
  peer_pid=$!
  exec 3<"$work/peer.fifo"
  IFS= read -r -t 600 -u 3 line
  cat <&3 >/dev/null &
  exec 3<&-
}
stop_peer() {
  kill "$peer_pid"
  wait "$peer_pid" 2>/dev/null || true
  peer_pid=
}

# Milliseconds of one run of "$@" in folder $1; its output must end with "Checking end.".
time_run() {
  local folder=$1 started ended
  shift
  started=$(date +%s%N)
  (cd "$folder" && "$@" -start >"$work/out.txt" 2>/dev/null </dev/null)
  ended=$(date +%s%N)
  [ "$(tail -n 1 "$work/out.txt")" = "Checking end." ] || { echo "run failed" >&2; exit 1; }
  echo $(((ended - started) / 1000000))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Times both programs RUNS times, alternating; PREPARE runs before each run.
compare() {  # WHAT FOLDER PREPARE
  local what=$1 folder=$2 prepare=$3 linux_times="" windows_times=""
  for _ in $(seq "$runs"); do
    $prepare
    linux_times+="$(time_run "$folder" "$linux")"$'\n'
    $prepare
    windows_times+="$(time_run "$folder" "$wine" "$windows")"$'\n'
  done
  printf '%-44s %8s ms %8s ms\n' "$what" "$(printf '%s' "$linux_times" | median)" \
    "$(printf '%s' "$windows_times" | median)"
}

nothing() { :; }
printf '%-44s %11s %11s\n' "median of $runs runs" "Linux" "Wine"

# Starting and ending: nobody listens.
mkdir -p "$work/empty"
printf '[Game Options]\nLanguage=engl\n' >"$work/empty/Duskrun.cfg"
compare "refused connection (process start and end)" "$work/empty" nothing

# 10,000 files of 104,858 bytes (1 GiB), the same on both sides.
python3 - "$work/server" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
for i in range(10000):
    folder = os.path.join(root, "data", str(i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%d" % i), "wb") as out:
        out.write(random.randbytes(104858))
PY
cp -r "$work/server" "$work/game"
cp "$work/empty/Duskrun.cfg" "$work/game/"
cp "$work/empty/Duskrun.cfg" "$work/server/"
start_peer "$work/server"
time_run "$work/game" "$linux" >/dev/null  # the files into the page cache
compare "up-to-date check, 10,000 files / 1 GiB" "$work/game" nothing
stop_peer
rm -rf "$work/server" "$work/game"

# One file of 512 MiB, fetched into an empty game folder each time.
mkdir -p "$work/big-server" "$work/big-game"
head -c $((512 << 20)) /dev/urandom >"$work/big-server/big.bin"
cp "$work/empty/Duskrun.cfg" "$work/big-game/"
start_peer "$work/big-server"
remove_big() { rm -f "$work/big-game/big.bin"; }
compare "fetch of one 512 MiB file" "$work/big-game" remove_big
stop_peer

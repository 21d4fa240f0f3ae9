#!/usr/bin/env bash
# Builds updater.exe and its tests and runs them under Wine: the core tests, the window on a
# virtual display (Xvfb), and updater.exe -start against the Linux build's update-peer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

# The Linux peer that the end-to-end run talks to.
cmake -S "$root" -B build -G Ninja >/dev/null
cmake --build build --target update-peer
bash scripts/build-windows.sh -DUPDATER_LINUX_PEER="$root/build/peer/update-peer"

wine_folder=/usr/lib/wine
export WINEPREFIX="$root/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY

# A display of our own for the window tests. Xvfb writes its display number once it accepts
# connections: read through a pipe, that line is the event waited for.
display_pipe=$(mktemp -u)
mkfifo "$display_pipe"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_pipe" 2>/dev/null &
xvfb=$!
cleanup() {
  "$wine_folder/wineserver" -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -f "$display_pipe"
}
trap cleanup EXIT
exec 4<"$display_pipe"
IFS= read -r -t 60 -u 4 number || { echo "Xvfb did not start" >&2; exit 1; }
exec 4<&-
export DISPLAY=":$number"

# Wine's background processes start with its first program and live on; started here with their
# output sent nowhere, they cannot hold CTest's output pipe open (CTest would wait for them).
mkdir -p "$WINEPREFIX"  # the first program fills a new prefix in
"$wine_folder/wineserver" -p >/dev/null 2>&1
"$wine_folder/wine64" cmd /c exit >/dev/null 2>&1 </dev/null || true

cd build-win
ctest --output-on-failure -j 2

#!/usr/bin/env bash
# Builds updater.exe and its tests and runs them under Wine: the core tests, the window on a
# virtual display (Xvfb), and updater.exe -start against the Linux build's update-peer. Extra
# arguments go to CMake for the Windows build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh windows

# The Linux peer that the end-to-end run talks to.
cmake -S "$root" -B build -G Ninja >/dev/null
cmake --build build --target update-peer
bash scripts/build-windows.sh -DUPDATER_LINUX_PEER="$root/build/peer/update-peer" "$@"

export WINEPREFIX="$root/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source scripts/wine-session.sh

cd build-win
ctest --output-on-failure -j 2

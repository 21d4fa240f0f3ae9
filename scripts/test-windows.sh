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
# No window manager runs on the virtual display: a window that Wine leaves to one waits in vain for
# it each time it is shown or hidden (a second or two for each window test). Wine places and
# activates its windows itself instead.
"$wine_folder/wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  >/dev/null 2>&1 </dev/null

cd build-win
ctest --output-on-failure -j 2

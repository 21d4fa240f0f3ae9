#!/usr/bin/env bash
# The Win32 window's cost per log line under Wine on a virtual display (Xvfb), against the same
# work with no window, in one run. Arguments go to the benchmark: `log [LINES]` (the default, 20,000
# lines) or `check [FILES]` (a whole check of FILES files of 4 KiB). See bench/win32_window_bench.cpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build-windows.sh >/dev/null
cmake --build build-win --target win32_window_bench >/dev/null

export WINEPREFIX="$root/build-win/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source scripts/wine-session.sh
"$wine_folder/wine64" build-win/bench/win32_window_bench.exe "$@"

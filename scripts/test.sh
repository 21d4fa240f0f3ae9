#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a release build, once more built
# with AddressSanitizer and UndefinedBehaviorSanitizer, once with ThreadSanitizer (both windows hand
# work between threads); then the fuzz targets run for a while, and the Windows build is tested
# under Wine. Every build here treats a compiler warning as an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/build.sh build -DUPDATER_WERROR=ON
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=address,undefined \
  -DUPDATER_BUILD_BENCH=OFF -DUPDATER_WERROR=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs")

bash scripts/tsan.sh -DUPDATER_WERROR=ON

# The fuzz targets, each for a bounded time from its seed corpus.
bash scripts/fuzz.sh 45

# updater.exe and its tests under Wine.
bash scripts/test-windows.sh -DUPDATER_WERROR=ON

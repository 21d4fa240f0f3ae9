#!/usr/bin/env bash
# Builds updater.exe: installs what is missing, cross-builds with MinGW-w64 into build-win, and
# copies the program to dist/updater.exe. Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh windows
bash scripts/build.sh build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "$@"
mkdir -p dist
cp build-win/app/win32/updater.exe dist/updater.exe
echo "dist/updater.exe"

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. Does nothing when they are
# all present, so it is cheap to run before every build.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkgconf
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
  clang-14 libclang-rt-14-dev
  zlib1g-dev
  qt6-base-dev libgl-dev fonts-wine
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 pigz iproute2 clang-format
  # The Windows program: cross compiler, static zlib, and Wine (with a display) to test it.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 xvfb
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "install-deps: building and testing the updater needs these Debian packages, which are" \
    "missing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
fi

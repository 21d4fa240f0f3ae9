#!/usr/bin/env bash
# Installs the Debian packages that a job needs, and only those that are missing, so it is cheap to
# run before every build. Usage: scripts/install-deps.sh [program] [tests] [windows] [package]
#   program  build the Linux program and run it (the demo, the screenshots)
#   tests    also the sanitizer and fuzzing compilers, the formatter, a virtual display, and the
#            tools the end-to-end tests use
#   windows  cross-build updater.exe and run it and its tests under Wine
#   package  build the Debian packages and the players' archives (scripts/package.sh)
# With no argument: all of them.
set -euo pipefail

program=(
  g++ cmake ninja-build pkgconf zlib1g-dev python3
  qt6-base-dev libgl-dev fonts-wine
  # update-server: standalone Asio and OpenSSL's SHA-256 for the store's content keys.
  libasio-dev libssl-dev
  # Configuring the build finds these even when only the program is built.
  libgtest-dev libgmock-dev libbenchmark-dev
)
tests=(
  "${program[@]}"
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
  clang-14 libclang-rt-14-dev
  clang-format pigz iproute2 xvfb
  # update-server's test of two replicas behind HAProxy, of its systemd units, and of sync;
  # promtool (in prometheus) checks and unit-tests the shipped alert rules; and what the server's
  # package recommends (rsync, openssh-client): the README's recipes install the package with apt,
  # without a network, so it must find them here (test-recipes.sh); curl for the README's upgrade,
  # which reads the metrics.
  haproxy systemd rsync prometheus openssh-client curl
  # The recipes test checks each signed index's signature with the openssl command; the packages'
  # test signs a branded updater.exe with a throw-away certificate and verifies it.
  osslsigncode openssl
)
windows=(
  "${program[@]}"
  # Cross compiler, static zlib, and Wine (with a display) to test it; the locale sources from
  # which the tests make the locales that give Wine its code pages 1251 and 1252.
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 xvfb locales
)
package=(
  "${program[@]}" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  # CPack's dependencies (dpkg-shlibdeps), the packages' checker, the portable folder's RPATH, the
  # zip, and the account the server's package makes when it is installed.
  dpkg-dev lintian patchelf zip adduser
)

jobs=("$@")
((${#jobs[@]})) || jobs=(program tests windows package)
packages=()
for job in "${jobs[@]}"; do
  case $job in
    program) packages+=("${program[@]}") ;;
    tests) packages+=("${tests[@]}") ;;
    windows) packages+=("${windows[@]}") ;;
    package) packages+=("${package[@]}") ;;
    *)
      echo "install-deps: unknown job '$job' (program, tests, windows or package)" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "install-deps: these Debian packages are missing and are installed now: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
fi

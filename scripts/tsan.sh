#!/usr/bin/env bash
# Builds the project with ThreadSanitizer and runs every test (Qt's own uninstrumented internals
# are suppressed; the project's code is not). Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh tests
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=thread \
  -DUPDATER_BUILD_BENCH=OFF "$@"
cd build-tsan
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=0" ctest --output-on-failure -j "$(nproc)"

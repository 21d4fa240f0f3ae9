#!/usr/bin/env bash
# Draws the window in English and in Russian into docs/, for the README.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build >/dev/null
build/tools/window-screenshot engl docs/window-english.png
build/tools/window-screenshot russ docs/window-russian.png
echo "docs/window-english.png docs/window-russian.png"

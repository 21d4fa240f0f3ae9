#!/usr/bin/env bash
# Draws the window in English and in Russian into docs/, for the README: idle after a check, and
# with a download under way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh program
bash scripts/build.sh build >/dev/null
build/tools/window-screenshot engl docs/window-english.png
build/tools/window-screenshot russ docs/window-russian.png
build/tools/progress-screenshot engl docs/progress-english.png
build/tools/progress-screenshot russ docs/progress-russian.png
echo "docs/window-english.png docs/window-russian.png docs/progress-english.png docs/progress-russian.png"

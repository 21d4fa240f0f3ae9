#!/usr/bin/env bash
# Draws the window in English and in Russian into docs/, for the README: idle after a check, and
# with a download under way; and idle after a check at 200 % (Qt's scale factor 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh program
bash scripts/build.sh build >/dev/null
build/tools/window-screenshot engl docs/window-english.png
build/tools/window-screenshot russ docs/window-russian.png
build/tools/progress-screenshot engl docs/progress-english.png
build/tools/progress-screenshot russ docs/progress-russian.png
QT_SCALE_FACTOR=2 build/tools/window-screenshot engl docs/window-english-2x.png
QT_SCALE_FACTOR=2 build/tools/window-screenshot russ docs/window-russian-2x.png
echo "docs/window-english.png docs/window-russian.png docs/progress-english.png docs/progress-russian.png"
echo "docs/window-english-2x.png docs/window-russian-2x.png"

#!/usr/bin/env bash
# The letter-case table against Wine's: the oracle prints Wine's case table, the project's table
# is compared unit by unit.
# Usage: run_differential.sh LETTER_CASE_DIFFERENTIAL ORACLE_EXE WORK_DIR
set -euo pipefail
differential=$(realpath "$1")
oracle=$(realpath "$2")
work=$3

wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || [ ! -x /usr/lib/wine/wineserver ] || wineserver=/usr/lib/wine/wineserver
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
  echo "wine64 is not installed (scripts/install-deps.sh installs it): skipped"
  exit 77
fi

mkdir -p "$work/prefix"
work=$(realpath "$work")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent server and a first run that sets the prefix up, all output away: Wine's background
# processes would otherwise keep the test's output pipe open after it ends.
"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
stop_wine() { "$wineserver" -k >/dev/null 2>&1 </dev/null || true; }
trap stop_wine EXIT

"$wine" "$oracle" >"$work/answers.txt" 2>"$work/oracle.log" </dev/null
"$differential" "$work/answers.txt"

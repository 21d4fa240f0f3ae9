#!/usr/bin/env bash
# The profile reader against the Windows profile call: the generated cases are read once through
# GetPrivateProfileStringA under Wine, in one run for all of them (Wine starts slowly), and once
# through the project's reader; every read must give the same bytes. The code page is compared
# too. Wine runs with a Russian locale, so that its system code page is Windows-1251, the one the
# game's clients use.
# Usage: run_differential.sh PROFILE_DIFFERENTIAL ORACLE_EXE WORK_DIR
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

rm -rf "$work/cases"
mkdir -p "$work/cases" "$work/prefix"
work=$(realpath "$work")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=ru_RU.UTF-8
# A persistent server and a first run that sets the prefix up, all output away: Wine's background
# processes would otherwise keep the test's output pipe open after it ends.
"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
stop_wine() { "$wineserver" -k >/dev/null 2>&1 </dev/null || true; }
trap stop_wine EXIT

"$differential" write "$work/cases"
"$wine" "$oracle" "Z:${work//\//\\}\\cases\\reads.txt" >"$work/answers.txt" 2>"$work/oracle.log" </dev/null
"$wine" "$oracle" --code-page >"$work/code_page.txt" 2>>"$work/oracle.log" </dev/null

status=0
"$differential" code-page "$work/code_page.txt" || status=1
"$differential" compare "$work/answers.txt" || status=1
exit $status

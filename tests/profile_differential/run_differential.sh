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

rm -rf "$work/cases"
mkdir -p "$work/cases"
# Wine's system code page follows the locale: Windows-1251 under a Russian one.
export LC_ALL=ru_RU.UTF-8
source "$(dirname "$0")/../support/windowless_wine.sh"

"$differential" write "$work/cases"
"$wine" "$oracle" "Z:${work//\//\\}\\cases\\reads.txt" >"$work/answers.txt" 2>"$work/oracle.log" </dev/null
"$wine" "$oracle" --code-page >"$work/code_page.txt" 2>>"$work/oracle.log" </dev/null

status=0
"$differential" code-page "$work/code_page.txt" || status=1
"$differential" compare "$work/answers.txt" || status=1
exit $status

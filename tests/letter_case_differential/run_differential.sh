#!/usr/bin/env bash
# The letter-case table against Wine's: the oracle prints Wine's case table, the project's table
# is compared unit by unit.
# Usage: run_differential.sh LETTER_CASE_DIFFERENTIAL ORACLE_EXE WORK_DIR
set -euo pipefail
differential=$(realpath "$1")
oracle=$(realpath "$2")
work=$3

source "$(dirname "$0")/../support/windowless_wine.sh"

"$wine" "$oracle" >"$work/answers.txt" 2>"$work/oracle.log" </dev/null
"$differential" "$work/answers.txt"

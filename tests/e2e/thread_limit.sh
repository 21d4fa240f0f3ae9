#!/usr/bin/env bash
# The built program near the process limit on threads (RLIMIT_NPROC, which does not bind root: the
# runs are made as "nobody"): every start ends with exit code 0, a whole check on standard output,
# and a line on standard error wherever the limit changed the run.
# Usage: thread_limit.sh UPDATER
set -uo pipefail
updater=$1
if [[ $(id -u) -ne 0 ]] || ! command -v setpriv >/dev/null || ! command -v prlimit >/dev/null; then
  echo "skipped: needs root, setpriv and prlimit to run as another user under a limit"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
game=$work/game
mkdir "$game" && chmod 777 "$game"
# The program must be reachable by nobody.
cp "$updater" "$work/updater" && chmod 755 "$work/updater"

failed=0
# Around the limit at which the window opens, each more than once: a thread that fails to start
# only now and then (Qt's painting pool) shows as a run that does not end.
for limit in 1 2 3 4 5 5 6 6 6 7 7 8 8 8; do
  (cd "$game" && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc="$limit" \
    "$work/updater" -start >"$work/out" 2>"$work/err")
  status=$?
  last=$(tail -n 1 "$work/out")
  why=$(grep -c '^Updater: ' "$work/err")
  echo "nproc $limit: exit $status, last line '$last', $why line(s) on stderr"
  if [[ $status -ne 0 ]]; then
    echo "FAIL: exit code $status (124: the run did not end)"; failed=1
  fi
  if [[ $last != "Проверка закончена." ]]; then
    echo "FAIL: the check did not end on standard output"; cat "$work/err"; failed=1
  fi
  if ((limit <= 3)) && ((why == 0)); then
    echo "FAIL: the limit changed the run but standard error does not say why"; failed=1
  fi
done
exit $failed

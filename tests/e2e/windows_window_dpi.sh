#!/usr/bin/env bash
# The Win32 window's layout under Wine on a screen of another setting: the window tests that lay
# it out (at the screen's setting, and again on a change of setting) run in a copy of the prepared
# prefix whose screen setting (HKCU\Control Panel\Desktop, LogPixels) is DPI, with a wineserver
# of their own, on the display of the calling tests (Xvfb).
# Usage: windows_window_dpi.sh WINDOW_TESTS_EXE WINE64 WINEPREFIX_TO_COPY DPI
set -euo pipefail
tests=$(realpath "$1")
wine=$2
prefix_template=$(realpath "$3")
dpi=$4
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: skipped"
  exit 77
fi

work=$(mktemp -d)
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver="$(dirname "$wine")/wineserver"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$prefix_template" "$WINEPREFIX"
# Wine's background processes start with the first program; started here, with their output
# nowhere, they cannot hold CTest's output open.
"$wineserver" -p >/dev/null 2>&1
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
  >/dev/null 2>&1 </dev/null
# The tests check that the window is at this setting, so that a setting Wine did not take fails
# rather than passing at 96 dpi.
UPDATER_EXPECTED_DPI=$dpi WINEDLLOVERRIDES="$WINEDLLOVERRIDES" "$wine" "$tests" \
  --gtest_filter='MainWindowTest.LayoutIsTheDesignScaled*:MainWindowTest.ADpiChange*:MainWindowTest.PortButtons*:MainWindowTest.LongLogLines*:LogViewTest.PaintingShows*' \
  2>&1 </dev/null | tee "$work/output"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
# All five ran, none skipped.
if grep -q "SKIPPED" "$work/output" || ! grep -q "PASSED  \] 5 tests" "$work/output"; then
  echo "not every test ran at $dpi dpi" >&2
  exit 1
fi

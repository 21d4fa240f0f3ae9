# Sourced by the differential tests that run a small Windows oracle under Wine without a display.
# Needs $work (a scratch folder); makes a prefix in it, starts a persistent wineserver for it and
# stops that server when the sourcing script exits. Sets $wine. Without Wine the test is skipped
# (exit 77, as CTest is told).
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

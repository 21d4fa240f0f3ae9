# Sourced by the scripts that run updater.exe under Wine: a virtual display of its own (Xvfb) and a
# persistent wineserver for the prefix in $WINEPREFIX, both ended when the sourcing script exits.
# Sets wine_folder (Debian keeps wine64 outside PATH) and exports DISPLAY.
wine_folder=/usr/lib/wine
unset WAYLAND_DISPLAY

# Xvfb writes its display number once it accepts connections: read through a pipe, that line is
# the event waited for.
wine_display_pipe=$(mktemp -u)
mkfifo "$wine_display_pipe"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$wine_display_pipe" 2>/dev/null &
wine_xvfb=$!
end_wine_session() {
  "$wine_folder/wineserver" -k 2>/dev/null || true
  kill "$wine_xvfb" 2>/dev/null || true
  rm -f "$wine_display_pipe"
}
trap end_wine_session EXIT
exec 4<"$wine_display_pipe"
IFS= read -r -t 60 -u 4 wine_display_number || { echo "Xvfb did not start" >&2; exit 1; }
exec 4<&-
export DISPLAY=":$wine_display_number"

# Wine's background processes start with its first program and live on; started here with their
# output sent nowhere, they cannot hold CTest's output pipe open (CTest would wait for them).
mkdir -p "$WINEPREFIX"  # the first program fills a new prefix in
"$wine_folder/wineserver" -p >/dev/null 2>&1
"$wine_folder/wine64" cmd /c exit >/dev/null 2>&1 </dev/null || true

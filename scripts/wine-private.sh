# Sourced by the scripts that run updater.exe without a display in a private network namespace:
# Wine makes sockets in its wineserver, so each such script needs a wineserver of its own, on a
# copy of a prepared prefix. Needs $wine (the wine64 program), $prefix_template and $work (a
# scratch folder); sets $wineserver. end_private_wine stops that wineserver.
export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
wineserver="$(dirname "$wine")/wineserver"
end_private_wine() { "$wineserver" -k 2>/dev/null || true; }
cp -a "$prefix_template" "$WINEPREFIX"
# Wine's background processes start with the first program; started here, with their output
# nowhere, they cannot hold the sourcing script's output open.
"$wineserver" -p >/dev/null 2>&1
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true

#!/usr/bin/env bash
# Draws the Win32 window in English and in Russian into docs/, for the README: updater.exe's window
# under Wine on a virtual display (Xvfb), after a check against a small in-process server, and
# during a download with its progress in the Check button; and after a check at 200 % (Wine's
# screen setting, LogPixels, at 192 dpi).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build-windows.sh >/dev/null

# A prefix of its own: with no window manager on the virtual display, Wine is told to draw the
# title bars itself (with the Marlett font of its buttons in place).
export WINEPREFIX="$root/build-win/wine-prefix-screenshots" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
source scripts/wine-session.sh
for setting in Managed Decorated; do
  "$wine_folder/wine64" reg add 'HKCU\Software\Wine\X11 Driver' /v "$setting" /d N /f \
    >/dev/null 2>&1 </dev/null
done
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
"$wine_folder/wineserver" -k 2>/dev/null || true  # the settings and the font take effect on restart
"$wine_folder/wineserver" -p >/dev/null 2>&1

# The screen's setting, read by each program as it starts.
screen_dpi() {
  "$wine_folder/wine64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1 </dev/null
}
screen_dpi 96
tool=build-win/tools/win32/window-screenshot.exe
"$wine_folder/wine64" "$tool" engl docs/window-win32-english.png >/dev/null 2>&1 </dev/null
"$wine_folder/wine64" "$tool" russ docs/window-win32-russian.png >/dev/null 2>&1 </dev/null
tool=build-win/tools/win32/progress-screenshot.exe
"$wine_folder/wine64" "$tool" engl docs/progress-win32-english.png >/dev/null 2>&1 </dev/null
"$wine_folder/wine64" "$tool" russ docs/progress-win32-russian.png >/dev/null 2>&1 </dev/null
screen_dpi 192
tool=build-win/tools/win32/window-screenshot.exe
"$wine_folder/wine64" "$tool" engl docs/window-win32-english-2x.png >/dev/null 2>&1 </dev/null
"$wine_folder/wine64" "$tool" russ docs/window-win32-russian-2x.png >/dev/null 2>&1 </dev/null
screen_dpi 96
echo "docs/window-win32-english.png docs/window-win32-russian.png"
echo "docs/progress-win32-english.png docs/progress-win32-russian.png"
echo "docs/window-win32-english-2x.png docs/window-win32-russian-2x.png"

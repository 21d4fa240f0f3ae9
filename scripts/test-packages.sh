#!/usr/bin/env bash
# Installs and uses what scripts/package.sh put into dist/, as a studio and its players would:
# installs update-server's .deb with dpkg, checks its version, its units (systemd-analyze verify,
# enabled for nothing) and its store's owners; publishes a small folder with the installed program
# and serves it on 127.0.0.1:4040 in a private network namespace; fetches it there with the Linux
# tarball's updater (-start, no display) while the system's Qt is hidden in a private mount
# namespace, and with the zip's updater.exe under Wine, each unpacked into a game's folder and
# started there; checks that the version record, the manifest and --version carry one version;
# brands both archives with the installed `update-server brand` for 127.0.0.7 (names, a
# Duskrun.cfg, a signature by a throw-away certificate: osslsigncode verify) and fetches with both
# branded programs from a server there; runs the README's recipes for a studio as
# written (scripts/test-recipes.sh); then purges the package and checks that nothing of it is left
# but the store. Changes the machine (a package, an account, the store):
# for CI and test machines, as root.
# Usage: test-packages.sh WINEPREFIX_TO_COPY (a prepared prefix, as test-windows.sh leaves one)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wait_until.sh
prefix_template=$(realpath "$1")
version=$(sed -n 's/^project(updater VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
deb=dist/update-server_${version}_amd64.deb
tarball=dist/updater-$version-linux-x64.tar.gz
zip=dist/updater-$version-windows-x64.zip
state=/var/lib/update-server

fail() {
  echo "test-packages: FAILED: $*" >&2
  exit 1
}

if [ -z "${UPDATER_PACKAGES_IN_NAMESPACE:-}" ]; then
  (cd dist && sha256sum --quiet -c SHA256SUMS) || fail "dist/SHA256SUMS does not match"
  dpkg -i "$deb" >/dev/null
  [ "$(update-server --version)" = "update-server $version" ] ||
    fail "update-server --version says '$(update-server --version)'"
  units=$(dpkg -L update-server | grep '\.service$')
  report=$(systemd-analyze verify $units 2>&1) || true
  [ -z "$report" ] || fail "systemd-analyze verify: $report"
  [ -z "$(find /etc/systemd/system -name 'update-server*')" ] || fail "a unit was enabled"
  # The alert rules example, as the README has studios copy it beside prometheus.yml.
  rules=/usr/share/doc/update-server/examples/prometheus/update-server.rules.yml
  [ -f "$rules" ] || fail "$rules is not installed"
  if command -v promtool >/dev/null; then
    report=$(promtool check rules "$rules" 2>&1) || fail "promtool check rules: $report"
  fi
  dashboard=/usr/share/doc/update-server/examples/grafana/update-server.dashboard.json
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$dashboard" ||
    fail "$dashboard is not installed, or is no JSON"
  for dir in "$state" "$state/store" "$state/incoming"; do
    [ "$(stat -c %U:%G:%a "$dir")" = update-server:update-server:755 ] ||
      fail "$dir is $(stat -c %U:%G:%a "$dir")"
  done

  # The serving and the fetching, where port 4040 is surely free and the system's Qt is hidden.
  UPDATER_PACKAGES_IN_NAMESPACE=1 unshare --net --mount --propagation private \
    bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"

  # The README's commands, on this package, in namespaces of their own.
  bash scripts/test-recipes.sh

  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
  dpkg --purge update-server >/dev/null
  status=$(dpkg-query -W -f='${Status}' update-server 2>/dev/null || true)
  case $status in "" | *not-installed) ;; *) fail "update-server is '$status' after the purge" ;; esac
  for file in $files; do
    [ ! -e "$file" ] || fail "$file is left after the purge"
  done
  [ "$(ls -A "$state")" = store ] || fail "$state holds $(ls -A "$state") after the purge"
  [ -n "$(ls -A "$state/store")" ] || fail "the purge emptied the store"
  echo "test-packages: installed, served, fetched (Linux tarball without the system's Qt," \
    "Windows zip under Wine; both branded for 127.0.0.7, the zip signed), ran the README's" \
    "recipes on and purged $(basename "$deb");" \
    "the store is kept"
  exit 0
fi

# In the namespaces: a release published by the store's owner, served as another user.
umask 022
work=$(mktemp -d)
chmod 755 "$work"
server_pid=
studio_server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$studio_server_pid" ] && kill "$studio_server_pid" 2>/dev/null
  if declare -F end_private_wine >/dev/null; then end_private_wine; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/release/data/maps"
printf 'the readme of %s\n' "$version" >"$work/release/readme.txt"
head -c 300000 /dev/zero | tr '\0' 'm' >"$work/release/data/maps/town.map"
runuser -u update-server -- update-server publish --store "$state/store" "$work/release" \
  >/dev/null || fail "publish as update-server"
runuser -u nobody -- update-server serve --store "$state/store" --listen 127.0.0.1:4040 \
  2>"$work/server.log" &
server_pid=$!
wait_until 30 "the installed server to serve" grep -qs 'serving release' "$work/server.log"

check_fetched() {  # NAME GAME_FOLDER
  local name=$1 game=$2
  [ "$(head -n 1 "$game/out.txt")" = "Begin checking..." ] &&
    [ "$(tail -n 2 "$game/out.txt")" = $'Update complete.\nChecking end.' ] ||
    fail "$name: unexpected output: $(cat "$game/out.txt" "$game/err.txt")"
  cmp -s "$work/release/readme.txt" "$game/readme.txt" || fail "$name: readme.txt differs"
  cmp -s "$work/release/data/maps/town.map" "$game/data/maps/town.map" ||
    fail "$name: town.map differs"
}
new_game() {  # FOLDER
  mkdir -p "$1"
  printf '[Game Options]\nLanguage=engl\nRemoteHost_0=localhost\n' >"$1/Duskrun.cfg"
}

# One version: the version record, the manifest's assemblyIdentity and --version.
record=$(update-server brand --show "$zip")
for line in "FileVersion: $version" "ProductVersion: $version" "manifest version: $version.0" \
  "OriginalFilename: updater.exe" "ProductName: Updater" "signed: no"; do
  grep -qxF "$line" <<<"$record" || fail "the zip's updater.exe lacks '$line': $record"
done

# A studio's packages, branded with the installed update-server for 127.0.0.7 (and served there),
# with its names, its Duskrun.cfg and a signature by a throw-away certificate made here; before
# the system's copies of the tarball's libraries are hidden below, which update-server links too
# (libcrypto). The branded programs run beside the released ones, below.
runuser -u nobody -- update-server serve --store "$state/store" --listen 127.0.0.7:4040 \
  2>"$work/studio-server.log" &
studio_server_pid=$!
wait_until 30 "the studio's server to serve" grep -qs 'serving release' "$work/studio-server.log"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Duskrun Test Studio" \
  -keyout "$work/signing.key" -out "$work/signing.crt" 2>/dev/null
printf '[Game Options]\r\nLanguage=engl\r\n' >"$work/studio.cfg"
update-server brand --host 127.0.0.7 --company "Duskrun Test Studio" --product "Duskrun" \
  --config "$work/studio.cfg" --sign-cert "$work/signing.crt" --sign-key "$work/signing.key" \
  "$zip" "$work/studio.zip" || fail "update-server brand of the zip"
update-server brand --host 127.0.0.7 --config "$work/studio.cfg" "$tarball" \
  "$work/studio.tar.gz" || fail "update-server brand of the tarball"
record=$(update-server brand --show "$work/studio.zip")
for line in "host: 127.0.0.7" "CompanyName: Duskrun Test Studio" "ProductName: Duskrun" \
  "FileDescription: Duskrun updater" "FileVersion: $version" "manifest version: $version.0" \
  "signed: yes"; do
  grep -qxF "$line" <<<"$record" || fail "the branded zip lacks '$line': $record"
done
studio_windows=$work/studio-windows studio_linux=$work/studio-linux
mkdir -p "$studio_windows" "$studio_linux"
(cd "$studio_windows" && unzip -q "$work/studio.zip")
tar -C "$studio_linux" -xzf "$work/studio.tar.gz"
for game in "$studio_windows" "$studio_linux"; do
  cmp -s "$work/studio.cfg" "$game/Duskrun.cfg" ||
    fail "no studio's Duskrun.cfg at the top in $game"
  (cd "$game" && sha256sum --quiet -c updater-files/SHA256SUMS) ||
    fail "updater-files/SHA256SUMS of the branded package in $game does not match"
done
verified=$(osslsigncode verify -CAfile "$work/signing.crt" -in "$studio_windows/updater.exe" \
  2>&1) ||
  fail "osslsigncode verify: $verified"
grep -q '^Signature verification: ok' <<<"$verified" || fail "osslsigncode verify: $verified"

# The Linux tarball, unpacked into a game's folder far from Qt, with every library it carries
# (Qt's among them) and the system's Qt plugins made unreadable: a library not taken from the
# folder fails.
linux_game=$work/game-linux
new_game "$linux_game"
tar -C "$linux_game" -xzf "$tarball"
[ -x "$linux_game/updater" ] && [ -f "$linux_game/qt.conf" ] &&
  [ -d "$linux_game/updater-files/lib" ] ||
  fail "the tarball's top is not updater, qt.conf and updater-files/: $(ls "$linux_game")"
(cd "$linux_game" && sha256sum --quiet -c updater-files/SHA256SUMS) ||
  fail "the tarball's updater-files/SHA256SUMS does not match"
mkdir -p "$work/empty"
system_libs=/usr/lib/x86_64-linux-gnu
for lib in "$linux_game"/updater-files/lib/* "$system_libs"/libQt6*; do
  system_copy=$system_libs/$(basename "$lib")
  if [ -e "$system_copy" ]; then mount --bind /dev/null "$(realpath "$system_copy")"; fi
done
mount --bind "$work/empty" "$system_libs/qt6/plugins"
outside=$(env -u LD_LIBRARY_PATH ldd "$linux_game/updater" |
  awk '$3 ~ /libQt6/ && index($3, "'"$linux_game"'/updater-files/lib/") != 1')
[ -z "$outside" ] || fail "the tarball's updater takes Qt from outside its folder: $outside"
released_version="updater $version (default host: localhost)"
[ "$(env -u LD_LIBRARY_PATH "$linux_game/updater" --version)" = "$released_version" ] ||
  fail "the tarball's updater --version"
run_linux() {  # GAME_FOLDER: its updater -start there, without a display or the system's Qt
  (cd "$1" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
    -u QT_PLUGIN_PATH timeout 60 ./updater -start >out.txt 2>err.txt) ||
    fail "the tarball's updater ended with $?: $(cat "$1/err.txt")"
}
run_linux "$linux_game"
check_fetched "the Linux tarball" "$linux_game"

# The Windows zip under Wine, with a wineserver of its own in this network namespace, unpacked
# into a game's folder and started there, as Explorer starts it.
windows_game=$work/game-windows
new_game "$windows_game"
(cd "$windows_game" && unzip -q "$root/$zip")
[ -f "$windows_game/updater.exe" ] && [ -f "$windows_game/updater-files/README.txt" ] ||
  fail "the zip's top is not updater.exe and updater-files/: $(ls "$windows_game")"
(cd "$windows_game" && sha256sum --quiet -c updater-files/SHA256SUMS) ||
  fail "the zip's updater-files/SHA256SUMS does not match"
wine=/usr/lib/wine/wine64
source scripts/wine-private.sh
[ "$("$wine" "$windows_game/updater.exe" --version | tr -d '\r')" = "$released_version" ] ||
  fail "updater.exe --version"
run_windows() {  # GAME_FOLDER
  (cd "$1" && timeout 120 "$wine" updater.exe -start >out.txt 2>err.txt) ||
    fail "updater.exe ended with $?: $(cat "$1/err.txt")"
}
run_windows "$windows_game"
check_fetched "the Windows zip" "$windows_game"

# The studio's branded programs, each from the game's folder it was unpacked into.
branded_version="updater $version (default host: 127.0.0.7)"
[ "$("$wine" "$studio_windows/updater.exe" --version | tr -d '\r')" = "$branded_version" ] ||
  fail "the branded updater.exe --version"
[ "$(env -u LD_LIBRARY_PATH "$studio_linux/updater" --version)" = "$branded_version" ] ||
  fail "the branded updater --version"
run_windows "$studio_windows"
check_fetched "the branded, signed zip (127.0.0.7)" "$studio_windows"
run_linux "$studio_linux"
check_fetched "the branded tarball (127.0.0.7)" "$studio_linux"

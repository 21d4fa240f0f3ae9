#!/usr/bin/env bash
# Builds what a studio installs and what it hands its players, into dist/:
#   update-server_VERSION_amd64.deb, updater_VERSION_amd64.deb  (CPack; lintian must find no error)
#   updater-VERSION-linux-x64.tar.gz  the Linux updater with the Qt libraries it needs beside it
#   updater-VERSION-windows-x64.zip   the stripped updater.exe
#   SHA256SUMS                        of those four (each archive also holds one of its own files)
# Both archives are laid out for the game's folder: the program at the top, so that unpacking
# into that folder puts it beside Duskrun.cfg, and the players' texts, licences and everything
# else in updater-files/, where they cannot replace the game's own README or licence.
# Build folders: $UPDATER_PACKAGE_BUILD (Linux, default build-package) and
# $UPDATER_PACKAGE_WINDOWS_BUILD (default build-win-package). A new one is configured for release
# without tests; one that is already configured (CI's test builds) is used as it is, except that
# the Linux one gets the install prefix /usr, which the packaged systemd units name the program by.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh package
linux=${UPDATER_PACKAGE_BUILD:-build-package}
windows=${UPDATER_PACKAGE_WINDOWS_BUILD:-build-win-package}
fresh=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_BENCH=OFF)

configure() {  # DIR [arguments for every run...] -- [arguments for a new folder...]
  local dir=$1 always=() new=()
  shift
  while (($#)) && [ "$1" != -- ]; do always+=("$1") && shift; done
  (($#)) && shift
  new=("$@")
  if [ -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" "${always[@]}" >/dev/null
  else
    cmake -S "$root" -B "$dir" "${always[@]}" "${new[@]}" >/dev/null
  fi
}

configure "$linux" -DCMAKE_INSTALL_PREFIX=/usr -- "${fresh[@]}"
cmake --build "$linux"
configure "$windows" -- "${fresh[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
cmake --build "$windows" --target updater

version=$(sed -n 's/^#define UPDATER_VERSION_TEXT "\(.*\)"$/\1/p' "$linux/version/project_version.h")
mkdir -p dist
rm -f dist/update-server_*.deb dist/updater_*.deb dist/updater-*-linux-x64.tar.gz \
  dist/updater-*-windows-x64.zip dist/SHA256SUMS
stage=$linux/stage
rm -rf "$stage" && mkdir -p "$stage"

# The Debian packages.
cpack --config "$linux/CPackConfig.cmake" -B "$stage/cpack" >/dev/null
mv "$stage"/cpack/*.deb dist/

# Each archive's own list of checksums, of every other file in it, in updater-files/SHA256SUMS
# with paths from the archive's top (update-server brand writes it again the same way).
checksum_folder() {
  (cd "$1" && find . -type f ! -path ./updater-files/SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
    xargs -d '\n' sha256sum >updater-files/SHA256SUMS)
}

# The Linux updater for machines without Qt: the program finds the libraries in updater-files/lib/
# by its RPATH ($ORIGIN/updater-files/lib, which the dynamic loader also follows for the libraries' own dependencies and for
# the plugins Qt loads), and Qt finds its platform plugins (xcb for a screen, offscreen for -start
# without one) in updater-files/plugins/ through qt.conf, which Qt reads beside the program. What every Linux desktop has is taken from the system:
# the C and C++ runtimes, OpenGL, X11's own client libraries, fonts, D-Bus, GLib, compression.
system_libraries='^(ld-linux.*|linux-vdso|libc|libm|libdl|librt|libpthread|libresolv|libstdc\+\+|libgcc_s|libEGL|libGL|libGLX|libGLdispatch|libOpenGL|libX11|libX11-xcb|libxcb|libXau|libXdmcp|libICE|libSM|libfontconfig|libfreetype|libexpat|libpng16|libz|libbrotli(common|dec)|libglib-2\.0|libpcre2-8|libdbus-1|libsystemd|libcap|libgcrypt|libgpg-error|liblz4|liblzma|libzstd|libbsd|libmd|libuuid)\.so'
portable=$stage/updater-$version-linux-x64
files=$portable/updater-files
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)
mkdir -p "$files/lib" "$files/plugins/platforms" "$files/licenses"
install -m 0755 "$linux/app/qt/updater" "$portable/updater"
strip --strip-unneeded "$portable/updater"
patchelf --force-rpath --set-rpath '$ORIGIN/updater-files/lib' "$portable/updater"
for plugin in libqxcb.so libqoffscreen.so; do
  install -m 0644 "$plugins/platforms/$plugin" "$files/plugins/platforms/"
done
printf '[Paths]\nPrefix = updater-files\nPlugins = plugins\n' >"$portable/qt.conf"
ldd "$linux/app/qt/updater" "$files"/plugins/platforms/*.so >"$stage/ldd.txt"
if grep -q 'not found' "$stage/ldd.txt"; then
  grep 'not found' "$stage/ldd.txt" >&2
  exit 1
fi
packages=()
while read -r path; do
  name=$(basename "$path")
  [[ $name =~ $system_libraries ]] && continue
  install -m 0644 "$(realpath "$path")" "$files/lib/$name"
  real=$(realpath "$path")
  package=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null) || {
    echo "package.sh: no Debian package owns $real, so its licence is unknown" >&2
    exit 1
  }
  packages+=("${package%%:*}")
done < <(awk '$2 == "=>" && $3 ~ /^\// { print $3 }' "$stage/ldd.txt" | sort -u)
strip --strip-unneeded "$files"/lib/*.so* "$files"/plugins/platforms/*.so
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  cp "/usr/share/doc/$package/copyright" "$files/licenses/$package"
done
cp LICENSE THIRD-PARTY-NOTICES "$files/"
cp packaging/players.txt "$files/README.txt"
checksum_folder "$portable"
tar -C "$portable" --sort=name --owner=0 --group=0 --numeric-owner -czf \
  "dist/updater-$version-linux-x64.tar.gz" updater qt.conf updater-files

# The Windows updater: one program that needs only Windows' own DLLs, and texts with CR LF ends.
# Unsigned: a studio brands it (update-server brand), which would break a signature, and signs it
# then with its own certificate.
windows_stage=$stage/updater-$version-windows-x64
mkdir -p "$windows_stage/updater-files"
x86_64-w64-mingw32-strip -o "$windows_stage/updater.exe" "$windows/app/win32/updater.exe"
sed 's/$/\r/' LICENSE >"$windows_stage/updater-files/LICENSE.txt"
sed 's/$/\r/' THIRD-PARTY-NOTICES >"$windows_stage/updater-files/THIRD-PARTY-NOTICES.txt"
sed 's/$/\r/' packaging/players.txt >"$windows_stage/updater-files/README.txt"
checksum_folder "$windows_stage"
(cd "$windows_stage" && zip -q -X -r "$root/dist/updater-$version-windows-x64.zip" updater.exe \
  updater-files)

(cd dist && sha256sum update-server_*.deb updater_*.deb updater-*-linux-x64.tar.gz \
  updater-*-windows-x64.zip >SHA256SUMS)

# lintian fails on errors; its warnings are explained in the README.
lintian --info dist/update-server_*.deb dist/updater_*.deb
ls -l dist/update-server_*.deb dist/updater_*.deb dist/updater-*-linux-x64.tar.gz \
  dist/updater-*-windows-x64.zip dist/SHA256SUMS

#!/usr/bin/env bash
# Builds what a studio installs and what it hands its players, into dist/:
#   update-server_VERSION_amd64.deb, updater_VERSION_amd64.deb  (CPack; lintian must find no error)
#   updater-VERSION-linux-x64.tar.gz  the Linux updater with the Qt libraries it needs beside it
#   updater-VERSION-windows-x64.zip   the stripped updater.exe
#   SHA256SUMS                        of those four (each archive also holds one of its own files)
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

# Each archive's own list of checksums, of every file in it.
checksum_folder() {
  (cd "$1" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
    xargs -d '\n' sha256sum >SHA256SUMS)
}

# The Linux updater for machines without Qt: the program finds the libraries in lib/ by its RPATH
# ($ORIGIN/lib, which the dynamic loader also follows for the libraries' own dependencies and for
# the plugins Qt loads), and Qt finds its platform plugins (xcb for a screen, offscreen for -start
# without one) in plugins/ through qt.conf. What every Linux desktop has is taken from the system:
# the C and C++ runtimes, OpenGL, X11's own client libraries, fonts, D-Bus, GLib, compression.
system_libraries='^(ld-linux.*|linux-vdso|libc|libm|libdl|librt|libpthread|libresolv|libstdc\+\+|libgcc_s|libEGL|libGL|libGLX|libGLdispatch|libOpenGL|libX11|libX11-xcb|libxcb|libXau|libXdmcp|libICE|libSM|libfontconfig|libfreetype|libexpat|libpng16|libz|libbrotli(common|dec)|libglib-2\.0|libpcre2-8|libdbus-1|libsystemd|libcap|libgcrypt|libgpg-error|liblz4|liblzma|libzstd|libbsd|libmd|libuuid)\.so'
portable=$stage/updater-$version-linux-x64
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)
mkdir -p "$portable/lib" "$portable/plugins/platforms" "$portable/licenses"
install -m 0755 "$linux/app/qt/updater" "$portable/updater"
strip --strip-unneeded "$portable/updater"
patchelf --force-rpath --set-rpath '$ORIGIN/lib' "$portable/updater"
for plugin in libqxcb.so libqoffscreen.so; do
  install -m 0644 "$plugins/platforms/$plugin" "$portable/plugins/platforms/"
done
printf '[Paths]\nPrefix = .\nPlugins = plugins\n' >"$portable/qt.conf"
ldd "$linux/app/qt/updater" "$portable"/plugins/platforms/*.so >"$stage/ldd.txt"
if grep -q 'not found' "$stage/ldd.txt"; then
  grep 'not found' "$stage/ldd.txt" >&2
  exit 1
fi
packages=()
while read -r path; do
  name=$(basename "$path")
  [[ $name =~ $system_libraries ]] && continue
  install -m 0644 "$(realpath "$path")" "$portable/lib/$name"
  real=$(realpath "$path")
  package=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null) || {
    echo "package.sh: no Debian package owns $real, so its licence is unknown" >&2
    exit 1
  }
  packages+=("${package%%:*}")
done < <(awk '$2 == "=>" && $3 ~ /^\// { print $3 }' "$stage/ldd.txt" | sort -u)
strip --strip-unneeded "$portable"/lib/*.so* "$portable"/plugins/platforms/*.so
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  cp "/usr/share/doc/$package/copyright" "$portable/licenses/$package"
done
cp LICENSE THIRD-PARTY-NOTICES "$portable/"
cp packaging/players.txt "$portable/README.txt"
checksum_folder "$portable"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -czf \
  "dist/updater-$version-linux-x64.tar.gz" "updater-$version-linux-x64"

# The Windows updater: one program that needs only Windows' own DLLs, and texts with CR LF ends.
windows_stage=$stage/updater-$version-windows-x64
mkdir -p "$windows_stage"
x86_64-w64-mingw32-strip -o "$windows_stage/updater.exe" "$windows/app/win32/updater.exe"
sed 's/$/\r/' LICENSE >"$windows_stage/LICENSE.txt"
sed 's/$/\r/' THIRD-PARTY-NOTICES >"$windows_stage/THIRD-PARTY-NOTICES.txt"
sed 's/$/\r/' packaging/players.txt >"$windows_stage/README.txt"
checksum_folder "$windows_stage"
(cd "$stage" && zip -q -X -r "$root/dist/updater-$version-windows-x64.zip" "updater-$version-windows-x64")

(cd dist && sha256sum update-server_*.deb updater_*.deb updater-*-linux-x64.tar.gz \
  updater-*-windows-x64.zip >SHA256SUMS)

# lintian fails on errors; its warnings are explained in the README.
lintian --info dist/update-server_*.deb dist/updater_*.deb
ls -l dist/update-server_*.deb dist/updater_*.deb dist/updater-*-linux-x64.tar.gz \
  dist/updater-*-windows-x64.zip dist/SHA256SUMS

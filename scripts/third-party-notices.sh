#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES from the copyright files of the Debian packages whose code ships inside
# the project's packages, and appends the full texts of the licences those files only point to
# (players are not on Debian). Run again after the packages change; the result is kept in the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# library | the package whose copyright file covers it | where it ships
libraries=(
  "zlib|zlib1g|update-server, the Linux updater (shared library); updater.exe (linked in, from libz-mingw-w64)"
  "Asio|libasio-dev|update-server (header-only, compiled in)"
  "Qt 6|libqt6core6|the Linux updater (shared libraries; beside the program in the portable folder)"
  "OpenSSL's libcrypto|libssl3|the Linux updater (shared library, for signed releases; beside the program in the portable folder)"
  "MinGW-w64 runtime and winpthreads|mingw-w64-common|updater.exe (linked in)"
  "GCC runtime (libgcc, libstdc++)|gcc-mingw-w64-base|updater.exe (linked in, with the GCC Runtime Library Exception)"
)
licences=(GPL-3 LGPL-3 Apache-2.0)

{
  echo "Third-party software in the updater and update-server packages"
  echo "================================================================="
  echo
  echo "The project itself is under the Apache License 2.0 (LICENSE). The packages built from it"
  echo "carry the libraries below. Each section is the Debian copyright file of the package the"
  echo "library was built from; the licences those files name by path follow at the end."
  echo
  for entry in "${libraries[@]}"; do
    IFS='|' read -r name package where <<<"$entry"
    echo "  - $name (Debian package $package): $where"
  done
  for entry in "${libraries[@]}"; do
    IFS='|' read -r name package _ <<<"$entry"
    version=$(dpkg-query -W -f='${Version}' "$package")
    echo
    echo "-----------------------------------------------------------------------------------------"
    echo "$name: /usr/share/doc/$package/copyright (Debian package $package $version)"
    echo "-----------------------------------------------------------------------------------------"
    echo
    cat "/usr/share/doc/$package/copyright"
  done
  for licence in "${licences[@]}"; do
    echo
    echo "-----------------------------------------------------------------------------------------"
    echo "$licence: /usr/share/common-licenses/$licence"
    echo "-----------------------------------------------------------------------------------------"
    echo
    cat "/usr/share/common-licenses/$licence"
  done
} >"$root/THIRD-PARTY-NOTICES"
echo "THIRD-PARTY-NOTICES: $(wc -c <"$root/THIRD-PARTY-NOTICES") bytes"

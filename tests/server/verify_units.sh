#!/usr/bin/env bash
# Checks update-server's systemd units with systemd-analyze verify (every line it prints is a
# fault) and their sandboxing with systemd-analyze security: an exposure above 2.0 of 10 fails.
# The units name the installed program; the check points them at the built one.
#   verify_units.sh UNIT_FOLDER INSTALLED_PROGRAM BUILT_PROGRAM
set -euo pipefail
units=$1 installed=$2 built=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for unit in "$units"/*.service; do
  sed "s|$installed|$built|g" "$unit" >"$work/$(basename "$unit")"
done
report=$(systemd-analyze verify "$work"/*.service 2>&1) || true
if [ -n "$report" ]; then
  echo "$report"
  exit 1
fi
echo "systemd-analyze verify: $(ls "$work") clean"
for unit in "$work"/*.service; do
  # --threshold counts tenths: 20 is an exposure of 2.0.
  if ! report=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1); then
    echo "$report"
    exit 1
  fi
  echo "$report" | tail -n 1
done

#!/usr/bin/env bash
# `update-server verify` against `sha256sum` of the same objects, on a 1 GiB store. Not part of
# the tests.
#   bench/verify_bench.sh BUILD_DIR [WORK_DIR]
# Beside them, `cat` of the same objects: reading alone, the floor. Two stores: 1 GiB of noise in 64 files (every object plain, so both read and hash the same
# bytes), and 1 GiB of text-like data that packs (verify unpacks each object and hashes the
# content; sha256sum hashes the packed bytes only). Each command runs twice, the second time is
# shown (the files then come from the page cache, as on a store that fits in memory); with
# `--cold` the page cache is dropped before each run (needs root; slows the whole machine).
# Needs about 2.5 GiB free in WORK_DIR (default: a temporary folder, removed at the end).
set -euo pipefail
build=$(cd "$1" && pwd)
cold=
if [ "${3:-}" = --cold ]; then cold=1; fi
if [ $# -ge 2 ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
server=$build/server/update-server

timed() {  # timed LABEL COMMAND...: the wall time of the second run
  local label=$1 start end
  shift
  "$@" >/dev/null 2>&1 || true
  [ -z "$cold" ] || { sync; echo 3 >/proc/sys/vm/drop_caches; }
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" -v b="$bytes" \
    'BEGIN { printf "  %-34s %6.2f s  %7.0f MB/s\n", l, e - s, b / (e - s) / 1e6 }'
}

store_of() {  # store_of NAME: makes SOURCE NAME into store NAME with the kind of data it names
  local name=$1 source=$work/$1-source
  mkdir -p "$source"
  for i in $(seq 64); do
    if [ "$name" = noise ]; then
      head -c $((16 << 20)) /dev/urandom >"$source/part$i.bin"
    else
      seq "$((i * 3000000))" "$((i * 3000000 + 2100000))" >"$source/part$i.txt"
      truncate -s $((16 << 20)) "$source/part$i.txt"
    fi
  done
  "$server" publish --store "$work/$name" "$source" --level 1 >/dev/null
  rm -rf "$source"
}

for name in noise text; do
  store_of "$name"
  bytes=$(du -sb --apparent-size "$work/$name/objects" | cut -f1)
  echo "$name store: $(find "$work/$name/objects" -type f -size +0 | wc -l) objects, $bytes bytes on disk"
  timed "update-server verify" "$server" verify --store "$work/$name"
  timed "update-server verify --threads 1" "$server" verify --store "$work/$name" --threads 1
  timed "sha256sum objects/*" bash -c "find '$work/$name/objects' -type f -size +0 -print0 | xargs -0 sha256sum"
  timed "cat objects/* (reading alone)" bash -c "find '$work/$name/objects' -type f -size +0 -print0 | xargs -0 cat >/dev/null"
done

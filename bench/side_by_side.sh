#!/usr/bin/env bash
# update-server and the updater beside what a studio would pick instead, in one run: nginx (Debian's
# package, sendfile and tcp_nopush on, access log on like update-server's log) driven by the same
# load client, curl for a first install, rsync for an up-to-date check, and the zlib + SHA-256 floor
# for a publish. Each case runs its two sides in turn, A B A B A B, and prints the ratio of each
# pair, the median and which side is ahead. Not part of the tests.
#
#   bash bench/side_by_side.sh BUILD_DIR [CASE...]
#
# CASE: small-2 small-8 large check install-packed install-plain install-packed-1g publish idle
# check-cpu (default all). Needs about 6 GiB free under TMPDIR. Installs nginx-light, curl and
# rsync when missing (apt-get, as root). As root it runs in a network namespace of its own, so
# that the updater's default server (localhost:4040) is this run's and no other program's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(small-2 small-8 large check install-packed install-plain
  install-packed-1g publish idle check-cpu)

if [ "$(id -u)" = 0 ] && [ -z "${SIDE_BY_SIDE_NAMESPACE:-}" ]; then
  missing=()
  command -v nginx >/dev/null || missing+=(nginx-light)
  command -v curl >/dev/null || missing+=(curl)
  command -v rsync >/dev/null || missing+=(rsync)
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null ||
      { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null; }
  fi
  exec env SIDE_BY_SIDE_NAMESPACE=1 unshare --net -- bash "$0" "$build" "${cases[@]}"
fi
if [ -n "${SIDE_BY_SIDE_NAMESPACE:-}" ]; then ip link set lo up; fi
for tool in nginx curl rsync; do
  command -v "$tool" >/dev/null || { echo "side_by_side: $tool is not installed" >&2; exit 1; }
done
source "$here/../scripts/wait_until.sh"

server=$build/server/update-server
updater=$build/app/qt/updater
load=$build/bench/side_by_side_load
idle_load=$build/bench/server_load
publish_floor=$build/bench/publish_floor
clock=$(getconf CLK_TCK)
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
chmod 755 "$work" # nginx's workers run as another user
started=()
stop_all() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  started=()
}
trap 'stop_all; rm -rf "$work"' EXIT

listens() { ss -ltn "sport = :$1" | grep -q LISTEN; }
# The CPU seconds and context switches of a process and its children (nginx's workers).
family() { echo "$1"; pgrep -P "$1" || true; }
cpu_of() {
  local total=0 pid
  for pid in $(family "$1"); do
    total=$(awk -v t="$total" -v hz="$clock" '{ printf "%.4f", t + ($14 + $15) / hz }' "/proc/$pid/stat")
  done
  echo "$total"
}
switches_of() {
  local total=0 pid
  for pid in $(family "$1"); do
    total=$((total + $(cat /proc/"$pid"/task/*/status | awk '/ctxt_switches/ { s += $2 } END { print s }')))
  done
  echo "$total"
}
rss_kib_of() {
  local total=0 pid
  for pid in $(family "$1"); do total=$((total + $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"))); done
  echo "$total"
}

make_files() { python3 "$here/make_files.py" "$@"; }
publish() { "$server" publish --store "$2" "$1" "${@:3}" >/dev/null; }

PORT_SERVER=4040 # the updater's default
PORT_NGINX=47811
serve_update() { # STORE THREADS [options...]
  "$server" serve --store "$1" --listen "127.0.0.1:$PORT_SERVER" --threads "$2" --max-per-address 0 \
    --max-connections 20000 "${@:3}" 2>>"$work/server.log" &
  started+=($!)
  wait_until 60 "update-server to listen" listens $PORT_SERVER
}
serve_nginx() { # ROOT WORKERS
  mkdir -p "$work/nginx-temp"
  cat >"$work/nginx.conf" <<EOF
worker_processes $2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 20000; }
http {
  access_log $work/access.log;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx-temp;
  proxy_temp_path $work/nginx-temp;
  fastcgi_temp_path $work/nginx-temp;
  uwsgi_temp_path $work/nginx-temp;
  scgi_temp_path $work/nginx-temp;
  server { listen 127.0.0.1:$PORT_NGINX; root $1; }
}
EOF
  chmod -R a+rX "$1"
  nginx -c "$work/nginx.conf" &
  started+=($!)
  wait_until 60 "nginx to listen" listens $PORT_NGINX
}
paths_of() { (cd "$1" && find . -type f | sed 's|^\./||' | sort) >"$2"; }
seconds_of() { # COMMAND...: the wall time it took (its own output dropped)
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }'
}

# Pairs: each run of a side prints one figure; BETTER is "higher" or "lower".
pairs() { # TITLE BETTER UNIT NAME_A FUNCTION_A NAME_B FUNCTION_B
  local title=$1 better=$2 unit=$3 name_a=$4 run_a=$5 name_b=$6 run_b=$7 a b ratios=()
  echo "== $title"
  for round in 1 2 3; do
    a=$($run_a)
    b=$($run_b)
    ratios+=("$(awk -v a="$a" -v b="$b" -v better="$better" \
      'BEGIN { printf "%.3f", better == "higher" ? a / b : b / a }')")
    echo "   pair $round: $name_a $a $unit, $name_b $b $unit"
  done
  printf '%s\n' "${ratios[@]}" | sort -g | awk -v a="$name_a" -v b="$name_b" -v t="$title" '
    { r[NR] = $1 } END {
      m = r[2]; ahead = (m >= 1); shown = ahead ? m : 1 / m
      printf "%s: %s is %.2fx %s %s (ratios of the 3 pairs, %s speed over %s: %.3f, %.3f, %.3f)\n",
        t, a, shown, ahead ? "ahead of" : "behind", b, a, b, r[1], r[2], r[3] }'
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg); nginx $(nginx -v 2>&1 | cut -d/ -f2), $(curl --version | head -1 | cut -d' ' -f1-2), $(rsync --version | head -1 | awk '{ print $1, $3 }')"

# -- serving: the same load client, the same files, the same thread count on both sides ----------
small_ready=
small_files() {
  [ -z "$small_ready" ] || return 0
  mkdir -p "$work/small"
  python3 - "$work/small" <<'PY'
import os, sys
for i in range(100):
    with open(os.path.join(sys.argv[1], "file%03d.dat" % i), "wb") as out:
        out.write(os.urandom(4096))
PY
  publish "$work/small" "$work/small-store"
  paths_of "$work/small" "$work/small.paths"
  small_ready=1
}
# One side's run: requests per second of 1,000 clients fetching the 100 files 5 times each.
load_run() { # MODE PORT PID
  local before_cpu before_switches out after_cpu after_switches requests
  before_cpu=$(cpu_of "$3")
  before_switches=$(switches_of "$3")
  if [ "$1" = http ]; then
    out=$("$load" http "$2" 1000 4 5 "$work/small.paths")
  else
    out=$("$load" update "$2" 1000 4 5)
  fi
  after_cpu=$(cpu_of "$3")
  after_switches=$(switches_of "$3")
  requests=$(echo "$out" | awk '{ print $3 }')
  awk -v r="$requests" -v c0="$before_cpu" -v c1="$after_cpu" -v s0="$before_switches" \
    -v s1="$after_switches" -v rate="$(echo "$out" | awk '{ print $9 }')" \
    'BEGIN { printf "   %s requests/s, %.1f us of server CPU and %.3f context switches a request\n", rate, (c1 - c0) * 1e6 / r, (s1 - s0) / r }' >&2
  echo "$out" | awk '{ print $9 }'
}
small_case() { # THREADS
  small_files
  serve_update "$work/small-store" "$1"
  server_pid=${started[-1]}
  serve_nginx "$work/small" "$1"
  nginx_pid=${started[-1]}
  side_server() { load_run update $PORT_SERVER "$server_pid"; }
  side_nginx() { load_run http $PORT_NGINX "$nginx_pid"; }
  pairs "1,000 clients x 100 files of 4 KiB, $1 server threads" higher requests/s \
    update-server side_server nginx side_nginx
  stop_all
}

large_case() {
  mkdir -p "$work/large"
  head -c $((64 << 20)) /dev/urandom >"$work/large/movie.ogg"
  publish "$work/large" "$work/large-store"
  paths_of "$work/large" "$work/large.paths"
  serve_update "$work/large-store" 8
  serve_nginx "$work/large" 8
  gib_per_second() { awk '{ printf "%.2f", $11 / 1024 }'; }
  side_server() { "$load" update $PORT_SERVER 200 4 1 | gib_per_second; }
  side_nginx() { "$load" http $PORT_NGINX 200 4 1 "$work/large.paths" | gib_per_second; }
  pairs "200 clients x one 64 MiB file, 8 server threads" higher GiB/s \
    update-server side_server nginx side_nginx
  stop_all
}

# -- the updater: its whole run (start, check, fetch, save), windowless --------------------------
run_updater() { # FOLDER
  (cd "$1" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$updater" -start >/dev/null 2>&1)
}
gib_ready=
gib_files() {
  [ -z "$gib_ready" ] || return 0
  make_files "$work/gib" 2000 $((512 * 1024)) 0.3
  gib_ready=1
}
check_case() {
  gib_files
  publish "$work/gib" "$work/gib-store"
  cp -a "$work/gib" "$work/gib-copy"
  serve_update "$work/gib-store" "$(nproc)"
  run_updater "$work/gib-copy" # the first look at each file in the copy is not this case's
  side_updater() { seconds_of run_updater "$work/gib-copy"; }
  side_rsync() { seconds_of rsync -rc --dry-run "$work/gib/" "$work/gib-copy/"; }
  pairs "up-to-date check, 1 GiB in 2,000 files" lower s updater side_updater "rsync -rc --dry-run" side_rsync
  stop_all
  rm -rf "$work/gib-copy" "$work/gib-store"
}
# What a packed install cannot go below here, however the work overlaps: the fetch asks for the
# next file only once a packed one has unpacked, so its payloads are unpacked one after another on
# one thread. Python's zlib is the same system zlib the updater links.
inflate_floor() { # STORE
  python3 - "$1" <<'PY'
import os, sys, time, zlib
seconds = unpacked = count = 0
for root, _, names in os.walk(os.path.join(sys.argv[1], "releases")):
    for name in names:
        data = open(os.path.join(root, name), "rb").read()
        start = time.perf_counter()
        inflater, size = zlib.decompressobj(), 0
        try:
            for at in range(0, len(data), 1 << 18):
                size += len(inflater.decompress(data[at:at + (1 << 18)]))
        except zlib.error:
            continue  # a plain payload
        if not inflater.eof:
            continue
        seconds += time.perf_counter() - start
        unpacked += size
        count += 1
print("   floor: unpacking its %d packed payloads (%d MiB) on one thread takes %.4f s" %
      (count, unpacked >> 20, seconds))
PY
}
install_case() { # NOISE_SHARE TITLE [RATE_CAP]: with a cap in bytes/s, both sides are held to it
  local cap_server=() cap_curl=()
  if [ -n "${3:-}" ]; then
    cap_server=(--max-rate "$3")
    cap_curl=(--limit-rate "$3")
  fi
  rm -rf "$work/install" "$work/install-store"
  make_files "$work/install" 50 $(((512 << 20) / 50)) "$1"
  publish "$work/install" "$work/install-store"
  paths_of "$work/install" "$work/install.paths"
  awk -v port=$PORT_NGINX '{ printf "url = \"http://127.0.0.1:%s/%s\"\noutput = \"%s\"\n", port, $0, $0 }' \
    "$work/install.paths" >"$work/curl.config"
  serve_update "$work/install-store" "$(nproc)" "${cap_server[@]}"
  serve_nginx "$work/install" "$(nproc)"
  fresh() { rm -rf "$work/game" && mkdir "$work/game"; }
  side_updater() {
    fresh
    seconds_of run_updater "$work/game"
    [ "$(find "$work/game" -type f | wc -l)" -ge 50 ] || echo "the updater did not install every file" >&2
  }
  side_curl() {
    fresh
    (cd "$work/game" && seconds_of curl -s --fail --create-dirs "${cap_curl[@]}" -K "$work/curl.config")
  }
  pairs "$2" lower s updater side_updater "curl from nginx" side_curl
  [ "$1" = 1.0 ] || inflate_floor "$work/install-store"
  stop_all
  rm -rf "$work/game" "$work/install" "$work/install-store"
}

# -- publish against its floor: the same zlib work and hashing with nothing written ---------------
publish_case() { # THREADS
  gib_files
  threads=$1
  side_publish() {
    rm -rf "$work/publish-store"
    sync
    seconds_of "$server" publish --store "$work/publish-store" "$work/gib" --level 9 \
      --threads "$threads"
  }
  side_floor() { "$publish_floor" "$work/gib" 9 "$threads" | sed -n 's/.*total \([0-9.]*\) s.*/\1/p'; }
  pairs "publish 1 GiB in 2,000 files, level 9, $1 threads" lower s publish side_publish \
    "zlib + hash floor" side_floor
  rm -rf "$work/publish-store"
}

# -- memory of idle connections and CPU per check ----------------------------------------------------
idle_memory() { # PORT PID: bytes per connection of 10,000 idle ones
  local base held loader
  base=$(rss_kib_of "$2")
  # A file left by the run before must not pass for this run's connections.
  rm -f "$work/hold" "$work/idle.out" && mkfifo "$work/hold"
  "$idle_load" idle "$1" 10000 <"$work/hold" >"$work/idle.out" &
  loader=$!
  exec 3>"$work/hold"
  wait_until 60 "10,000 idle connections" test -s "$work/idle.out"
  sleep 1 # the server settles its buffers before its memory is read
  held=$(rss_kib_of "$2")
  exec 3>&-
  wait "$loader" || true
  echo $(((held - base) * 1024 / 10000))
}
idle_case() { # each run on a fresh server: memory a process once took stays counted
  small_files
  side_server() {
    serve_update "$work/small-store" "$(nproc)"
    idle_memory $PORT_SERVER "${started[-1]}"
    stop_all
  }
  side_nginx() {
    serve_nginx "$work/small" "$(nproc)"
    idle_memory $PORT_NGINX "${started[-1]}"
    stop_all
  }
  pairs "10,000 idle connections" lower "bytes each" update-server side_server nginx side_nginx
}
check_cpu_case() {
  mkdir -p "$work/many"
  make_files "$work/many" 10000 1024
  publish "$work/many" "$work/many-store"
  per_check() { # THREADS: the server's CPU milliseconds per up-to-date check of 10,000 files
    serve_update "$work/many-store" "$1"
    local pid=${started[-1]} before after
    before=$(cpu_of "$pid")
    "$load" check $PORT_SERVER 1000 4 5 >/dev/null
    after=$(cpu_of "$pid")
    stop_all
    awk -v a="$before" -v b="$after" 'BEGIN { printf "%.3f", (b - a) / 5 }'
  }
  side_default() { per_check "$(nproc)"; }
  side_one() { per_check 1; }
  pairs "server CPU per check of 10,000 files, $(nproc) threads against 1" lower ms \
    "$(nproc) threads" side_default "1 thread" side_one
}

for name in "${cases[@]}"; do
  case $name in
    small-2) small_case 2 ;;
    small-8) small_case 8 ;;
    large) large_case ;;
    check) check_case ;;
    install-packed) install_case 0.5 "first install, 512 MiB in 50 files, half packable" ;;
    install-plain) install_case 1.0 "first install, 512 MiB in 50 files, incompressible" ;;
    install-packed-1g)
      install_case 0.5 "first install at 1 Gbit/s, 512 MiB in 50 files, half packable (curl's unpacked)" \
        125000000
      ;;
    publish)
      publish_case "$(nproc)"
      publish_case 4
      ;;
    idle) idle_case ;;
    check-cpu) check_cpu_case ;;
    *) echo "side_by_side: no case $name" >&2; exit 2 ;;
  esac
done

#!/usr/bin/env bash
# How the built program starts and ends under odd conditions: a stale DISPLAY with -start (the
# whole check runs windowless), Qt's own options on the command line (not taken), an attended
# start with no display (one line on stderr, exit 0), a launcher that never reads standard output
# (the run still ends), standard output and error closed by the launcher, and an X server that
# dies during a check (exit 0, nothing temporary left).
# Runs in a private network namespace when the machine allows one, so that port 4040 is free.
# Usage: program_end.sh UPDATER UPDATE_SERVER
set -euo pipefail
source "$(dirname "$0")/../../scripts/wait_until.sh"
source "$(dirname "$0")/serve_release.sh"
updater=$(realpath "$1")
update_server=$(realpath "$2")

# A network namespace of its own, for port 4040; and a folder of its own for X servers' sockets:
# the X server started below sees no other's abstract socket there, may take a display number
# that one outside uses, and would remove that one's socket file when it ends.
if [ -z "${UPDATER_E2E_IN_NAMESPACE:-}" ] && unshare --net --mount true 2>/dev/null; then
  mkdir -p -m 1777 /tmp/.X11-unix
  exec env UPDATER_E2E_IN_NAMESPACE=1 unshare --net --mount bash -c 'mount --make-rprivate / &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && ip link set lo up &&
    exec bash "$0" "$@"' "$0" "$@"
fi
if [ -z "${UPDATER_E2E_IN_NAMESPACE:-}" ] && (exec 3<>/dev/tcp/127.0.0.1/4040) 2>/dev/null; then
  echo "port 4040 is taken and no private network namespace can be made: skipped"
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
passed=0
failed=0
fail() {
  echo "FAILED: $*"
  for f in out err; do [ -f "$work/$f.txt" ] && { echo "--- $f:"; head -c 2000 "$work/$f.txt"; echo; }; done
  failed=$((failed + 1))
}
pass() { echo "passed: $*"; passed=$((passed + 1)); }

# A display number with nobody behind it.
stale=:$((900 + RANDOM % 90))
while [ -e "/tmp/.X11-unix/X${stale#:}" ]; do stale=:$((900 + RANDOM % 90)); done

start_server() {  # start_server FOLDER
  serve_release "$update_server" "$1" "$work"
  pids+=("$server_pid")
}

new_game() {  # new_game NAME: a game folder with an old readme and the configuration
  rm -rf "$work/$1"
  mkdir -p "$work/$1"
  printf 'old readme\n' >"$work/$1/readme.txt"
  printf '[Game Options]\nLanguage=engl\n' >"$work/$1/Duskrun.cfg"
}

mkdir -p "$work/server"
printf 'new readme\n' >"$work/server/readme.txt"
printf '[Game Options]\nLanguage=engl\n' >"$work/server/Duskrun.cfg"
start_server "$work/server"
whole_check="Begin checking...
Receive readme.txt 11 bytes.
Done, for 0 seconds.
Update complete.
Checking end."

# 1. and 2. -start with a stale display, bare and with Qt's options after it.
for args in "-start" "-start -platform xcb -reverse -style nothing -display $stale"; do
  new_game game
  # shellcheck disable=SC2086
  (cd "$work/game" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$stale" \
    timeout 60 "$updater" $args >"$work/out.txt" 2>"$work/err.txt") && status=0 || status=$?
  if [ "$status" != 0 ]; then
    fail "$args with a stale display: exit code $status"
  elif [ "$(cat "$work/out.txt")" != "$whole_check" ]; then
    fail "$args with a stale display: not the whole check"
  elif ! cmp -s "$work/server/readme.txt" "$work/game/readme.txt"; then
    fail "$args with a stale display: readme.txt not replaced"
  else
    pass "$args with a stale display"
  fi
done

# 3. An attended start where no display can be opened: one line on stderr, exit code 0.
for display in "$stale" ""; do
  new_game game
  (cd "$work/game" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" \
    timeout 60 "$updater" >"$work/out.txt" 2>"$work/err.txt") && status=0 || status=$?
  if [ "$status" != 0 ]; then
    fail "attended, DISPLAY='$display': exit code $status"
  elif [ "$(wc -l <"$work/err.txt")" != 1 ] || ! grep -q "no display" "$work/err.txt"; then
    fail "attended, DISPLAY='$display': not one line on stderr"
  elif [ -s "$work/out.txt" ] || ! grep -q "old readme" "$work/game/readme.txt"; then
    fail "attended, DISPLAY='$display': a check ran"
  else
    pass "attended with DISPLAY='$display'"
  fi
done
stop_server

# 4. A launcher that reads standard output only after the process has ended. Its pipe is made
# as small as the system allows (a page), so that a few hundred files fill it many times over,
# as thousands would fill the default one; that the run ended with the pipe full is checked too.
mkdir -p "$work/many/data"
for i in $(seq 500); do printf '%s\n' "$i" >"$work/many/data/file$i.txt"; done
start_server "$work/many"
new_game game
if python3 - "$updater" "$work/game" <<'PY'
import fcntl, os, subprocess, sys
updater, game = sys.argv[1], sys.argv[2]
env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
read_end, write_end = os.pipe()
capacity = fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
run = subprocess.Popen([updater, "-start"], cwd=game, env=env, stdout=write_end)
os.close(write_end)
try:
    code = run.wait(timeout=120)  # the mistake: waits before it reads
except subprocess.TimeoutExpired:
    run.kill()
    print("the updater blocked on its full standard output")
    sys.exit(1)
with os.fdopen(read_end, "rb") as pipe:
    out = pipe.read().decode()
if code != 0:
    print("exit code", code)
    sys.exit(1)
if not out.startswith("Begin checking...\n"):
    print("standard output does not start with the log")
    sys.exit(1)
# The run ended while its copy waited on the full pipe: the log's end never got into it.
if "Checking end." in out:
    print(f"the whole log fitted the pipe ({len(out)} of {capacity} bytes): nothing was tested")
    sys.exit(1)
PY
then
  if diff -r "$work/many/data" "$work/game/data" >/dev/null; then
    pass "a launcher that does not read standard output"
  else
    fail "a launcher that does not read standard output: files missing or different"
  fi
else
  fail "a launcher that does not read standard output"
fi
stop_server

start_xvfb() {  # sets display to a fresh virtual display
  exec 4>"$work/display.txt"
  Xvfb -displayfd 4 -nolisten tcp -screen 0 640x480x24 2>"$work/xvfb.log" &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  exec 4>&-
  wait_until 30 "Xvfb to accept connections" test -s "$work/display.txt"
  display=:$(head -n1 "$work/display.txt")
  : >"$work/display.txt"
}

# 5. A launcher that starts the updater with standard output and error closed: the log's copy
# must not end up in a file the program opens later (with a display, Qt's X connection).
start_server "$work/server"
displays=("")
if command -v Xvfb >/dev/null; then
  start_xvfb
  displays+=("$display")
fi
for display in "${displays[@]}"; do
  new_game game
  (cd "$work/game" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" \
    timeout 60 "$updater" -start >&- 2>&-) && status=0 || status=$?
  if [ "$status" != 0 ]; then
    fail "standard output closed, DISPLAY='$display': exit code $status"
  elif ! cmp -s "$work/server/readme.txt" "$work/game/readme.txt"; then
    fail "standard output closed, DISPLAY='$display': readme.txt not replaced"
  else
    pass "standard output and error closed, DISPLAY='$display'"
  fi
done
[ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
stop_server

# 6. The X server dies while a check waits for a payload: exit code 0, nothing temporary left.
if ! command -v Xvfb >/dev/null; then
  echo "no Xvfb: the broken display case is skipped"
else
  # A peer that lists one file and sends only the start of its payload, then holds the line.
  python3 - "$work/hold.log" <<'PY' &
import socket, struct, sys
log = open(sys.argv[1], "w")
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 4040))
server.listen(1)
print("serving", file=log, flush=True)
client, _ = server.accept()
reader = client.makefile("rb")
def line():
    return reader.readline()
line()  # Hello1
client.sendall(b"Greetings\r\n")
line()  # Give hashes list
client.sendall(b"Take hashes list\r\n" + struct.pack("<I", 1) + b"big.bin\r\n1\r\n")
line(); line()  # Get, big.bin
client.sendall(b"Catch\r\n" + struct.pack("<I", 1 << 20) + b"x" * 1000)
reader.read()  # until the client goes
PY
  hold_pid=$!
  pids+=("$hold_pid")
  wait_until 30 "the holding peer to listen" grep -qs serving "$work/hold.log"
  start_xvfb
  new_game game
  (cd "$work/game" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" \
    timeout 60 "$updater" -start >"$work/out.txt" 2>"$work/err.txt") &
  run_pid=$!
  wait_until 30 "the check to reach the payload" grep -qs "Receive big.bin" "$work/out.txt"
  kill "$xvfb_pid"
  wait "$run_pid" && status=0 || status=$?
  if [ "$status" != 0 ]; then
    fail "broken display: exit code $status"
  elif [ "$(find "$work/game" -type f | sort)" != "$(printf '%s\n' "$work/game/Duskrun.cfg" "$work/game/readme.txt" | sort)" ]; then
    fail "broken display: files left: $(find "$work/game" -type f)"
  else
    pass "a display that dies during a check"
  fi
  kill "$hold_pid" 2>/dev/null || true
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]

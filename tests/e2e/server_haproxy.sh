#!/usr/bin/env bash
# HAProxy (the repository's configuration) on loopback in front of two update-server replicas
# serving copies of one store; 100 checks by the updater's client core go through it. Mid-run one
# replica is killed, and a new release is copied to the survivor, made current and taken with
# SIGHUP. Every check must end in a whole install of one release, or in the client's failure line
# with only files of one release written; checks started afterwards all get the new release.
#   server_haproxy.sh UPDATE_SERVER FETCH_MANY HAPROXY_CONFIG
set -euo pipefail
source "$(dirname "$0")/../../scripts/wait_until.sh"
server=$1 fetch=$2 config=$3
work=$(mktemp -d)
started=()
# On any failure (a check below, or a wait that gave up) the servers' last lines are shown.
cleanup() {
  local status=$?
  if [ "$status" != 0 ]; then
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -5 "$log" >&2; done
  fi
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Two releases of the same names with other content, and one more file in the second.
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
for release, seed in (("A", 1), ("B", 2)):
    for i in range(12):
        folder = os.path.join(work, release, "data%d" % (i % 3))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "part%02d.ogg" % i), "wb") as out:
            out.write(bytes([seed]) * 16 + os.urandom(256 * 1024))
    with open(os.path.join(work, release, "readme.txt"), "w") as out:
        out.write("release %s\n" % release)
with open(os.path.join(work, "B", "new.txt"), "w") as out:
    out.write("only in B\n")
PY

"$server" publish --store "$work/origin" "$work/A" >/dev/null
cp -a "$work/origin" "$work/store1"
cp -a "$work/origin" "$work/store2"

# A replica on a free port; its port and its metrics port come from its first log lines.
start_replica() { # NUMBER
  "$server" serve --store "$work/store$1" --listen 127.0.0.1:0 --max-connections 1000 --max-per-address 0 \
    --metrics 127.0.0.1:0 --stop-deadline 5 2>"$work/replica$1.log" &
  started+=($!)
  eval "replica$1_pid=$!"
  wait_until 30 "replica $1 to listen" grep -q "metrics on" "$work/replica$1.log"
  eval "replica$1_port=$(sed -n 's/^serving release .* on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/replica$1.log" | head -1)"
  eval "replica$1_metrics=$(sed -n 's|^metrics on http://127.0.0.1:\([0-9]*\)/metrics$|\1|p' "$work/replica$1.log")"
}
start_replica 1
start_replica 2
[ -n "$replica1_port" ] && [ -n "$replica2_port" ] || fail "a replica did not start"

front=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
UPDATE_SERVER_FRONT=127.0.0.1:$front UPDATE_SERVER_REPLICA1=127.0.0.1:$replica1_port \
  UPDATE_SERVER_REPLICA2=127.0.0.1:$replica2_port haproxy -db -f "$config" >"$work/haproxy.log" 2>&1 &
started+=($!)
haproxy_listens() { ss -ltn "sport = :$front" | grep -q LISTEN; }
wait_until 30 "HAProxy to listen on port $front" haproxy_listens

open_connections() { # METRICS_PORT
  exec 5<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n' >&5
  sed -n 's/^update_server_connections_open \([0-9]*\).*/\1/p' <&5
  exec 5<&-
}

"$fetch" "$front" 100 "$work/clients" 0 >"$work/first-wave.out" &
first_wave=$!
# Kill replica 1 while it serves some of them.
replica1_busy() { [ "$(open_connections "$replica1_metrics")" -ge 5 ]; }
wait_until 60 "replica 1 to serve the first wave" replica1_busy
kill -KILL "$replica1_pid"
wait "$replica1_pid" 2>/dev/null || true

# A new release: publish once, copy the release to the survivor first, make it current last.
"$server" publish --store "$work/origin" "$work/B" >/dev/null
release=$(basename "$(readlink "$work/origin/current")")
cp -an "$work/origin/objects/." "$work/store2/objects/"
cp -a "$work/origin/releases/$release" "$work/store2/releases/"
ln -sfn "releases/$release" "$work/store2/current.new"
mv -T "$work/store2/current.new" "$work/store2/current"
kill -HUP "$replica2_pid"
wait_until 30 "replica 2 to take $release" grep -q "serving release $release to new" "$work/replica2.log"

"$fetch" "$front" 20 "$work/clients" 100 >"$work/second-wave.out"
wait "$first_wave"

python3 - "$work" <<'PY' || fail "installs"
import os, sys
work = sys.argv[1]
def files(folder):
    found = {}
    for d, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(d, n)
            found[os.path.relpath(path, folder)] = open(path, "rb").read()
    return found
releases = {"A": files(os.path.join(work, "A")), "B": files(os.path.join(work, "B"))}
# A client on the killed replica may be at any read of the dialogue when it goes.
failures = {"Server responce fail.", "Server not give list of hashes.",
            "Error on files count information receive.", "Error on file information receive.",
            "Error on file data receive.", "Error on file size information receive.",
            "Unknown message on files receiving."}
outcomes = {}
for wave in ("first-wave", "second-wave"):
    for line in open(os.path.join(work, wave + ".out")):
        client, outcome = line.rstrip("\n").split(" ", 1)
        outcomes[client] = (wave, outcome)
assert len(outcomes) == 120, "%d outcomes" % len(outcomes)
complete = {"first-wave": 0, "second-wave": 0}
failed = 0
for client, (wave, outcome) in sorted(outcomes.items()):
    got = files(os.path.join(work, "clients", client))
    whole = [name for name, release in releases.items() if got == release]
    if outcome == "Update complete.":
        assert whole, "%s: complete but not one whole release" % client
        if wave == "second-wave":
            assert whole == ["B"], "%s: a new client did not get the new release" % client
        complete[wave] += 1
    else:
        assert outcome in failures, "%s: %s" % (client, outcome)
        assert any(all(release.get(n) == c for n, c in got.items()) for release in releases.values()), \
            "%s: a mixed install" % client
        failed += 1
print("first wave: %d complete, %d ended with the failure line; second wave: %d of 20 complete"
      % (complete["first-wave"], failed, complete["second-wave"]))
assert failed >= 1, "no client was on the killed replica"
assert complete["first-wave"] >= 1, "no first-wave client finished"
assert complete["second-wave"] == 20
PY
echo "PASS"

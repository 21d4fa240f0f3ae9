#!/usr/bin/env bash
# HAProxy (the repository's configuration) on loopback in front of two update-server replicas
# started with the shipped unit's serve options and replica.env's balancer options, serving
# copies of one store; the players are checks by the updater's client core, from several
# 127.0.0.N source addresses.
#  1. 640 players at once, held mid-fetch: 560 from one address (more than two replicas' limit
#     per address) and 80 from four others. Each replica logs the players' own addresses; only
#     players of the crowded address are refused, and no replica serves more than the limit of it.
#  2. Replica 1 is stopped (SIGTERM) while its players are held: HAProxy sees it drain and sends
#     40 new players to replica 2 only; then every held player finishes, none is cut, and
#     replica 1 ends by itself once its last transfer has.
#  3. Replica 1 again; 200 players held, replica 2 killed: exactly its players end with the
#     updater's failure line, the others finish.
#  4. A new release copied to replica 1 and taken with SIGHUP: 20 more players all get it.
# No check ends with a mixed install.
#   server_haproxy.sh UPDATE_SERVER FETCH_MANY HAPROXY_CONFIG SERVE_UNIT REPLICA_ENV
set -euo pipefail
source "$(dirname "$0")/../../scripts/wait_until.sh"
server=$1 fetch=$2 config=$3 unit=$4 replica_env=$5
work=$(mktemp -d)
started=()
# On any failure (a check below, or a wait that gave up) the servers' last lines are shown.
cleanup() {
  local status=$?
  if [ "$status" != 0 ]; then
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -5 "$log" >&2; done
  fi
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Players, HAProxy's two ends of each and the replicas' sockets and payloads.
ulimit -n "$(ulimit -Hn)"

# The replicas' options: the unit's ExecStart with replica.env's balancer options, the addresses
# made loopback ones; every option the unit names must be found, so that the two cannot drift.
unit_options=$(sed -n 's/^ExecStart=[^ ]* serve //p' "$unit")
balancer=$(sed -n 's/^UPDATE_SERVER_BALANCER="\(.*\)"$/\1/p' "$replica_env")
[ -n "$unit_options" ] && [ -n "$balancer" ] || fail "no serve options in $unit or $replica_env"
[[ $unit_options == *'$UPDATE_SERVER_BALANCER'* ]] || fail "the unit does not take UPDATE_SERVER_BALANCER"
options=${unit_options/\$UPDATE_SERVER_BALANCER/$balancer}
for option in --store --listen --metrics --agent --proxy-from; do
  [[ " $options " == *" $option "* ]] || fail "the shipped options have no $option: $options"
done
# The per-address limit the replicas run with: the unit's, or the default.
limit=$(sed -n 's/.*--max-per-address \([0-9]*\).*/\1/p' <<<"$options")
limit=${limit:-256}

# Two releases of the same names with other content, and one more file in the second.
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
for release, seed in (("A", 1), ("B", 2)):
    for i in range(12):
        folder = os.path.join(work, release, "data%d" % (i % 3))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "part%02d.ogg" % i), "wb") as out:
            out.write(bytes([seed]) * 16 + os.urandom(16 * 1024))
    with open(os.path.join(work, release, "readme.txt"), "w") as out:
        out.write("release %s\n" % release)
with open(os.path.join(work, "B", "new.txt"), "w") as out:
    out.write("only in B\n")
PY

"$server" publish --store "$work/origin" "$work/A" >/dev/null
cp -a "$work/origin" "$work/store1"
cp -a "$work/origin" "$work/store2"

# Replica N listens on 127.0.0.1N, all on one port, with the agent on one port too, as
# replicas on machines of their own would.
read -r port agent < <(python3 - <<'PY'
import socket
def free():
    while True:
        probe = socket.socket()
        probe.bind(("127.0.0.11", 0))
        port = probe.getsockname()[1]
        other = socket.socket()
        try:
            other.bind(("127.0.0.12", port))
            return port
        except OSError:
            pass
        finally:
            probe.close()
            other.close()
first = free()
second = free()
while second == first:
    second = free()
print(first, second)
PY
)

start_replica() { # NUMBER LOG
  local address=127.0.0.1$1 serve_options
  serve_options=$(sed -e "s|--store [^ ]*|--store $work/store$1|" \
    -e "s|--listen [^ ]*|--listen $address:$port|" -e "s|--metrics [^ ]*|--metrics 127.0.0.1:0|" \
    -e "s|--agent [^ ]*|--agent $address:$agent|" \
    -e "s|--proxy-from [^ ]*|--proxy-from 127.0.0.1/32|" <<<"$options")
  # shellcheck disable=SC2086 # the options are words, as systemd splits them
  "$server" serve $serve_options 2>"$work/$2.log" &
  started+=($!)
  eval "replica$1_pid=$!"
  wait_until 60 "replica $1 to listen" grep -q "^agent check on" "$work/$2.log"
  eval "replica$1_metrics=$(sed -n 's|^metrics on http://127.0.0.1:\([0-9]*\)/metrics$|\1|p' "$work/$2.log")"
}
start_replica 1 replica1
start_replica 2 replica2

front=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# HAProxy's state, through a stats socket in a second configuration file of the test's own.
printf 'global\n    stats socket %s level admin\n' "$work/haproxy.sock" >"$work/stats.cfg"
UPDATE_SERVER_FRONT=127.0.0.1:$front UPDATE_SERVER_REPLICA1=127.0.0.11:$port \
  UPDATE_SERVER_REPLICA2=127.0.0.12:$port UPDATE_SERVER_AGENT_PORT=$agent \
  haproxy -db -f "$config" -f "$work/stats.cfg" >"$work/haproxy.log" 2>&1 &
started+=($!)
# The status HAProxy gives a replica: UP, DRAIN (agent), DOWN, …
status_of() { # SERVER
  python3 - "$work/haproxy.sock" "$1" <<'PY' 2>/dev/null
import csv, io, socket, sys
with socket.socket(socket.AF_UNIX) as stats:
    stats.connect(sys.argv[1])
    stats.sendall(b"show stat\n")
    data = b""
    while chunk := stats.recv(65536):
        data += chunk
rows = list(csv.reader(io.StringIO(data.decode().lstrip("# "))))
for row in rows[1:]:
    if row[:2] == ["replicas", sys.argv[2]]:
        print(row[rows[0].index("status")])
PY
}
is() { [[ "$(status_of "$1")" == "$2"* ]]; }
wait_until 60 "HAProxy to find replica 1 up" is replica1 UP
wait_until 60 "HAProxy to find replica 2 up" is replica2 UP

open_connections() { # METRICS_PORT
  exec 5<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n' >&5
  sed -n 's/^update_server_connections_open \([0-9]*\).*/\1/p' <&5
  exec 5<&-
}
# How many checks of a wave have reached their hold, or ended before it.
arrived() { cat "$@" 2>/dev/null | grep -cE ' (held|unheld)$' || true; }
all_arrived() { # COUNT FILE...
  local count=$1
  shift
  [ "$(arrived "$@")" -ge "$count" ]
}
# --- 1. 640 players at once, held mid-fetch.
"$fetch" "$front" 560 "$work/clients" 0 --from 127.0.0.9 --hold "$work/go1" \
  >"$work/wave1a.out" 2>"$work/wave1a.err" &
wave1a=$!
started+=($!)
"$fetch" "$front" 80 "$work/clients" 560 --from 127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5 \
  --hold "$work/go1" >"$work/wave1b.out" 2>"$work/wave1b.err" &
wave1b=$!
started+=($!)
wait_until 180 "640 players to be held or refused" all_arrived 640 "$work/wave1a.err" "$work/wave1b.err"

# --- 2. Replica 1 drains while its players are held.
kill -TERM "$replica1_pid"
wait_until 60 "replica 1 to drain" grep -q "^stopping: draining" "$work/replica1.log"
wait_until 60 "HAProxy to find replica 1 draining" is replica1 DRAIN
"$fetch" "$front" 40 "$work/clients" 640 --from 127.0.0.6 >"$work/wave2.out" 2>"$work/wave2.err"
# Still draining, not down: its health check passes all along.
is replica1 DRAIN || fail "replica 1 is $(status_of replica1) after the second wave, not DRAIN"
touch "$work/go1"
wait "$wave1a" "$wave1b"
wait_until 120 "replica 1 to end by itself" grep -q "^update-server: stopped" "$work/replica1.log"
wait "$replica1_pid" || fail "replica 1 did not exit 0 after its drain"

# --- 3. Replica 1 again; replica 2 killed while 200 players are held.
start_replica 1 replica1-again
wait_until 60 "HAProxy to find replica 1 up again" is replica1 UP
"$fetch" "$front" 200 "$work/clients" 700 --from 127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5 \
  --hold "$work/go3" >"$work/wave3.out" 2>"$work/wave3.err" &
wave3=$!
started+=($!)
wait_until 120 "200 players to be held" all_arrived 200 "$work/wave3.err"
both_busy() { [ "$(open_connections "$replica1_metrics")" -ge 1 ] && [ "$(open_connections "$replica2_metrics")" -ge 1 ]; }
wait_until 30 "both replicas to hold players" both_busy
kill -KILL "$replica2_pid"
wait "$replica2_pid" 2>/dev/null || true
touch "$work/go3"
wait "$wave3"

# --- 4. A new release: publish once, copy the release to replica 1 first, make it current last.
"$server" publish --store "$work/origin" "$work/B" >/dev/null
release=$(basename "$(readlink "$work/origin/current")")
cp -an "$work/origin/objects/." "$work/store1/objects/"
cp -a "$work/origin/releases/$release" "$work/store1/releases/"
ln -sfn "releases/$release" "$work/store1/current.new"
mv -T "$work/store1/current.new" "$work/store1/current"
kill -HUP "$replica1_pid"
wait_until 30 "replica 1 to take $release" grep -q "serving release $release to new" "$work/replica1-again.log"
wait_until 30 "HAProxy to find replica 2 down" is replica2 DOWN
"$fetch" "$front" 20 "$work/clients" 900 --from 127.0.0.7 >"$work/wave4.out" 2>"$work/wave4.err"

python3 - "$work" "$limit" <<'PY' || fail "outcomes"
import os, re, sys
work, limit = sys.argv[1], int(sys.argv[2])
def files(folder):
    found = {}
    for d, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(d, n)
            found[os.path.relpath(path, folder)] = open(path, "rb").read()
    return found
def lines(name):
    return open(os.path.join(work, name)).read().splitlines()
releases = {"A": files(os.path.join(work, "A")), "B": files(os.path.join(work, "B"))}
# A check whose connection is closed may be at any read of the dialogue when it goes.
failures = {"Server responce fail.", "Server not give list of hashes.",
            "Error on files count information receive.", "Error on file information receive.",
            "Error on file data receive.", "Error on file size information receive.",
            "Unknown message on files receiving."}
waves = {"wave1a": "1", "wave1b": "1", "wave2": "2", "wave3": "3", "wave4": "4"}
outcomes, at = {}, {}
for name, wave in waves.items():
    for line in lines(name + ".out"):
        client, outcome = line.split(" ", 1)
        outcomes[client] = (wave, outcome)
    for line in lines(name + ".err"):
        found = re.fullmatch(r"(client-\d+) at (\S+)", line)
        if found:
            at[found.group(1)] = found.group(2)
assert len(outcomes) == 640 + 40 + 200 + 20, "%d outcomes" % len(outcomes)

# Each check's install: whole, of one release, or (after a failure) files of one release only.
complete = {}
for client, (wave, outcome) in sorted(outcomes.items()):
    got = files(os.path.join(work, "clients", client))
    if outcome == "Update complete.":
        whole = [name for name, release in releases.items() if got == release]
        assert whole, "%s: complete but not one whole release" % client
        if wave == "4":
            assert whole == ["B"], "%s: a new client did not get the new release" % client
        complete[client] = True
    else:
        assert outcome in failures, "%s: %s" % (client, outcome)
        assert any(all(release.get(n) == c for n, c in got.items()) for release in releases.values()), \
            "%s: a mixed install" % client
        complete[client] = False

def in_wave(wave):
    return [c for c, (w, _) in outcomes.items() if w == wave]
# A replica's log lines for players: the player's ADDRESS:PORT first (then "via" the balancer's
# end, behind one), then the dialogue's end. A refused player's port may come again later.
def players(log):
    named = []
    for line in lines(log):
        found = re.match(r"(127\.\d+\.\d+\.\d+:\d+)(?: via \S+)? (release .*|refused: .*)$", line)
        if found and not line.endswith(": transfer begun"):
            named.append((found.group(1), found.group(2)))
    return named
def served(log):
    return [(a, end) for a, end in log if end.startswith("release ")]
replica1, replica2, replica1_again = players("replica1.log"), players("replica2.log"), players("replica1-again.log")
figures = []

# 1. Players by their own address; the crowded one limited per replica, the others all served.
wave1 = in_wave("1")
crowded = [c for c in wave1 if at.get(c, "").startswith("127.0.0.9:")]
others = [c for c in wave1 if c not in crowded]
assert len(crowded) == 560 and len(others) == 80, "%d from 127.0.0.9" % len(crowded)
refusals = [(a, end) for log in (replica1, replica2) for a, end in log if end.startswith("refused")]
assert refusals, "no player of 127.0.0.9 was refused"
assert all(a.startswith("127.0.0.9:") and end == "refused: max_per_address"
           for a, end in refusals), "a refusal other than 127.0.0.9's limit"
sources = {a.split(":")[0] for log in (replica1, replica2) for a, _ in log}
assert {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.9"} <= sources, sources
# Every player of the first wave was held at once: what a replica served of it, it served at once.
per_replica = []
for log, name in ((replica1, "replica 1"), (replica2, "replica 2")):
    mine = [a for a, _ in served(log) if not a.startswith("127.0.0.6:")]
    crowded_here = [a for a in mine if a.startswith("127.0.0.9:")]
    assert len(crowded_here) <= limit, "%s served %d of 127.0.0.9" % (name, len(crowded_here))
    per_replica.append(len(mine))
assert sum(per_replica) == 640 - len(refusals), per_replica
assert all(complete[c] for c in others), "a player of an uncrowded address did not finish"
assert sum(complete[c] for c in crowded) == 560 - len(refusals)
figures.append("wave 1: 640 players at once; per replica %d and %d; %d of 127.0.0.9 refused "
               "by the limit of %d per address" % (per_replica[0], per_replica[1], len(refusals), limit))

# 2. The drain: replica 1 cut nobody, served no newcomer, and ended by itself.
for cause in ("server stopped", "send failed"):
    assert not [l for l in lines("replica1.log") if l.endswith(": " + cause)], "replica 1: " + cause
assert all(complete[c] for c in in_wave("2")), "a player during the drain did not finish"
drained = served(replica1)
assert drained and all(end.endswith(": bye") for _, end in drained), "replica 1 cut a transfer"
assert all(complete[c] for c in wave1 if at.get(c) in {a for a, _ in drained})
assert not [a for a, _ in replica1 if a.startswith("127.0.0.6:")], \
    "a newcomer reached the draining replica"
figures.append("drain: %d transfers of replica 1 completed during its drain, 40 newcomers all "
               "on replica 2" % len(drained))

# 3. The kill: exactly replica 2's players failed.
wave3 = in_wave("3")
cut = [c for c in wave3 if not complete[c]]
assert cut, "no player was on the killed replica"
survivors = {a for a, _ in served(replica1_again)}
assert all(complete[c] == (at.get(c) in survivors) for c in wave3), \
    "a player of the surviving replica failed, or one of the killed replica finished"
figures.append("kill: %d of 200 players cut with the failure line, %d complete" % (len(cut), 200 - len(cut)))
assert all(complete[c] for c in in_wave("4"))
figures.append("release: 20 of 20 new players got it")
print("\n".join(figures))
PY
echo "PASS"

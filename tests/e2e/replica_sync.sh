#!/usr/bin/env bash
# update-server sync as the README gives it, run as written but for the replicas' paths: a
# publisher and two replicas, folders of this machine reached through an `ssh` that runs the
# command here (each replica's server a real `update-server serve` on loopback, reloaded by a
# `systemctl` that signals it).
#  1. Three weekly releases of 20,000,000 incompressible bytes, 1,000,000 of them changed each
#     week: each sync sends each replica within 10 % of the new objects' size, every payload on a
#     replica is a link of its object, and each replica's disk is within 5 % of the publisher's.
#  2. Week 3's first sync is cut off halfway through the copy to replica 1 and killed: no replica
#     is switched, both serve week 2 whole; the next sync completes them.
#  3. verify passes on all three stores; prune --keep 1 on a replica keeps what it serves.
#   replica_sync.sh UPDATE_SERVER FETCH_MANY README
set -euo pipefail
source "$(dirname "$0")/../../scripts/wait_until.sh"
server=$(realpath "$1") fetch=$(realpath "$2") readme=$3
work=$(mktemp -d)
export SYNC_TEST_WORK=$work
cleanup() {
  local status=$?
  set +e
  if [ "$status" != 0 ]; then
    for log in "$work"/*.log; do [ -e "$log" ] && { echo "--- $log" >&2; tail -5 "$log" >&2; }; done
  fi
  # A pid file holds a process's id, or a process group's as -ID.
  for pid_file in "$work"/*.pid; do [ -e "$pid_file" ] && kill -KILL -- "$(cat "$pid_file")" 2>/dev/null; done
  wait 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v rsync >/dev/null || fail "rsync is not installed (scripts/install-deps.sh tests)"

# The README's command, its paths made the test's: the publisher's store and each replica's.
block=$(awk '/^### More than one machine/ {part = 1} part && /^```sh/ {code = 1; next}
             code && /^```/ {exit} code {print}' "$readme")
[[ $block == *"update-server sync "* ]] || fail "no sync command in the README's More than one machine"
block=${block//replica1:\/var\/lib\/update-server\/store/replica1:$work/replica1/store}
block=${block//replica2:\/var\/lib\/update-server\/store/replica2:$work/replica2/store}
block=${block/sync --store \/var\/lib\/update-server\/store/sync --store $work/publisher/store}
[[ $block != *"sync --store /var/lib"* && $block == *"$work/replica2/store"* ]] ||
  fail "the README's sync command names other stores than the test expects: $block"
mkdir -p "$work/bin" "$work/replica1" "$work/replica2"
ln -s "$server" "$work/bin/update-server"

# ssh HOST COMMAND...: runs COMMAND here as HOST, with HOST's own /var/lib/update-server and
# /etc/update-server. With
# HOLD_AFTER set, a copy to HOST receives only that many bytes, then the stream stalls (as a cut
# network does, until a timeout) and $SYNC_TEST_WORK/held is made. head writes what it reads at
# once only unbuffered: rsync's first messages are small.
cat >"$work/bin/ssh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
while [[ $1 == -* ]]; do case $1 in -[lpioFJ]) shift 2 ;; *) shift ;; esac; done
host=${1#*@}
shift
command="$*"
command=${command//\/var\/lib\/update-server\//$SYNC_TEST_WORK/$host/}
command=${command//\/etc\/update-server\//$SYNC_TEST_WORK/$host/etc/}
# HOST's store is this test's user's, as a packaged one is update-server's: what runs as that
# account runs as this user.
command=${command//runuser -u update-server -- /}
export REPLICA_HOST=$host
if [[ -n ${HOLD_AFTER:-} && $command == *"rsync --server"* ]]; then
  { stdbuf -o0 head -c "$HOLD_AFTER"; touch "$SYNC_TEST_WORK/held"; exec cat "$SYNC_TEST_WORK/never"; } |
    sh -c "$command"
  exit
fi
exec sh -c "$command"
SH
# systemctl reload-or-restart update-server: SIGHUP to HOST's server, or its start.
cat >"$work/bin/systemctl" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
[ "$*" = "reload-or-restart update-server" ] || { echo "systemctl: not faked: $*" >&2; exit 1; }
pid_file=$SYNC_TEST_WORK/$REPLICA_HOST.pid
if [ -e "$pid_file" ] && kill -HUP "$(cat "$pid_file")" 2>/dev/null; then exit 0; fi
setsid update-server serve --store "$SYNC_TEST_WORK/$REPLICA_HOST/store" --listen 127.0.0.1:0 \
  --threads 1 </dev/null >>"$SYNC_TEST_WORK/$REPLICA_HOST.log" 2>&1 &
echo $! >"$pid_file"
SH
chmod +x "$work/bin/ssh" "$work/bin/systemctl"
mkfifo "$work/never"
export PATH="$work/bin:$PATH"

# Week 1: 100 files of 200,000 bytes; each later week rewrites five of them.
python3 - "$work/build" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
for i in range(100):
    with open(os.path.join(sys.argv[1], "data%02d.pak" % i), "wb") as out:
        out.write(os.urandom(200_000))
PY
change_build() {
  python3 - "$work/build" "$1" <<'PY'
import os, sys
for i in range(int(sys.argv[2]) * 5, int(sys.argv[2]) * 5 + 5):
    with open(os.path.join(sys.argv[1], "data%02d.pak" % i), "wb") as out:
        out.write(os.urandom(200_000))
PY
}

objects() { (cd "$work/publisher/store/objects" && ls -A | sort); }
sizes() { (cd "$work/publisher/store/objects" && stat -c %s "$@" | awk '{s += $1} END {print s + 0}'); }
# Publishes the build; sets release and changed (the bytes of the objects it added).
publish() {
  local before
  before=$(objects 2>/dev/null || true)
  update-server publish --store "$work/publisher/store" "$work/build" --threads 2 \
    >"$work/publish.out" 2>&1 || fail "publish: $(cat "$work/publish.out")"
  release=$(basename "$(readlink "$work/publisher/store/current")")
  mapfile -t added < <(comm -13 <(echo "$before") <(objects))
  changed=$(sizes "${added[@]}")
}
sync_replicas() {
  bash -c "$block" >"$work/sync.out" 2>"$work/sync.err" || fail "sync: $(cat "$work/sync.out" "$work/sync.err")"
}
# The bytes sync says it sent replica N, both runs together.
sent_to() {
  awk -v host="replica$1:" 'index($0, "replica " host) == 1 && /bytes sent$/ {s += $(NF - 2)}
    END {print s + 0}' "$work/sync.out"
}
port_of() { sed -n 's/^serving release .* on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/replica$1.log" | head -1; }
serves() { grep -q "serving release $2" "$work/replica$1.log"; }
# Fetches replica N's release into a new folder and compares it with the build as it was.
fetch_matches() {
  local root=$work/fetch-$1-$2
  "$fetch" "$(port_of "$1")" 1 "$root" >"$work/fetch.out" 2>&1 || fail "fetch from replica $1"
  grep -qx "client-0 Update complete." "$work/fetch.out" || fail "replica $1: $(cat "$work/fetch.out")"
  diff -r "$3" "$root/client-0" >/dev/null || fail "replica $1 served other files than $3"
  rm -rf "$root"
}
disk() { du -s -B1 "$1" | cut -f1; }
check_week() {
  local week=$1 n sent ours theirs
  for n in 1 2; do
    wait_until 30 "replica $n to serve $release" serves "$n" "$release"
    sent=$(sent_to "$n")
    echo "week $week: replica $n sent $sent bytes for $changed bytes of new objects"
    # Replica 1 got part of week 3 from the sync that was killed: less is left to send.
    if [ "${2:-}" = resumed ] && [ "$n" = 1 ]; then
      ((sent * 10 <= changed * 11)) || fail "week $week: replica $n sent $sent for $changed"
    else
      ((sent >= changed && sent * 10 <= changed * 11)) || fail "week $week: replica $n sent $sent for $changed"
    fi
    # A payload that is no link of its object would be a second copy on disk.
    [ -z "$(find "$work/replica$n/store/releases" -path '*/payloads/*' -links 1)" ] ||
      fail "week $week: replica $n holds payloads that are no links"
    ours=$(disk "$work/publisher/store") theirs=$(disk "$work/replica$n/store")
    echo "week $week: publisher $ours bytes on disk, replica $n $theirs"
    ((theirs * 100 <= ours * 105 && theirs * 100 >= ours * 95)) || fail "week $week: disk $theirs against $ours"
  done
}

publish
sync_replicas
check_week 1
fetch_matches 1 1 "$work/build"
cp -a "$work/build" "$work/week1"

change_build 1
publish
week2=$release
sync_replicas
check_week 2
cp -a "$work/build" "$work/week2"
for n in 1 2; do fetch_matches "$n" 2 "$work/week2"; done

# --- Week 3, cut off halfway through the copy to replica 1 and killed there.
change_build 2
publish
HOLD_AFTER=$((changed / 2)) setsid bash -c "$block" >"$work/sync.out" 2>&1 &
held_sync=$!
echo "-$held_sync" >"$work/held-sync.pid"
wait_until 30 "the copy to replica 1 to stall" test -e "$work/held"
kill -KILL -- "-$held_sync"
wait "$held_sync" 2>/dev/null && fail "the killed sync exited 0"
rm "$work/held-sync.pid"
for n in 1 2; do
  [ "$(readlink "$work/replica$n/store/current")" = "releases/$week2" ] ||
    fail "replica $n was switched by a killed sync"
  fetch_matches "$n" 3 "$work/week2"
done
# The new payloads, without the empty marks that say packing them did not pay.
mapfile -t payloads < <(printf '%s\n' "${added[@]}" | grep -v '\.plain$')
mapfile -t arrived < <(cd "$work/replica1/store/objects" && for name in "${payloads[@]}"; do
  [ -e "$name" ] && echo "$name"; done)
echo "the killed sync: ${#arrived[@]} of ${#payloads[@]} new objects had reached replica 1"
((${#arrived[@]} < ${#payloads[@]})) || fail "the sync was killed after its copy had ended"
# verify there names what the half-copied release lacks, and nothing of what is served.
if ! update-server verify --store "$work/replica1/store" >"$work/verify.out"; then
  problems=$(grep -v "^DAMAGED: " "$work/verify.out" | grep -vc "$release") || true
  [ "$problems" = 0 ] || fail "after the killed sync: $(cat "$work/verify.out")"
fi
echo "after the killed sync, verify on replica 1: $(tail -1 "$work/verify.out")"
sync_replicas
check_week 3 resumed
for n in 1 2; do fetch_matches "$n" 4 "$work/build"; done

for store in publisher replica1 replica2; do
  update-server verify --store "$work/$store/store" >"$work/verify.out" || fail "verify $store: $(cat "$work/verify.out")"
done

# The publisher pruned, synced: sync deletes no release a replica holds.
update-server prune --store "$work/publisher/store" --keep 1 >"$work/prune.out"
grep -q "^removed release" "$work/prune.out" || fail "the publisher's prune removed nothing"
sync_replicas
[ "$(ls "$work/replica2/store/releases" | wc -l)" = 3 ] || fail "sync deleted a replica's release"

# Prune on a replica: week 3's release stays (live points at it, and it is served), week 2's
# too (a rollback returns to it), and what only week 1's used goes: the five files week 2
# changed, as they were.
before=$(disk "$work/replica1/store")
update-server prune --store "$work/replica1/store" --keep 1 >"$work/prune.out" || fail "prune"
[ "$(grep -c "^removed release" "$work/prune.out")" = 1 ] &&
  grep -qx "removed 5 payloads, 1000000 bytes" "$work/prune.out" ||
  fail "prune on the replica: $(cat "$work/prune.out")"
for store in publisher replica1 replica2; do
  update-server verify --store "$work/$store/store" >"$work/verify.out" || fail "verify $store after prune: $(cat "$work/verify.out")"
done
fetch_matches 1 7 "$work/build"
after=$(disk "$work/replica1/store")
echo "replica 1 pruned: $before bytes on disk before, $after after"

# A rollback on the publisher, synced: both replicas serve week 2 again, for a few bytes.
update-server rollback --store "$work/publisher/store" >/dev/null
sync_replicas
for n in 1 2; do
  wait_until 30 "replica $n to go back to $week2" grep -q "serving release $week2 to new connections (was $release)" "$work/replica$n.log"
  fetch_matches "$n" 6 "$work/week2"
  echo "the rollback: replica $n sent $(sent_to "$n") bytes"
  (($(sent_to "$n") < 100000)) || fail "a rollback sent replica $n $(sent_to "$n") bytes"
done

# Week 4 through one relay per site, as "Past one site" gives it: each relay's sync-site is the
# command above with the relay's store, so both sites' syncs reach replicas 1 and 2.
relays=$(awk '/^### Past one site/ {part = 1} part && /^```sh/ {code = 1; next}
              code && /^```/ {exit} code {print}' "$readme")
[[ $relays == *"sync-site"* ]] || fail "no relay command in the README's Past one site"
for relay in relay-eu relay-us; do
  relays=${relays//$relay:\/var\/lib\/update-server\/store/$relay:$work/$relay/store}
  mkdir -p "$work/$relay/etc"
  echo "${block/sync --store $work\/publisher\/store/sync --store $work/$relay/store}" >"$work/$relay/etc/sync-site"
done
relays=${relays/sync --store \/var\/lib\/update-server\/store/sync --store $work/publisher/store}
[[ $relays != *"/var/lib"* ]] || fail "the README's relay command names other stores: $relays"
change_build 3
publish
bash -c "$relays" >"$work/sync.out" 2>"$work/sync.err" || fail "sync through relays: $(cat "$work/sync.out" "$work/sync.err")"
grep -q "^2 of 2 replicas synced$" "$work/sync.out" || fail "the relays' syncs: $(cat "$work/sync.out")"
for n in 1 2; do
  wait_until 30 "replica $n to serve $release" serves "$n" "$release"
  fetch_matches "$n" 8 "$work/build"
  echo "week 4 through two relays: replica $n sent $(sent_to "$n") bytes in all for $changed bytes of new objects"
  (($(sent_to "$n") * 10 <= changed * 11)) || fail "week 4: replica $n sent $(sent_to "$n")"
done
for store in relay-eu relay-us replica1 replica2; do
  update-server verify --store "$work/$store/store" >"$work/verify.out" || fail "verify $store: $(cat "$work/verify.out")"
done
echo "replica sync: all checks passed"

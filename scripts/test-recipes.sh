#!/usr/bin/env bash
# Runs the README's recipes for a studio as written, on the installed update-server package: each
# fenced block whose info string carries `recipe=NAME` (```sh recipe=week: rendered as any sh
# block), in the order a studio meets them, with the builds they name made in /srv/builds, then
# checks what each left: the package installed by the README's apt line, the units up on their
# ports, each channel at the release the recipe says, what a player fetches.
#   service  the package, the first build and a later one copied into incoming/ and published
#   beta     a second unit for testers, made from the first, and a beta build
#   brand    the players' packages made the studio's own and its testers' (signed with a
#            throw-away certificate): what --show prints, the signature, the testers'
#            Duskrun.cfg, and the branded Linux updater's -start fetching live's build by its name
#   week     ten weekly builds, each the one before with one file changed: to beta (its cost
#            first), promoted, and for a bad build (weeks 1, 2, 7, 8, 10) rolled back; status,
#            verify. Live is always at the newest good build players had, never at a bad one. After
#            each week the README's `update-server sync` (More than one machine) keeps two replicas
#            (folders here, behind an `ssh` that runs the command in them): each is sent within
#            10 % of the week's new objects, holds within 5 % of the publisher's disk (du), serves
#            live's release and passes verify
#   replica  the balancer's options in live's environment file, beside the beta unit
#   upgrade  live drained and the package upgraded to a copy of itself with a later version: the
#            package's postinst restarts live's server, which serves again, not draining; the
#            beta unit restarted by the recipe
#   balancer the README's haproxy, in front of the two replicas, each a network namespace
#            linked to this one at the README's address with the replica recipe's options: a
#            player fetches live's build through it, and the replica logs it via 10.0.0.2
#   signed   a signing key for the publish unit (a credential of its drop-in), a build published
#            signed and rolled back signed: each index in the README's format, its signature
#            verified (openssl), its sequence above the one before, a player's folder given it
#   rotate   a second key endorsed by the first, the publish unit signing with it: the index
#            vouched for to an updater holding either key
# Then a player who cannot save a file starts the updater three times: live's metrics count three
# repeat fetches and -exit-status ends with 2; and the replicas on the players' port behind one
# name, the first full: the updater is served by the second.
# systemd need not be the init: the systemctl and journalctl in scripts/recipes/ run the units from
# their files (scripts/recipes/systemctl says how). Everything runs in private namespaces: a
# network of its own (the units' ports are surely free) and private copies of /etc/systemd/system,
# /etc/default, /etc/update-server, /srv and /var/lib/update-server, so the machine's own are
# untouched. The package is
# purged first so that the README's `apt install` installs it, and is left installed.
# Usage, as root, with dist/ made by scripts/package.sh and update-server's package installed:
#   test-recipes.sh            (scripts/test-packages.sh runs it)
#   test-recipes.sh --names    only checks that README.md holds these recipes and no other (any
#                              user, nothing installed: the readme_recipes test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wait_until.sh
version=$(sed -n 's/^project(updater VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
tarball=$root/dist/updater-$version-linux-x64.tar.gz
zip=$root/dist/updater-$version-windows-x64.zip
state=/var/lib/update-server
store=$state/store
# The recipes in the order they run; the README must hold each, and no other.
recipes=(service beta brand week replica upgrade balancer signed brand-key rotate)

fail() {
  echo "test-recipes: FAILED: $*" >&2
  [ -z "${RECIPE_UNITS:-}" ] || tail -n 5 "$RECIPE_UNITS"/*.log >&2
  exit 1
}

# NAME [FILE] -> the line of its opening fence in README.md (or FILE), then its lines.
recipe_start() {
  grep -n -E "^\`\`\`[a-z]* (.* )?recipe=$1( |\$)" "${2:-README.md}" | cut -d: -f1
}
recipe_text() {
  awk -v start="$(recipe_start "$@")" 'NR > start && /^```/ { exit } NR > start { print }' \
    "${2:-README.md}"
}
recipe_names() {
  grep -o -E '^```[a-z]* (.* )?recipe=[A-Za-z0-9_-]+' README.md | sed 's/.*recipe=//'
}

if [ -z "${UPDATER_RECIPES_IN_NAMESPACE:-}" ]; then
  # A recipe the README gains is one this test must learn to run and check.
  [ "$(recipe_names | LC_ALL=C sort | tr '\n' ' ')" = "$(printf '%s\n' "${recipes[@]}" | LC_ALL=C sort | tr '\n' ' ')" ] ||
    fail "README.md's recipes are '$(recipe_names | tr '\n' ' ')', this test runs '${recipes[*]}'"
  for name in "${recipes[@]}"; do
    (($(recipe_start "$name" | wc -l) == 1)) || fail "README.md has no single recipe=$name block"
    [ -n "$(recipe_text "$name")" ] || fail "README.md's recipe $name is empty"
  done
  if [ "${1:-}" = --names ]; then
    echo "test-recipes: README.md holds the recipes ${recipes[*]}"
    exit 0
  fi
  [ "$(id -u)" = 0 ] || fail "run as root (it installs a package and runs units)"
  dpkg-query -W -f='${Status}' update-server 2>/dev/null | grep -q 'install ok installed' ||
    fail "install dist/'s update-server package first (test-packages.sh does)"
  # The README's apt line installs what the package depends on and recommends; here, without a
  # network, only from what the machine holds (scripts/install-deps.sh tests installs it).
  deb=dist/update-server_${version}_amd64.deb
  for wanted in $(dpkg-deb -f "$deb" Depends Recommends | sed 's/^[A-Za-z]*: //' | tr ',' '\n' |
    sed 's/|.*//; s/(.*)//; s/ //g'); do
    dpkg-query -W -f='${Status}' "$wanted" 2>/dev/null | grep -q 'install ok installed' ||
      fail "$deb wants $wanted, which is not installed: apt would fetch it (add it to install-deps.sh)"
  done
  keys_before=$(ls -A /etc/update-server 2>/dev/null || echo none)
  UPDATER_RECIPES_IN_NAMESPACE=1 unshare --net --mount --propagation private \
    bash -c 'ip link set lo up && exec bash "$0"' "$0"
  [ -z "$(find /etc/systemd/system -name 'update-server*')" ] ||
    fail "the recipes left a unit in the machine's /etc/systemd/system"
  [ "$(ls -A /etc/update-server 2>/dev/null || echo none)" = "$keys_before" ] ||
    fail "the recipes changed the machine's /etc/update-server"
  echo "test-recipes: README recipes ${recipes[*]} ran as written on $(update-server --version)"
  exit 0
fi

# In the namespaces.
umask 022
work=$(mktemp -d)
chmod 755 "$work"
export RECIPE_UNITS=$work/units
stop_recipe() {  # NAME: ends what run_recipe NAME background started
  local group=$work/$1.group
  [ -f "$group" ] || return 0
  kill -- "-$(cat "$group")" 2>/dev/null || true
  wait "$(cat "$group")" 2>/dev/null || true
  rm "$group"
}
cleanup() {
  local status=$? pid
  set +e
  [ "$status" = 0 ] || tail -n 5 "$work"/replicas/*.log "$work/sync.out" >&2 2>/dev/null
  exec 4>&-
  stop_recipe balancer
  for pid in "$RECIPE_UNITS"/*.pid "$work"/replicas/*.pid; do
    [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null
  done
  for pid in "$RECIPE_UNITS"/*.pid "$work"/replicas/*.pid; do
    [ -f "$pid" ] && timeout 60 tail --pid="$(cat "$pid")" -f /dev/null
  done
  umount /etc/hosts /etc/systemd/system /etc/default /srv /etc/update-server "$state" \
    "$work"/replica-net* 2>/dev/null
  [ ! -e "$work/made-etc-update-server" ] || rmdir /etc/update-server
  rm -rf "$work"
}
trap cleanup EXIT

for dir in /etc/systemd/system /etc/default; do
  mkdir -p "$work/copy$dir"
  cp -a "$dir/." "$work/copy$dir/"
  mount --bind "$work/copy$dir" "$dir"
done
mount -t tmpfs -o mode=0755 tmpfs /srv
# The signing keys' folder the signed recipe makes: a private one, so that no key reaches the
# machine's /etc (a folder made here only to hold the mount is removed again by the cleanup).
if [ ! -e /etc/update-server ]; then
  mkdir /etc/update-server
  touch "$work/made-etc-update-server"
fi
mount -t tmpfs -o mode=0755 tmpfs /etc/update-server
# The package's folder as a new machine has it: none of the machine's releases.
install -d -o update-server -g update-server -m 0755 "$work/state"
mount --bind "$work/state" "$state"
dpkg --purge update-server >/dev/null

# The builds the recipes name: each changes readme.txt (1.6 keeps the size of 1.5's); 1.6 deletes a
# file that 1.5 had.
build() {  # VERSION [FILE CONTENT]...
  local folder=/srv/builds/$1
  shift
  mkdir -p "$folder"
  while (($#)); do
    mkdir -p "$(dirname "$folder/$1")"
    printf '%s\n' "$2" >"$folder/$1"
    shift 2
  done
  # One time for every file, as a build tool that makes reproducible builds sets it: a changed
  # file of the same size then looks unchanged to a copy that goes by size and time.
  find "$folder" -exec touch -h -d @1767225600 {} +
}
town_map() { head -c 200000 /dev/zero | tr '\0' "$1"; }
build 1.5 readme.txt "Duskrun 1.5" data/maps/town.map "$(town_map a)" data/old_quest.ini "old"
build 1.6 readme.txt "Duskrun 1.6" data/maps/town.map "$(town_map a)" data/quest.ini "1.6"
build 1.7-rc1 readme.txt "Duskrun 1.7-rc1" data/maps/town.map "$(town_map b)" data/quest.ini "1.6"
build 1.7 readme.txt "Duskrun 1.7" data/maps/town.map "$(town_map c)" data/quest.ini "1.7" \
  data/maps/marsh.map "$(town_map d)"
# Each week's build of the ten below: the same eight files of 1,000,000 incompressible bytes and
# one of 200,000 new each week (the week's change, as its replicas must receive it).
mkdir -p "$work/pool"
for n in 1 2 3 4 5 6 7 8; do head -c 1000000 /dev/urandom >"$work/pool/pak$n.pak"; done
weekly_files() {  # FOLDER: the pool and a new week's file put in the build there
  cp "$work/pool"/*.pak "$1/data/"
  head -c 200000 /dev/urandom >"$1/data/week.pak"
  find "$1" -exec touch -h -d @1767225600 {} +
}
weekly_files /srv/builds/1.7

# NAME [without-rollback]: its lines as one script, stopped at the first that fails; a week whose
# build was good runs without the rollback line and the reload after it (each left as a comment,
# so that a line's number is still its README line).
run_recipe() {
  local name=$1 start script=$work/recipe-$1.sh
  start=$(recipe_start "$name")
  {
    # Line 1 here; the recipe's first line is README line start + 1, here line 2.
    echo "set -euo pipefail; trap 'echo \"README.md line \$((LINENO + $start - 1)) exited \$?: \$BASH_COMMAND\" >&2' ERR; cd \"${RECIPE_FOLDER:-$root}\""
    if [ "${2:-}" = without-rollback ]; then
      recipe_text "$name" | awk '/ update-server rollback / { print "# a good build"; after = 1; next }
        after && $0 == "systemctl reload update-server" { print "#"; after = 0; next }
        { after = 0; print }'
    else
      recipe_text "$name"
    fi
  } >"$script"
  [ "${2:-}" != without-rollback ] || { ! grep -q rollback "$script" &&
    (($(grep -cx 'systemctl reload update-server' "$script") + 1 ==
      $(recipe_text "$name" | grep -cx 'systemctl reload update-server'))); } ||
    fail "the README's $name recipe has its rollback in other lines than this test takes out"
  if [ "${2:-}" = background ]; then
    # A command that runs until it is stopped (the balancer's haproxy): in a process group of its
    # own, which stop_recipe ends.
    PATH="$root/scripts/recipes:$PATH" setsid bash "$script" </dev/null >"$work/$name.out" 2>&1 &
    echo $! >"$work/$name.group"
    return
  fi
  PATH="$root/scripts/recipes:$PATH" bash "$script" >"$work/$name.out" 2>&1 ||
    fail "README recipe '$name':"$'\n'"$(cat "$work/$name.out")"
}

channel_release() {  # CHANNEL -> the release id its link names
  local link=$store/current
  [ "$1" = live ] || link=$store/channels/$1
  basename "$(readlink "$link")"
}
# The newest release the server of UNIT says it serves.
served_by() { grep -a 'serving release' "$RECIPE_UNITS/$1.log" | tail -n 1 | sed 's/.*serving release \([^ ]*\).*/\1/'; }
release_names() {  # ID -> the names its manifest lists, sorted
  tail -n +2 "$store/releases/$1/manifest" | cut -d' ' -f4- | LC_ALL=C sort
}
build_names() {  # VERSION -> its files as a release lists them
  (cd "/srv/builds/$1" && find . -type f -printf '%P\n' | tr / '\\' | LC_ALL=C sort)
}
releases() { find "$store/releases" -mindepth 1 -maxdepth 1 -name '[0-9]*' | wc -l; }
metrics_page() {  # PORT [ADDRESS] -> the page the metrics at ADDRESS (127.0.0.1):PORT serve
  exec 3<>"/dev/tcp/${2:-127.0.0.1}/$1"
  printf 'GET /metrics HTTP/1.0\r\nHost: %s\r\n\r\n' "${2:-127.0.0.1}" >&3
  tr -d '\r' <&3
  exec 3<&-
}
metrics_release() {  # PORT -> the release the metrics at 127.0.0.1:PORT name
  metrics_page "$1" | sed -n 's/^update_server_release_info{release="\([^"]*\)"[,}].* 1$/\1/p'
}

# What a player fetches from port 4040 into an empty folder: exactly the build.
mkdir -p "$work/player-updater"
tar -C "$work/player-updater" -xzf "$tarball"
updater=$work/player-updater/updater
fetch_matches() {  # VERSION
  local game
  game=$(mktemp -d "$work/game.XXXXXX")
  printf '[Game Options]\nLanguage=engl\nRemoteHost_0=localhost\n' >"$game/Duskrun.cfg"
  (cd "$game" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
    timeout 60 "$updater" -start >"$game.out" 2>&1) || fail "the updater ended with $?: $(cat "$game.out")"
  [ "$(tail -n 2 "$game.out")" = $'Update complete.\nChecking end.' ] ||
    fail "the updater: $(cat "$game.out")"
  diff -r --exclude=Duskrun.cfg --exclude=release.index "/srv/builds/$1" "$game" >"$game.diff" ||
    fail "a player fetched other than build $1: $(cat "$game.diff")"
  # A signed release's index comes along, as any listed file.
  local live_release
  live_release=$store/releases/$(channel_release live)
  if [ "$(sed -n '2p' "$live_release/manifest" | cut -d' ' -f4-)" = release.index ]; then
    cmp "$live_release/payloads/0" "$game/release.index" || fail "a player was not given live's index"
  else
    [ ! -e "$game/release.index" ] || fail "a player was given an index live's release does not list"
  fi
}

# Two replicas kept by the README's sync command (More than one machine), as root types it: as the
# store's owner. Each replica is a folder here reached through an `ssh` that runs the command in
# it, its /var/lib/update-server being $RECIPE_REPLICAS/HOST; its `systemctl reload-or-restart
# update-server` signals its server (or starts it: replica1 on 127.0.0.2, replica2 on 127.0.0.3,
# each taking one connection at most, its metrics on port 9404 of its address; on port 4050 while
# the publisher's own server holds 4040 on every address, on $RECIPE_REPLICA_PORT when set).
sync_block=$(awk '/^### More than one machine/ { part = 1 } part && /^```sh/ { code = 1; next }
                  code && /^```/ { exit } code { print }' README.md)
[[ $sync_block == "update-server sync --store $store "* ]] ||
  fail "no sync of $store in the README's More than one machine: $sync_block"
export RECIPE_REPLICAS=$work/replicas RECIPE_REPLICA_BIN=$work/replica-bin
# Each replica as the package leaves it: its /var/lib/update-server, the store not yet made.
install -d -o update-server -g update-server "$RECIPE_REPLICAS" "$RECIPE_REPLICAS/replica1" "$RECIPE_REPLICAS/replica2"
mkdir -p "$work/bin" "$RECIPE_REPLICA_BIN"
cat >"$work/bin/ssh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
while [[ $1 == -* ]]; do case $1 in -[lpioFJ]) shift 2 ;; *) shift ;; esac; done
host=${1#*@}
shift
command="$*"
command=${command//\/var\/lib\/update-server\//$RECIPE_REPLICAS/$host/}
# The replica's store is update-server's, as this command already runs.
command=${command//runuser -u update-server -- /}
export REPLICA_HOST=$host PATH=$RECIPE_REPLICA_BIN:$PATH
exec sh -c "$command"
SH
cat >"$RECIPE_REPLICA_BIN/systemctl" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
[ "$*" = "reload-or-restart update-server" ] || { echo "systemctl: not faked: $*" >&2; exit 1; }
pid_file=$RECIPE_REPLICAS/$REPLICA_HOST.pid
if [ -e "$pid_file" ] && kill -HUP "$(cat "$pid_file")" 2>/dev/null; then exit 0; fi
address=127.0.0.$((1 + ${REPLICA_HOST#replica}))
setsid update-server serve --store "$RECIPE_REPLICAS/$REPLICA_HOST/store" \
  --listen "$address:${RECIPE_REPLICA_PORT:-4050}" \
  --max-connections 1 --metrics "$address:9404" --threads 1 </dev/null \
  >>"$RECIPE_REPLICAS/$REPLICA_HOST.log" 2>&1 &
echo $! >"$pid_file"
SH
chmod 755 "$work/bin/ssh" "$RECIPE_REPLICA_BIN/systemctl"
replica_serves() {  # N RELEASE
  [ "$(grep -as 'serving release' "$RECIPE_REPLICAS/replica$1.log" | tail -n 1 |
    sed 's/.*serving release \([^ ]*\).*/\1/')" = "$2" ]
}
object_names() { (cd "$store/objects" && ls -A | LC_ALL=C sort); }
synced_objects=
# Syncs the week to both replicas and checks what each received and holds: the bytes sent within
# 10 % of the objects new since the last sync, its disk within 5 % of the publisher's, its live
# channel where the publisher's is, served, and verify clean.
sync_week() {  # WEEK
  local week=$1 new changed n sent ours theirs replica live
  live=$(channel_release live)
  mapfile -t new < <(comm -13 <(printf '%s\n' "$synced_objects") <(object_names))
  changed=$(cd "$store/objects" && stat -c %s -- "${new[@]}" /dev/null | awk '{ s += $1 } END { print s + 0 }')
  runuser -u update-server -- env PATH="$work/bin:$PATH" bash -c "$sync_block" >"$work/sync.out" 2>&1 ||
    fail "week $week: the README's sync: $(cat "$work/sync.out")"
  synced_objects=$(object_names)
  ours=$(du -s -B1 "$store" | cut -f1)
  for n in 1 2; do
    replica=$RECIPE_REPLICAS/replica$n/store
    wait_until 30 "replica $n to serve $live" replica_serves "$n" "$live"
    [ "$(basename "$(readlink "$replica/current")")" = "$live" ] || fail "week $week: replica $n's live is not $live"
    sent=$(awk -v dest="replica replica$n:" 'index($0, dest) == 1 && /bytes sent$/ { s += $(NF - 2) }
      END { print s + 0 }' "$work/sync.out")
    theirs=$(du -s -B1 "$replica" | cut -f1)
    echo "test-recipes: week $week: replica $n sent $sent bytes for $changed bytes of new objects;" \
      "disk: publisher $ours bytes, replica $n $theirs"
    ((sent >= changed && sent * 10 <= changed * 11)) ||
      fail "week $week: replica $n was sent $sent bytes for $changed bytes of new objects"
    ((theirs * 100 <= ours * 105 && theirs * 100 >= ours * 95)) ||
      fail "week $week: replica $n holds $theirs bytes, the publisher $ours"
    update-server verify --store "$replica" >"$work/verify.out" 2>&1 ||
      fail "week $week: verify on replica $n: $(cat "$work/verify.out")"
  done
}

# The ten weeks' builds, each through the week's recipe: a bad one rolled back (its release
# marked), a good one left live. Players are always on the newest good build they had.
bad_weeks=" 1 2 7 8 10 "
bad_releases=()
check_week() {  # WEEK
  local week=$1 built live
  built=$(channel_release beta)
  [ "$(release_names "$built")" = "$(build_names 1.7)" ] || fail "week $week: beta is not the week's build"
  live=$(channel_release live)
  if [[ $bad_weeks == *" $week "* ]]; then
    bad_releases+=("$built")
    [ "$live" = "$good_live" ] ||
      fail "week $week: the rollback left live at $live, not at $good_live, the newest good build players had (bad: ${bad_releases[*]})"
  else
    [ "$live" = "$built" ] || fail "week $week: live is at $live, not the week's good build $built"
    good_live=$built
    rm -rf "$work/good-build"
    cp -a /srv/builds/1.7 "$work/good-build"
  fi
  [ "$(served_by update-server.service)" = "$live" ] || fail "week $week: players are not served $live"
  echo "test-recipes: week $week: live at $live$([[ $bad_weeks == *" $week "* ]] && echo " (the week's $built rolled back)")"
  sync_week "$week"
}

# The package, its first release from 1.5, then 1.6 (which deleted a file) as every later build.
run_recipe service
guide=/usr/share/doc/update-server/studio-guide.md
for name in "${recipes[@]}"; do
  [ "$(recipe_text "$name" "$guide")" = "$(recipe_text "$name")" ] ||
    fail "the installed $guide holds another recipe $name than README.md"
done
[ "$(dpkg-query -W -f='${Status}' update-server)" = "install ok installed" ] ||
  fail "the README's apt line left update-server '$(dpkg-query -W -f='${Status}' update-server)'"
[ -L /etc/systemd/system/multi-user.target.wants/update-server.service ] ||
  fail "update-server.service is not enabled"
[ "$(PATH="$root/scripts/recipes:$PATH" systemctl is-active update-server || true)" = active ] ||
  fail "update-server.service is not running"
live_1_6=$(channel_release live)
(($(releases) == 2)) || fail "two builds published make $(releases) releases"
first=$(find "$store/releases" -mindepth 1 -maxdepth 1 -name '[0-9]*' ! -name "$live_1_6" -printf '%f\n')
[ "$(release_names "$first")" = "$(build_names 1.5)" ] || fail "the first release is not build 1.5"
[ "$(release_names "$live_1_6")" = "$(build_names 1.6)" ] ||
  fail "live's release lists other files than build 1.6 (a file the build deleted kept?):"$'\n'"$(release_names "$live_1_6")"
[ "$(served_by update-server.service)" = "$live_1_6" ] || fail "update-server.service does not serve 1.6"
grep -q "serving release $live_1_6" "$work/service.out" || fail "journalctl showed no serving line"
fetch_matches 1.6

# Testers on their own unit and port.
run_recipe beta
beta_unit=/etc/systemd/system/update-server-beta.service
report=$(systemd-analyze verify "$beta_unit" 2>&1) || true
[ -z "$report" ] || fail "systemd-analyze verify $beta_unit: $report"
beta_rc=$(channel_release beta)
[ "$(release_names "$beta_rc")" = "$(build_names 1.7-rc1)" ] || fail "beta is not build 1.7-rc1"
[ "$(served_by update-server-beta.service)" = "$beta_rc" ] || fail "the beta unit does not serve 1.7-rc1"
grep -q "channel beta on 0.0.0.0:4041" "$RECIPE_UNITS/update-server-beta.service.log" ||
  fail "the beta unit does not serve on 4041: $(cat "$RECIPE_UNITS/update-server-beta.service.log")"
[ "$(metrics_release 9405)" = "$beta_rc" ] || fail "the beta unit's metrics (9405) name another release"
[ "$(metrics_release 9404)" = "$live_1_6" ] || fail "live's metrics (9404) name another release"
[ "$(channel_release live)" = "$live_1_6" ] || fail "a beta publish moved live"

# The studio's own players' packages, from the released ones, signed with a throw-away
# certificate; the branded Linux updater's -start fetches live's build from the name it was
# branded with (a hosts file of this mount namespace puts it on this machine).
mkdir -p /srv/players/beta /srv/signing
cp "$tarball" "$zip" /srv/players/
printf '[Game Options]\r\nLanguage=engl\r\nRemoteHost_0=beta.duskrun.example\r\n' \
  >/srv/players/beta/Duskrun.cfg
(umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Duskrun Studio" \
  -keyout /srv/signing/duskrun.key -out /srv/signing/duskrun.crt 2>/dev/null)
run_recipe brand
for line in "host: updates.duskrun.example" "CompanyName: Duskrun Studio" "ProductName: Duskrun" \
  "FileDescription: Duskrun updater" "FileVersion: $version" "manifest version: $version.0" \
  "signed: yes"; do
  grep -qxF "$line" "$work/brand.out" || fail "the brand recipe's --show lacks '$line'"
done
grep -q '^Signature verification: ok' "$work/brand.out" || fail "the brand recipe's signature"
beta_record=$(update-server brand --show /srv/players/duskrun-beta-updater-windows.zip)
grep -qxF "host: beta.duskrun.example" <<<"$beta_record" &&
  grep -qxF "ProductName: Duskrun beta" <<<"$beta_record" ||
  fail "the testers' zip: $beta_record"
[ "$(unzip -p /srv/players/duskrun-beta-updater-windows.zip Duskrun.cfg)" = "$(cat /srv/players/beta/Duskrun.cfg)" ] ||
  fail "the testers' zip holds not their Duskrun.cfg at its top"
tar -xzOf /srv/players/duskrun-beta-updater-linux.tar.gz Duskrun.cfg | cmp -s - /srv/players/beta/Duskrun.cfg ||
  fail "the testers' tarball holds not their Duskrun.cfg at its top"
branded=$work/branded-game
mkdir -p "$branded"
tar -C "$branded" -xzf /srv/players/duskrun-updater-linux.tar.gz
printf '[Game Options]\nLanguage=engl\n' >"$branded/Duskrun.cfg"
cp /etc/hosts "$work/brand-hosts"
printf '127.0.0.8 updates.duskrun.example\n' >>"$work/brand-hosts"
mount --bind "$work/brand-hosts" /etc/hosts
(cd "$branded" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
  timeout 60 ./updater -start >"$work/branded.out" 2>&1) ||
  fail "the branded updater ended with $?: $(cat "$work/branded.out")"
umount /etc/hosts
[ "$(tail -n 2 "$work/branded.out")" = $'Update complete.\nChecking end.' ] &&
  cmp -s /srv/builds/1.6/readme.txt "$branded/readme.txt" ||
  fail "the branded updater did not fetch live's build: $(cat "$work/branded.out")"

# The week: 1.7 to the testers (its cost first, which publishes nothing), promoted, rolled back.
before=$(releases)
run_recipe week
(($(releases) == before + 1)) || fail "the week's two publish lines (one a dry run) made $(($(releases) - before)) releases"
beta_1_7=$(channel_release beta)
[ "$(release_names "$beta_1_7")" = "$(build_names 1.7)" ] || fail "beta is not build 1.7 after the week"
[ "$(served_by update-server-beta.service)" = "$beta_1_7" ] || fail "the beta unit does not serve 1.7"
grep -q "serving release $beta_1_7" "$RECIPE_UNITS/update-server.service.log" ||
  fail "players were never served 1.7 after the promote"
[ "$(channel_release live)" = "$live_1_6" ] || fail "the rollback left live at $(channel_release live), not 1.6's $live_1_6"
[ "$(served_by update-server.service)" = "$live_1_6" ] || fail "players are not served 1.6 after the rollback"
grep -q "$beta_1_7" "$work/week.out" || fail "status did not list 1.7's release: $(cat "$work/week.out")"
[ -f "$store/releases/$beta_1_7/label" ] || fail "the week's publish gave 1.7 no label"
# Each change's cost as the week printed it, for the players it changes: the testers (who hold
# 1.7-rc1) for the beta publish, live's players (on 1.6) for the promote and its dry run, and
# back from 1.7 for the rollback.
for cost in "update for beta's players, from release $beta_rc" \
  "update for live's players, from release $live_1_6 to release $beta_1_7" \
  "update for live's players, from release $beta_1_7 to release $live_1_6"; do
  grep -qF "$cost" "$work/week.out" || fail "the week printed no '$cost …':"$'\n'"$(cat "$work/week.out")"
done
(($(grep -cF "update for live's players, from release $live_1_6 to release $beta_1_7" "$work/week.out") == 2)) ||
  fail "the promote's dry run and the promote did not both print live's cost"
# Live's history as status tells it: 1.7 served, then rolled back from, 1.6 now.
update-server status --store "$store" --json | python3 -c '
import json, sys
live = next(c for c in json.load(sys.stdin)["channels"] if c["name"] == "live")
marked = [e["release"] for e in live["history"] if e["rolled_back"]]
sys.exit(not (live["release"] == sys.argv[1] and marked == [sys.argv[2]]))' "$live_1_6" "$beta_1_7" ||
  fail "status --json does not show live back on 1.6 with 1.7 rolled back from:"$'\n'"$(update-server status --store "$store")"
label=$(cat "$store/releases/$beta_1_7/label")
grep -qF "$label" "$work/week.out" || fail "status did not show 1.7's label '$label'"
metrics_page 9405 | grep -qF "release=\"$beta_1_7\",label=\"$label\"" ||
  fail "the beta unit's metrics do not show 1.7's label '$label'"
fetch_matches 1.6
good_live=$live_1_6
check_week 1

# The next week, its build where the README names it: a fixed 1.7 to the testers, promoted, and
# bad again. The rollback takes players back to 1.6, which they had, never to last week's 1.7.
rm -rf /srv/builds/1.7
build 1.7 readme.txt "Duskrun 1.7.1" data/maps/town.map "$(town_map e)" data/quest.ini "1.7" \
  data/maps/marsh.map "$(town_map d)"
weekly_files /srv/builds/1.7
run_recipe week
beta_1_7_1=$(channel_release beta)
[ "$beta_1_7_1" != "$beta_1_7" ] && [ "$(release_names "$beta_1_7_1")" = "$(build_names 1.7)" ] ||
  fail "beta is not the fixed 1.7 after the second week"
[ "$(channel_release live)" = "$live_1_6" ] ||
  fail "the second week's rollback left live at $(channel_release live), not 1.6's $live_1_6 (last week's bad 1.7 is $beta_1_7)"
[ "$(served_by update-server.service)" = "$live_1_6" ] || fail "players are not served 1.6 after the second week"
fetch_matches 1.6
check_week 2

# Weeks 3 to 10, each build the week before's with a new week.pak: the week's recipe, a good
# build left live, a bad one rolled back (7 after good weeks, 8 right after 7's rollback, 10).
for week in 3 4 5 6 7 8 9 10; do
  weekly_files /srv/builds/1.7
  if [[ $bad_weeks == *" $week "* ]]; then run_recipe week; else run_recipe week without-rollback; fi
  check_week "$week"
done
# Live's history as status tells it: each bad build marked, never returned to.
update-server status --store "$store" --json | python3 -c '
import json, sys
live = next(c for c in json.load(sys.stdin)["channels"] if c["name"] == "live")
marked = {e["release"] for e in live["history"] if e["rolled_back"]}
sys.exit(not (marked >= set(sys.argv[2:]) and live["release"] == sys.argv[1]))' "$good_live" "${bad_releases[@]}" ||
  fail "status --json does not mark every bad build rolled back:"$'\n'"$(update-server status --store "$store")"

# The store as the hand-run commands left it is one the publish unit still writes: 1.7, whose
# payloads the weeks stored, goes on to players as the service recipe's later builds do.
weekly_files /srv/builds/1.7  # week 10's build, fixed
rsync -a --delete --checksum /srv/builds/1.7/ "$state/incoming/"
PATH="$root/scripts/recipes:$PATH" systemctl start update-server-publish ||
  fail "the publish unit cannot publish 1.7 into the store the week left"
live_1_7=$(channel_release live)
[ "$(release_names "$live_1_7")" = "$(build_names 1.7)" ] || fail "the publish unit did not make 1.7 live"
[ "$(served_by update-server.service)" = "$live_1_7" ] || fail "the publish unit's release is not served"

# A replica's balancer options in live's environment file (as the shipped example has them) take
# ports the beta unit does not: both units serve side by side, and live's agent answers.
run_recipe replica
[ "$(grep '^UPDATE_SERVER_BALANCER=' /usr/share/doc/update-server/examples/haproxy/replica.env)" = \
  "$(cat /etc/default/update-server)" ] || fail "the README's replica options are not replica.env's"
PATH="$root/scripts/recipes:$PATH" systemctl restart update-server-beta ||
  fail "the beta unit does not start beside a replica's options"
agent_port=$(sed -n 's/^UPDATE_SERVER_BALANCER=.*--agent [0-9.]*:\([0-9]*\).*/\1/p' /etc/default/update-server)
# The agent answers the balancer alone (the options' --proxy-from): asked from the balancer's
# address, which this test's own network namespace holds on its loopback for the moment, and from
# 127.0.0.1, which it must not answer.
balancer=$(sed -n 's|^UPDATE_SERVER_BALANCER=.*--proxy-from \([0-9.]*\)/32.*|\1|p' /etc/default/update-server)
[ -n "$balancer" ] || fail "no balancer's address in the replica's options: $(cat /etc/default/update-server)"
ask_agent() { # FROM: the agent's first line to a connection from (and to) that local address
  python3 - "$1" "$agent_port" <<'PY'
import socket, sys
with socket.socket() as s:
    s.settimeout(10)
    s.bind((sys.argv[1], 0))
    s.connect((sys.argv[1], int(sys.argv[2])))
    try:
        print(s.makefile().readline().strip())
    except ConnectionResetError:
        print()  # closed unanswered
PY
}
ask_agent_as_balancer() {
  ip addr add "$balancer/32" dev lo
  ask_agent "$balancer"
  ip addr del "$balancer/32" dev lo
}
agent_reply=$(ask_agent_as_balancer)
stranger_reply=$(ask_agent 127.0.0.1)
[ "$agent_reply" = "up ready" ] || fail "live's agent on $agent_port answered '$agent_reply'"
[ -z "$stranger_reply" ] || fail "live's agent answered '$stranger_reply' to an address it does not trust"
[ "$(metrics_release 9405)" = "$(channel_release beta)" ] ||
  fail "the beta unit serves another release beside the replica's options"
fetch_matches 1.7

# The README's upgrade, to a later version: this package with a version above its own, in a
# dist/ of its own where the recipe's apt line finds it. systemd's folder of a running system is
# made for the upgrade where systemd is not the init, so that the postinst acts as it would there.
next_version=$version+1
mkdir -p "$work/next/dist"
dpkg-deb -R "dist/update-server_${version}_amd64.deb" "$work/next/package"
sed -i "s/^Version: .*/Version: $next_version/" "$work/next/package/DEBIAN/control"
dpkg-deb -b --root-owner-group "$work/next/package" \
  "$work/next/dist/update-server_${next_version}_amd64.deb" >/dev/null
live_before=$(cat "$RECIPE_UNITS/update-server.service.pid")
beta_before=$(cat "$RECIPE_UNITS/update-server-beta.service.pid")
systemd_folder=
if [ ! -d /run/systemd/system ]; then
  systemd_folder=/run/systemd
  [ -d "$systemd_folder" ] || systemd_folder=/run
  mount -t tmpfs -o mode=0755 tmpfs "$systemd_folder"
  mkdir -p /run/systemd/system
fi
# A container's policy-rc.d that refuses every service action (Docker's exits 101) is set aside
# for the upgrade: a machine that runs the server has none.
policy=
if [ -x /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 0\n' >"$work/policy-rc.d"
  chmod 755 "$work/policy-rc.d"
  mount --bind "$work/policy-rc.d" /usr/sbin/policy-rc.d
  policy=/usr/sbin/policy-rc.d
fi
# apt runs dpkg with a PATH of its own (DPkg::Path): the stand-in systemctl first in it too.
printf 'DPkg::Path "%s:/usr/sbin:/usr/bin:/sbin:/bin";\n' "$root/scripts/recipes" >"$work/apt.conf"
APT_CONFIG=$work/apt.conf RECIPE_FOLDER=$work/next run_recipe upgrade
[ -z "$systemd_folder" ] || umount "$systemd_folder"
[ -z "$policy" ] || umount "$policy"
[ "$(dpkg-query -W -f='${Version}' update-server)" = "$next_version" ] ||
  fail "the README's upgrade left update-server $(dpkg-query -W -f='${Version}' update-server)"
grep -q '^draining: new dialogues are refused' "$RECIPE_UNITS/update-server.service.log" ||
  fail "the upgrade recipe did not drain live's server first"
live_after=$(cat "$RECIPE_UNITS/update-server.service.pid" 2>/dev/null || true)
beta_after=$(cat "$RECIPE_UNITS/update-server-beta.service.pid" 2>/dev/null || true)
[ -n "$live_after" ] && [ "$live_after" != "$live_before" ] && kill -0 "$live_after" ||
  fail "the upgrade did not restart live's server (process $live_before, now '${live_after}'):"$'\n'"$(cat "$work/upgrade.out")"
[ -n "$beta_after" ] && [ "$beta_after" != "$beta_before" ] && kill -0 "$beta_after" ||
  fail "the upgrade recipe did not restart the beta unit (process $beta_before, now '${beta_after}')"
metrics_page 9404 | grep -qx 'update_server_draining 0' ||
  fail "live's server drains after the upgrade"
agent_reply=$(ask_agent_as_balancer)
[ "$agent_reply" = "up ready" ] || fail "live's agent answered '$agent_reply' after the upgrade"
fetch_matches 1.7
echo "test-recipes: upgraded to $next_version: live's server drained, restarted by the package" \
  "(process $live_before -> $live_after), its agent '$agent_reply'; the beta unit restarted"

# A player who cannot save a file (read-only, here a file of a user the updater does not run as)
# fetches it on every start and is told the update is complete: live's server counts each time
# again as a repeat fetch (this address was sent that file of live's release by the fetch above),
# and -exit-status ends with 2, "a file was not saved".
repeats() {  # -> live's update_server_repeat_fetches_total for its release
  metrics_page 9404 | awk -v series="update_server_repeat_fetches_total{release=\"$live_1_7\"}" \
    '$1 == series { n = $2 } END { print n + 0 }'
}
player=$work/player
cp -a /srv/builds/1.7 "$player"
printf 'last week\n' >"$player/data/week.pak"
chmod 444 "$player/data/week.pak"
chown -R nobody: "$player"
chown root: "$player/data/week.pak"
printf '[Game Options]\nLanguage=engl\nRemoteHost_0=localhost\n' >"$player/Duskrun.cfg"
before=$(repeats)
for switch in "" "" -exit-status; do
  status=0
  (cd "$player" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
    timeout 60 runuser -u nobody -- "$updater" -start $switch >"$player.out" 2>&1) || status=$?
  grep -qx "Unable to save file." "$player.out" && grep -qx "Update complete." "$player.out" ||
    fail "a player who cannot save week.pak: $(cat "$player.out")"
  [ -n "$switch" ] || [ "$status" = 0 ] || fail "-start alone ended with $status, not 0"
done
[ "$status" = 2 ] || fail "-start -exit-status ended with $status for a file not saved, not 2"
after=$(repeats)
echo "test-recipes: a player who cannot save a file, three starts: update_server_repeat_fetches_total" \
  "$before -> $after; -start -exit-status ended with $status"
((after == before + 3)) || fail "three fetches of a file not saved counted $((after - before)) repeats"

# The replicas on the players' port, once the publisher's server is stopped: their servers
# stopped, then the sync of the publish unit's 1.7, whose reload starts them again.
PATH="$root/scripts/recipes:$PATH" systemctl stop update-server
for pid in "$RECIPE_REPLICAS"/*.pid; do
  kill "$(cat "$pid")"
  timeout 60 tail --pid="$(cat "$pid")" -f /dev/null
  rm "$pid"
done
RECIPE_REPLICA_PORT=4040 sync_week "11 (the publish unit's 1.7)"

# A full replica sends its players on: the updater's server name (localhost, as the tarball is
# built) given both replicas' addresses by a hosts file of this mount namespace, the first holding
# its one connection (the test's): the updater is served live's build by the second.
source tests/e2e/two_addresses.sh
name_two_addresses localhost "$work"
first=${addresses[0]}
full=$((${first##*.} - 1))
exec 4<>"/dev/tcp/$first/4040"
replica_open() { metrics_page 9404 "$first" | grep -qx 'update_server_connections_open 1'; }
wait_until 30 "replica $full to hold the test's connection" replica_open
fetch_matches 1.7
grep -q "refused: " "$RECIPE_REPLICAS/replica$full.log" ||
  fail "the full replica $full did not turn the player away: $(tail -n 3 "$RECIPE_REPLICAS/replica$full.log")"
exec 4>&-
echo "test-recipes: replica $full full ($first): the player was served 1.7 by the next address"

# The balancer as the README starts it, in this network namespace (its address 10.0.0.2 towards
# the replicas), in front of the two replicas, each now on a machine of its own: a network
# namespace linked to this one, its address the one the README names (10.0.0.11, 10.0.0.12),
# running the shipped unit's serve line with the replica recipe's options as written (the
# PROXY header only from 10.0.0.2, the agent on 0.0.0.0:4042). A player fetches live's build
# through the balancer's 0.0.0.0:4040, and the replica that serves it logs the player's own
# address, via the balancer's.
umount /etc/hosts
for pid in "$RECIPE_REPLICAS"/*.pid; do
  kill "$(cat "$pid")"
  timeout 60 tail --pid="$(cat "$pid")" -f /dev/null
  rm "$pid"
done
source /etc/default/update-server
serve_line=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/update-server.service)
[[ $serve_line == *" --store $store "*' $UPDATE_SERVER_BALANCER' ]] ||
  fail "the unit's serve line is not the one this test runs on each replica: $serve_line"
serve_line=${serve_line//"$store"/'$REPLICA_STORE'}
for n in 1 2; do
  net=$work/replica-net$n
  touch "$net"
  unshare --net="$net" true
  ip link add "replica$n" type veth peer name eth0 netns "$net"
  ip addr add 10.0.0.2/32 dev "replica$n"
  ip link set "replica$n" up
  ip route add "10.0.0.1$n/32" dev "replica$n" src 10.0.0.2
  nsenter --net="$net" sh -c "ip link set lo up && ip link set eth0 up &&
    ip addr add 10.0.0.1$n/32 dev eth0 && ip route add 10.0.0.2/32 dev eth0"
  log=$RECIPE_REPLICAS/replica$n.balanced.log
  # As the store's owner, in a subshell, so that the cleanup's wait for its end is not on a child.
  (REPLICA_STORE=$RECIPE_REPLICAS/replica$n/store UPDATE_SERVER_BALANCER=$UPDATE_SERVER_BALANCER \
    nsenter --net="$net" setsid setpriv --reuid=update-server --regid=update-server --clear-groups \
    sh -c "exec $serve_line" </dev/null >"$log" 2>&1 &
    echo $! >"$RECIPE_REPLICAS/replica$n.pid")
done
replica_ready() { grep -q "serving release $live_1_7" "$RECIPE_REPLICAS/replica$1.balanced.log"; }
wait_until 30 "replica 1 on 10.0.0.11 to serve $live_1_7" replica_ready 1
wait_until 30 "replica 2 on 10.0.0.12 to serve $live_1_7" replica_ready 2
run_recipe balancer background
balancer_listens() { ss -Htln 'sport = 4040' | grep -q .; }
wait_until 30 "the README's haproxy to listen on 4040" balancer_listens
fetch_matches 1.7
stop_recipe balancer
grep -h " via 10.0.0.2:" "$RECIPE_REPLICAS"/replica[12].balanced.log >"$work/via" ||
  fail "no replica logged a player via the balancer 10.0.0.2: $(tail -n 3 "$RECIPE_REPLICAS"/replica[12].balanced.log)"
grep -q "127.0.0.1:[0-9]* via 10.0.0.2:" "$work/via" ||
  fail "the replica's log names another player than the updater at 127.0.0.1: $(cat "$work/via")"
echo "test-recipes: the README's haproxy: the player was served 1.7 by a replica that logged: $(head -n 1 "$work/via")"

# Signed releases as the README sets them up: the publisher's server started again (the replicas
# took its port above), a build 1.8 published signed by the publish unit with the key the signed
# recipe made, then rolled back signed. Each index is checked as an updater holding the key checks
# it (tests/server/index_holds.py: the format, the signature by openssl), the rollback's above
# the publish's, and a player fetches the build back with its index.
PATH="$root/scripts/recipes:$PATH" systemctl start update-server
rm -rf /srv/builds/1.8
cp -a /srv/builds/1.7 /srv/builds/1.8
printf 'Duskrun 1.8\n' >/srv/builds/1.8/readme.txt
index_holds() { python3 "$root/tests/server/index_holds.py" "$@"; }
index_of() { echo "$store/releases/$1/payloads/0"; }
live_before=$(channel_release live)
run_recipe signed
first_key=$(grep -xE '[A-Za-z0-9+/]{87}=' "$work/signed.out" | head -n 1)
[ -n "$first_key" ] || fail "keygen printed no public key: $(cat "$work/signed.out")"
[ "$(stat -c '%a %U' /etc/update-server/release.key)" = "600 update-server" ] ||
  fail "the key file is $(stat -c '%a %U' /etc/update-server/release.key), not 600 update-server's"
! grep -qF -- "$(sed -n 2p /etc/update-server/release.key)" "$work/signed.out" "$RECIPE_UNITS"/*.log ||
  fail "the private key reached an output"
signed_live=$(channel_release live)
signed_1_8=$(sed -n 'x; $p' "$store/channels/live.log" | cut -d' ' -f1)
[ "$(release_names "$signed_1_8")" = "$( (build_names 1.8; echo release.index) | LC_ALL=C sort)" ] ||
  fail "the publish unit's signed release $signed_1_8 is not build 1.8 with its index"
sequence_1_8=$(index_holds "$(index_of "$signed_1_8")" "$first_key" channel=live "release=$signed_1_8") ||
  fail "the publish unit's index of 1.8"
sequence_back=$(index_holds "$(index_of "$signed_live")" "$first_key" channel=live "release=$signed_live") ||
  fail "the signed rollback's index"
((sequence_back > sequence_1_8)) || fail "the rollback's sequence $sequence_back is not above 1.8's $sequence_1_8"
[ "$(cat "$store/releases/$signed_live/resigned-from")" = "$live_before" ] ||
  fail "the signed rollback does not serve $live_before's files"
[ "$(served_by update-server.service)" = "$signed_live" ] || fail "players are not served the signed rollback"
fetch_matches 1.7
echo "test-recipes: signed: 1.8 as $signed_1_8 (sequence $sequence_1_8), rolled back to 1.7 as $signed_live (sequence $sequence_back)"

# The players' packages branded with the key: their updater takes the signed build into a new
# game folder, its index with it.
run_recipe brand-key
keyed_record=$(update-server brand --show /srv/players/duskrun-updater-windows-keyed.zip)
grep -qxF "release key: $first_key" <<<"$keyed_record" || fail "the keyed zip does not hold the key: $keyed_record"
keyed=$work/keyed-game
mkdir -p "$keyed"
tar -C "$keyed" -xzf /srv/players/duskrun-updater-linux-keyed.tar.gz
printf '[Game Options]\nLanguage=engl\n' >"$keyed/Duskrun.cfg"
keyed_start() { # OUT
  mount --bind "$work/brand-hosts" /etc/hosts
  local status=0
  (cd "$keyed" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
    timeout 60 ./updater -start -exit-status >"$1" 2>&1) || status=$?
  umount /etc/hosts
  return $status
}
keyed_start "$work/keyed.out" || fail "the keyed updater ended with $?: $(cat "$work/keyed.out")"
[ "$(tail -n 2 "$work/keyed.out")" = $'Update complete.\nChecking end.' ] &&
  cmp -s /srv/builds/1.7/readme.txt "$keyed/readme.txt" && cmp -s "$(index_of "$signed_live")" "$keyed/release.index" ||
  fail "the keyed updater did not take the signed build: $(cat "$work/keyed.out")"

# The key changed: the publish unit signs with the second key, and the index carries the first
# key's endorsement, so that updaters holding either accept it.
run_recipe rotate
second_key=$(grep -xE '[A-Za-z0-9+/]{87}=' "$work/rotate.out" | head -n 1)
[ -n "$second_key" ] && [ "$second_key" != "$first_key" ] || fail "the second keygen printed no new key"
rotated=$(channel_release live)
[ "$rotated" != "$signed_live" ] || fail "the publish unit published nothing with the second key"
sequence_rotated=$(index_holds "$(index_of "$rotated")" "$second_key" "key=$second_key") ||
  fail "the index of the second key"
index_holds "$(index_of "$rotated")" "$first_key" >/dev/null ||
  fail "the index of the second key is not vouched for to an updater holding the first"
((sequence_rotated > sequence_back)) || fail "the second key's sequence $sequence_rotated is not above $sequence_back"
[ "$(served_by update-server.service)" = "$rotated" ] || fail "players are not served the second key's release"
fetch_matches 1.8
echo "test-recipes: rotate: $rotated signed by the second key (sequence $sequence_rotated), endorsed by the first"

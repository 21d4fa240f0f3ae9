#!/usr/bin/env bash
# The per-network limit with real IPv6 players: in a private network namespace, loopback holds
# addresses from three /64s of one /48 and one of another /48. With two connections a /64 and
# five a /48, the sixth player of the first /48 is refused by its network though its own /64 has
# room, and the other /48's player is served; the log names each player in brackets.
# Usage: network_limit.sh UPDATE_SERVER
set -euo pipefail
server=$(realpath "$1")

source "$(dirname "$0")/private_network.sh"
source "$(dirname "$0")/../../scripts/wait_until.sh"

work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

players=(2001:db8:1:1::1 2001:db8:1:1::2 2001:db8:1:2::1 2001:db8:1:2::2 2001:db8:1:3::1
  2001:db8:1:3::2 2001:db8:2:1::1)
for address in "${players[@]}"; do ip -6 addr add "$address/128" dev lo nodad; done

mkdir "$work/source"
echo "version 1" >"$work/source/readme.txt"
"$server" publish --store "$work/store" "$work/source" >/dev/null
: >"$work/server.log"
"$server" serve --store "$work/store" --listen '[::1]:0' --max-per-address 2 \
  --max-per-network 5 2>"$work/server.log" &
pid=$!
serving() { grep -q "serving release" "$work/server.log"; }
wait_until 30 "update-server to listen" serving
port=$(sed -n 's/^serving release .* on \[::1\]:\([0-9]*\)$/\1/p' "$work/server.log")
[ -n "$port" ] || fail "no port in: $(cat "$work/server.log")"

# Each player in turn, holding its connection open: what it was sent before the server's close
# (or its reset) or within 10 s: "greeted" or "closed".
python3 - "$port" "${players[@]}" >"$work/players.out" <<'PY'
import socket, sys
port, held = int(sys.argv[1]), []
for address in sys.argv[2:]:
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.settimeout(10)
    s.connect(("::1", port))
    try:
        s.sendall(b"Hello1\r\n")
        got = s.recv(64)
    except ConnectionResetError:  # closed at once, before the greeting was read
        got = b""
    print(address, "greeted" if got == b"Greetings\r\n" else "closed" if got == b"" else repr(got))
    held.append(s)
PY
cat >"$work/expected" <<'OUT'
2001:db8:1:1::1 greeted
2001:db8:1:1::2 greeted
2001:db8:1:2::1 greeted
2001:db8:1:2::2 greeted
2001:db8:1:3::1 greeted
2001:db8:1:3::2 closed
2001:db8:2:1::1 greeted
OUT
diff "$work/expected" "$work/players.out" || fail "the players were not served as the limits say"
refused() { grep -q '^\[2001:db8:1:3::2\]:[0-9]* refused: max_per_network$' "$work/server.log"; }
wait_until 10 "the refusal's line" refused
echo "PASS: five players of one /48 served, the sixth refused by its network, another /48 served"

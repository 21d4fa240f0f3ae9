# Sourced by the end-to-end scripts that give one host name two loopback addresses through a hosts
# file of their own, in a private mount and network namespace.

# Usage: in_private_namespace "$@", before the script does anything: runs the script again in a
# private mount and network namespace with loopback up; exits 77 (skipped) where none can be made.
in_private_namespace() {
  [ -z "${UPDATER_E2E_IN_NAMESPACE:-}" ] || return 0
  if ! unshare --mount --net true 2>/dev/null; then
    echo "no private mount and network namespace can be made here (needs root): skipped"
    exit 77
  fi
  exec env UPDATER_E2E_IN_NAMESPACE=1 unshare --mount --net \
    bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
}

# Usage: name_two_addresses HOST WORK. HOST becomes 127.0.0.2 and 127.0.0.3 by WORK/hosts bound
# over /etc/hosts; sets `addresses` to them in the resolver's order: getaddrinfo's as the updater
# calls it (IPv4, a stream, no flags), which both systems' updaters end in. Calls the script's
# fail when the resolver does not give both.
name_two_addresses() {
  local host=$1 work=$2
  printf '127.0.0.2 %s\n127.0.0.3 %s\n' "$host" "$host" >"$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
  mapfile -t addresses < <(python3 -c '
import socket, sys
for entry in socket.getaddrinfo(sys.argv[1], None, socket.AF_INET, socket.SOCK_STREAM):
    print(entry[4][0])' "$host")
  [ "${#addresses[@]}" = 2 ] || fail "the hosts file gives $host as: ${addresses[*]}"
}

# Sourced first by an end-to-end script that must run in a network namespace of its own (its own
# loopback, so that its servers may take any port, 4040 included): runs the script again there,
# with the same arguments, or skips it (exit 77) where no namespace can be made.
if [ -z "${UPDATER_E2E_IN_NAMESPACE:-}" ]; then
  if ! unshare --net true 2>/dev/null; then
    echo "no private network namespace can be made here (needs root or user namespaces): skipped"
    exit 77
  fi
  exec env UPDATER_E2E_IN_NAMESPACE=1 unshare --net \
    bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

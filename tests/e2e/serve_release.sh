# Sourced by the end-to-end scripts that run the updater against update-server: a folder published
# into a store of its own and served on 127.0.0.1:PORT, as a studio would.
# Needs scripts/wait_until.sh sourced first.

# Usage: serve_release UPDATE_SERVER FOLDER WORK [PORT]. Publishes FOLDER into WORK/store (packed
# at zlib's level 6 where it pays), serves it with its log in WORK/server.log and sets server_pid.
# Ends the script when the server stops before it listens (the port is taken, say).
serve_release() {
  local program=$1 folder=$2 work=$3 port=${4:-4040}
  rm -rf "$work/store"
  "$program" publish --store "$work/store" "$folder" --level 6 --threads 1 >"$work/publish.log"
  "$program" serve --store "$work/store" --listen "127.0.0.1:$port" --threads 1 \
    2>"$work/server.log" &
  server_pid=$!
  wait_until 30 "update-server to listen on port $port" serving_or_stopped "$work/server.log"
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "update-server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
}

serving_or_stopped() {
  grep -qs "serving release" "$1" || ! kill -0 "$server_pid" 2>/dev/null
}

# Usage: stop_server. Stops the server serve_release started, and waits for it.
stop_server() {
  [ -n "${server_pid:-}" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

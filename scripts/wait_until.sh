# Sourced by the scripts that start a peer or a display and must wait for it to be ready.
# Usage: wait_until SECONDS WHAT COMMAND [ARGS...]
# Runs COMMAND until it succeeds (the event itself: a peer's "serving" line, written once it
# listens; a display number, written once the X server accepts connections). When SECONDS pass
# first, says what never happened on standard error and ends the script with status 1.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "gave up after ${seconds} s waiting for ${what}" >&2
      exit 1
    fi
    sleep 0.05
  done
}

#!/usr/bin/env bash
# Runs a command with a display (Xvfb unless one is given), a private session bus
# and an unlocked Secret Service whose keyring lives in a fresh HOME.
set -uo pipefail
# No accessibility bus or desktop portal in a test session.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
if [ -z "${PARLEYWICK_INNER:-}" ]; then
  export PARLEYWICK_INNER=1
  export HOME="$(mktemp -d -t pw-home-XXXXXX)"
  export XDG_RUNTIME_DIR="$(mktemp -d -t pw-xdg-XXXXXX)"
  chmod 700 "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- "$0" "$@"
fi
xvfb_pid=""
if [ -z "${DISPLAY:-}" ] || [ -n "${CI:-}" ]; then
  # Left to choose, every server in a network namespace of its own takes :0, and parallel runs
  # then share its socket path and its compiled keymap file: a server started beside another
  # can fail to load its keyboard and end. Each run takes a number of its own, locked for as
  # long as its server lives; a server that ends before it is ready makes way for the next number.
  fifo="$XDG_RUNTIME_DIR/displayfd"
  mkfifo "$fifo"
  display=""
  for n in $(seq 100 299); do
    (flock -n 9 || exit 1; exec Xvfb ":$n" -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null) \
      9>"/tmp/.parleywick-display-$n.lock" 4>"$fifo" &
    xvfb_pid=$!
    read -r display <"$fifo"
    [ -n "$display" ] && break
    wait "$xvfb_pid"
  done
  if [ -z "$display" ]; then
    echo "No X server would start (Xvfb on :100 to :299)." >&2
    exit 1
  fi
  export DISPLAY=":$display"
fi
echo -n parleywick-test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1
"$@"
rc=$?
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
exit $rc

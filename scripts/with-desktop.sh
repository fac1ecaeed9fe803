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
  exec 3>&1
  fifo="$XDG_RUNTIME_DIR/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp 4>"$fifo" 2>/dev/null &
  xvfb_pid=$!
  read -r display <"$fifo"
  export DISPLAY=":$display"
fi
echo -n parleywick-test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1
"$@"
rc=$?
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
exit $rc

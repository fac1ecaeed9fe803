#!/usr/bin/env bash
# Runs Parleywick on the local stand-ins; both stop when the window closes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port=47800
"$root/scripts/install-deps.sh" --run
"$root/scripts/build.sh" parleywick parleywick-standins

# The window's addresses name this port: go on only once our own stand-ins
# listen there, never with a window talking to whatever else holds it.
coproc STANDINS { exec "$root/build/local/standins/parleywick-standins" --port "$port" --print-address; }
standins=$STANDINS_PID
trap 'kill $standins 2>/dev/null || true' EXIT INT TERM
address=""
read -r -t 10 -u "${STANDINS[0]}" address || true
if [ "$address" != "http://127.0.0.1:$port" ]; then
  echo "Port $port on 127.0.0.1 is taken by another program, so the stand-ins cannot listen there." >&2
  echo "The window would talk to that program instead, so it does not open. Stop the program" >&2
  echo "(ss -ltnp 'sport = :$port' shows which one) and run again." >&2
  exit 1
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found; running under Xvfb (nothing will be visible)." >&2
  exec_prefix=(xvfb-run -a)
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$root/build/local/src/parleywick" "$@"

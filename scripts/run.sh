#!/usr/bin/env bash
# Runs Parleywick on the local stand-ins; both stop when the window closes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/build/local/standins/parleywick-standins" --port 47800 &
standins=$!
trap 'kill $standins 2>/dev/null || true' EXIT INT TERM
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found; running under Xvfb (nothing will be visible)." >&2
  exec_prefix=(xvfb-run -a)
else
  exec_prefix=()
fi
"${exec_prefix[@]}" "$root/build/local/src/parleywick" "$@"

#!/usr/bin/env bash
# End-to-end tests: the real application under Xvfb, driven by WebKitWebDriver,
# with a Secret Service from gnome-keyring inside a private session bus.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The local build talks to the stand-ins on a fixed loopback port; a private
# network namespace (where we may make one) keeps parallel runs apart.
if [ -z "${PARLEYWICK_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  export PARLEYWICK_NETNS=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

export PARLEYWICK_APP="$root/build/local/src/parleywick"
export PARLEYWICK_STANDINS="$root/build/local/standins/parleywick-standins"
[ -x "$PARLEYWICK_STANDINS" ] || unset PARLEYWICK_STANDINS

# Given test files run alone; without any, the whole suite.
exec "$root/scripts/with-desktop.sh" bash -c 'cd "$0/tests/e2e" && if [ $# -gt 0 ]; then node --test --test-concurrency=1 --test-timeout=300000 "$@"; else npm test; fi' "$root" "$@"

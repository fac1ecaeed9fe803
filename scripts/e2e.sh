#!/usr/bin/env bash
# End-to-end tests: the real application under Xvfb, driven by WebKitWebDriver,
# with a Secret Service from gnome-keyring inside a private session bus.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export PARLEYWICK_APP="$root/build/local/src/parleywick"
export PARLEYWICK_STANDINS="$root/build/local/standins/parleywick-standins"
[ -x "$PARLEYWICK_STANDINS" ] || unset PARLEYWICK_STANDINS

exec "$root/scripts/with-desktop.sh" bash -c 'cd "$0/tests/e2e" && npm test' "$root"

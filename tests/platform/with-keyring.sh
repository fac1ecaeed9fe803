#!/bin/sh
# Runs a command against a private, unlocked Secret Service on its own session
# bus, with a fresh home so no real keyring is touched.
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run"
dbus-run-session -- sh -c 'printf %s pw | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null; exec "$@"' sh "$@"

#!/usr/bin/env bash
# Benchmarks (never part of the test command). Prints ratios to named baselines.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
export PARLEYWICK_APP="$root/build/local/src/parleywick"
echo "== bridge round trip"
"$root/scripts/with-desktop.sh" node "$root/bench/roundtrip.mjs"
echo "== UI bundle size"
node "$root/bench/bundle-size.mjs" "$root/build/local/ui-dist"

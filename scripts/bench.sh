#!/usr/bin/env bash
# Benchmarks (never part of the test command). Prints ratios to named baselines.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# A test CA, made afresh for each run, which the `local` build trusts besides the
# system's roots, and a certificate from it for the provider peer's HTTPS port.
ca_dir="$root/build/test-ca"
mkdir -p "$ca_dir"
(
  cd "$ca_dir"
  rm -f ./*.pem ./*.key ./*.csr ./*.srl
  curve=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  openssl req -x509 "${curve[@]}" -keyout ca.key -out ca.pem -days 2 -subj "/CN=Parleywick bench CA" 2>/dev/null
  openssl req "${curve[@]}" -keyout peer.key -out peer.csr -subj "/CN=provider peer" 2>/dev/null
  openssl x509 -req -in peer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out peer.pem -days 2 \
    -extfile <(printf 'subjectAltName=IP:127.0.0.1\n') 2>/dev/null
  rm -f ca.key peer.csr
)
"$root/scripts/build.sh"
export PARLEYWICK_APP="$root/build/local/src/parleywick"
echo "== a page message's repeated-key check: keys crafted to share one hash value"
"$root/build/local/bench/raw_keys"
echo "== bridge round trip"
"$root/scripts/with-desktop.sh" node "$root/bench/roundtrip.mjs"
echo "== long transcripts: refresh as the pool grows, a resumed session painted, memory per entry"
# The stand-ins listen on a fixed loopback port: a private network namespace,
# where we may make one, keeps this apart from other runs.
export PARLEYWICK_STANDINS="$root/build/local/standins/parleywick-standins"
netns=()
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  netns=(unshare -n bash -c 'ip link set lo up && exec "$0" "$@"')
fi
"${netns[@]}" "$root/scripts/with-desktop.sh" node "$root/bench/transcript.mjs"
echo "== a 3,000-entry auto run"
"${netns[@]}" "$root/scripts/with-desktop.sh" node "$root/bench/auto-run.mjs"
echo "== idle: the signed-in window with no session"
PARLEYWICK_BARE_WINDOW="$root/build/local/bench/bare_window" \
  "${netns[@]}" "$root/scripts/with-desktop.sh" node "$root/bench/idle.mjs"
echo "== provider call (call_openai) against a loopback peer"
PARLEYWICK_PROVIDER_PEER="$root/build/local/bench/provider_peer" PARLEYWICK_TEST_CA_DIR="$ca_dir" \
  "${netns[@]}" "$root/scripts/with-desktop.sh" node "$root/bench/provider_call.mjs"
echo "== the run command, a later launch, to a visible window"
"${netns[@]}" "$root/scripts/with-desktop.sh" node "$root/bench/run-command.mjs"
echo "== UI bundle size"
node "$root/bench/bundle-size.mjs" "$root/build/local/ui-dist"

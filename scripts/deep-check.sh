#!/usr/bin/env bash
# The slower native checks, beside the test command: the native suite under
# ThreadSanitizer, then every libFuzzer target for a bounded time each
# (PARLEYWICK_FUZZ_SECONDS, 60 by default) from its seed corpus and the deeply
# nested seeds. Exits non-zero on any report or finding; a fuzzer's crashing
# input is kept under build/asan/fuzz-findings/.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${PARLEYWICK_FUZZ_SECONDS:-60}"

"$root/scripts/install-deps.sh" || exit 1

status=0
echo "== native tests under ThreadSanitizer"
"$root/scripts/sanitized-suite.sh" tsan || status=1

echo "== fuzz targets, ${seconds} s each"
cmake --preset asan -G Ninja >/dev/null || exit 1
targets=$(cmake --build build/asan --target help | sed -n 's/^\(fuzz_[a-z0-9_]*\):.*/\1/p' | sort -u)
# shellcheck disable=SC2086
cmake --build build/asan -j4 --target $targets || exit 1
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1"
findings="$root/build/asan/fuzz-findings"
mkdir -p "$findings"
work="$(mktemp -d -t pw-fuzz-XXXXXX)"
trap 'rm -rf "$work"' EXIT
deep="$root/build/asan/tests/fuzz/deep-seeds"
for target in $targets; do
  name="${target#fuzz_}"
  exe="$root/build/asan/tests/fuzz/$target"
  mkdir -p "$work/$name"
  log="$work/$name.log"
  # The deep seeds whole, once; the fuzzing itself keeps inputs short so that it runs fast.
  if "$exe" "$deep"/* >"$log" 2>&1 &&
    "$exe" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$name-" "$work/$name" "$root/tests/fuzz/corpus/$name" >>"$log" 2>&1; then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "$name: FINDING"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status

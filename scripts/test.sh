#!/usr/bin/env bash
# The whole test run on a fresh machine: install, build, native tests (plain and
# under ASan + UBSan), UI tests, end-to-end tests through the real window. Exits
# non-zero when any fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh" || exit 1
"$root/scripts/build.sh" || exit 1

status=0
echo "== native tests"
ctest --test-dir build/local --output-on-failure -j4 || status=1

echo "== native tests under AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/sanitized-suite.sh" asan || status=1

echo "== UI tests"
(cd ui && npm run lint) || status=1
(cd ui && PARLEYWICK_STANDINS="$root/build/local/standins/parleywick-standins" npm test) || status=1

echo "== end-to-end tests"
"$root/scripts/e2e.sh" || status=1

exit $status

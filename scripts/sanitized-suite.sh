#!/usr/bin/env bash
# Builds the native suite under a sanitizer preset (`asan`: AddressSanitizer +
# UndefinedBehaviorSanitizer; `tsan`: ThreadSanitizer) and runs it. Any report
# fails the run.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:?usage: sanitized-suite.sh asan|tsan}"
cd "$root"

cmake --preset "$preset" -G Ninja >/dev/null || exit 1
cmake --build "build/$preset" -j4 || exit 1

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1"
# die_after_fork=0: idle workers outlive their tasks, so the tests that fork a
# child to try starting a worker under a process limit fork a threaded
# process; the child's attempt fails by design, which TSan would otherwise pre-empt.
export TSAN_OPTIONS="suppressions=$root/tests/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0:die_after_fork=0"
ctest --test-dir "build/$preset" --output-on-failure -j4 --timeout 300

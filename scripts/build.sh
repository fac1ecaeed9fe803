#!/usr/bin/env bash
# Configures and builds the `local` preset (stand-ins, automation on); given
# target names, only those (the run command builds the window and the stand-ins).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# Ninja configures again by itself when a CMakeLists.txt changes; the presets it does not watch.
if [ ! -f build/local/build.ninja ] || [ CMakePresets.json -nt build/local/CMakeCache.txt ]; then
  cmake --preset local -G Ninja >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build/local -j"$(nproc)" "${targets[@]}"

#!/usr/bin/env bash
# Configures and builds the `local` preset (stand-ins, automation on).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset local -G Ninja >/dev/null
cmake --build build/local -j"$(nproc)"

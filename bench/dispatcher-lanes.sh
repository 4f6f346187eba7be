#!/usr/bin/env bash
# The counters' answer time with every other lane of the dispatcher saturated, against an
# idle dispatcher. Builds the benchmark in the build folder and prints its table.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NEROLAN_BUILD_DIR:-$root/build}"

[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target nerolan-bench-lanes >/dev/null
"$build/bench/nerolan-bench-lanes"

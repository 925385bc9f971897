#!/usr/bin/env bash
# Runs every benchmark binary of the build; each prints its ratios against its own baseline.
set -euo pipefail
build=${1:-build}
# the benchmarks run from the build tree: the build's picture guard, as the tests have it
export ZAVO_PICTURE_GUARD=${ZAVO_PICTURE_GUARD:-$(cd "$build" && pwd)/bin/zavo-picture-guard}
found=0
for b in "$build"/bench/*_bench; do
    [ -x "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    "$b" --benchmark_counters_tabular=true
done
[ "$found" = 1 ] || echo "no benchmarks built"

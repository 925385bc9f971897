#!/usr/bin/env bash
# Runs one fuzz target for CTest.
#   run <binary> <seconds> <work dir> <corpus dir> [seed dirs...]
#       mutates for a bounded time, starting from the committed inputs and the seeds; new
#       inputs go to the work dir (emptied first), a crash to the work dir's artifacts
#   replay <binary> <corpus dir>
#       runs every committed input once
set -euo pipefail
mode=$1 bin=$2
shift 2
# A fixed seed: every run tries the same inputs in the same order, so a test run fails only on
# what an earlier run (or the committed inputs) would also hit, never on a lucky draw.
common=(-rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -seed=1)
case $mode in
run)
    seconds=$1 work=$2 corpus=$3
    shift 3
    rm -rf "$work" && mkdir -p "$work/new" "$work/artifacts"
    dirs=("$work/new")
    [ -d "$corpus" ] && dirs+=("$corpus")
    for s in "$@"; do [ -d "$s" ] && dirs+=("$s"); done
    exec "$bin" "${common[@]}" -max_total_time="$seconds" -artifact_prefix="$work/artifacts/" \
        "${dirs[@]}"
    ;;
replay)
    corpus=$1
    files=()
    [ -d "$corpus" ] && while IFS= read -r -d '' f; do files+=("$f"); done \
        < <(find "$corpus" -type f -print0 | sort -z)
    [ ${#files[@]} -gt 0 ] || { echo "no committed inputs in $corpus"; exit 0; }
    # a committed input that once stalled a reader must now pass quickly
    exec "$bin" "${common[@]/-timeout=10/-timeout=5}" "${files[@]}"
    ;;
*)
    echo "usage: $0 run|replay ..." >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Instructions per key of the session benchmarks, counted by callgrind (repeatable on a busy
# machine, unlike times): each benchmark function is counted on its own, divided by the keys it
# pressed, and set against the bare librime figures of the same run.
#   scripts/callgrind_keys.sh [build] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-20}
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
out=${CALLGRIND_KEYS_DIR:-$(mktemp -d)}
[ -n "${CALLGRIND_KEYS_DIR:-}" ] || trap 'rm -rf "$out"' EXIT

for bench in session_latency_bench rerank_session_bench; do
    bin="$build/bench/$bench"
    [ -x "$bin" ] || { echo "== $bench: not built"; continue; }
    echo "== $bench (callgrind, $rounds rounds of the key script)"
    valgrind --tool=callgrind --callgrind-out-file="$out/$bench.cg" --collect-atstart=no \
        --toggle-collect='*BM_*' "$bin" --rounds="$rounds" \
        >"$out/$bench.txt" 2>"$out/$bench.err" || { cat "$out/$bench.err"; exit 1; }
    callgrind_annotate --inclusive=yes "$out/$bench.cg" >"$out/$bench.ann" 2>/dev/null
    python3 - "$out/$bench.txt" "$out/$bench.ann" <<'EOF'
import re, sys
table, ann = sys.argv[1], sys.argv[2]
iters = {}
for line in open(table):
    line = re.sub(r'\x1b\[[0-9;]*m', '', line)
    m = re.match(r'(BM_\w+)/iterations:(\d+)', line)
    if m:
        iters[m.group(1)] = int(m.group(2))
cost = {}
for line in open(ann):
    m = re.match(r'\s*([\d,]+) \(.*?\)\s+\S*?:\(anonymous namespace\)::(BM_\w+)\(benchmark::State&\)', line)
    if m and m.group(2) in iters:
        cost[m.group(2)] = max(cost.get(m.group(2), 0), int(m.group(1).replace(',', '')))
per = {k: cost[k] / iters[k] for k in cost}
for k, v in per.items():
    print(f"  {k:<28} {v / 1000:10.1f}k instructions per key")
bare = per.get('BM_BareProcessKey')
for k, v in per.items():
    if bare and k != 'BM_BareProcessKey':
        print(f"  {k} / BM_BareProcessKey: {v / bare:.2f}")
read = per.get('BM_BareProcessKeyAndRead')
if read and 'BM_ZavoProcessKey' in per:
    print(f"  BM_ZavoProcessKey / BM_BareProcessKeyAndRead: {per['BM_ZavoProcessKey'] / read:.2f}")
scan = per.get('BM_BareProcessKeyReadAndScan')
if scan and 'BM_ZavoProcessKey' in per:
    print(f"  BM_ZavoProcessKey / BM_BareProcessKeyReadAndScan: {per['BM_ZavoProcessKey'] / scan:.2f}")
EOF
done

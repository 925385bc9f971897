#!/usr/bin/env bash
# The main job on the embedded default: type "nihao", choose with space, see the commit; then
# a few of the demo schema's add-ons.
set -euo pipefail
build=${1:-build}
console=$build/core/tools/zavo-console
if [ ! -x "$console" ]; then
    echo "demo: $console is not built" >&2
    exit 1
fi
user=$(mktemp -d)
trap 'rm -rf "$user"' EXIT
out=$("$console" --shared "$build/shared" --user "$user" --keys 'nihao{space}')
echo "$out"
if ! grep -q 'commit: 你好' <<<"$out"; then
    echo "demo: the commit 你好 did not come out" >&2
    exit 1
fi

# The add-ons of the demo schema.
check() {
    local keys=$1 want=$2
    local got
    got=$("$console" --shared "$build/shared" --user "$user" --keys "$keys" | tail -n 1)
    echo "$got"
    if ! grep -qF -- "$want" <<<"$got"; then
        echo "demo: $keys did not show $want" >&2
        exit 1
    fi
}
check 'cC1+2*3' '*1.7 2.1+2*3=7'
check 'N20240210' '甲辰龙年正月初一(星期六)'
check 'R100000' '十万(〔数字小写〕)'
check 'U4e2d' '中(U4e2d)'
# On the first page: typed key by key, the reranking may lead with a sentence that keeps the
# beginning shown for the shorter input.
check 'xibuxihuan' '喜不喜欢'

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
    # the last line of the typing; option events may come after it
    got=$("$console" --shared "$build/shared" --user "$user" --keys "$keys" | grep -v "^event " | tail -n 1)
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

# Deleted words: learn 拟号 for "nihao", delete it from the menu, list it, bring it back.
run() { "$console" --shared "$build/shared" --user "$user" "$@" 2>/dev/null; }
check 'nihao{Down}{Down}{space}{Down}{space}' 'commit: 拟号'
check 'nihao' '*1.拟号'
check 'nihao{Control+Delete}' '*1.你好'
listed=$(run --deleted 拟号)
echo "$listed"
grep -qF '"text":"拟号"' <<<"$listed" || { echo "demo: 拟号 is not listed as deleted" >&2; exit 1; }
restored=$(run --restore rime_ice 'ni hao ' 拟号)
echo "$restored"
grep -qF '"restored":true' <<<"$restored" || { echo "demo: 拟号 was not restored" >&2; exit 1; }
check 'nihao' '*1.拟号'
diag=$(run --diag)
grep -q '^{"breaker":{.*},"engine":{.*}}$' <<<"$diag" || { echo "demo: diagnostics are not the two-member object" >&2; exit 1; }
echo "diagnostics: ${diag:0:60}..."

# With the trained model: the shipped one, else one in $ZAVO_MODELS_DIR; type with the model on.
root=$(cd "$(dirname "$0")/.." && pwd)
model=$root/data/models/vantor-14m.q8_0.gguf
vocab=$root/data/models/vantor-14m.vocab.txt
if [ ! -f "$model" ] && [ -n "${ZAVO_MODELS_DIR:-}" ]; then
    model=$ZAVO_MODELS_DIR/zavo-zh-char-14m.q8_0.gguf
    vocab=$ZAVO_MODELS_DIR/vocab.txt
fi
if [ -f "$model" ] && [ -f "$vocab" ]; then
    muser=$(mktemp -d)
    trap 'rm -rf "$user" "$muser"' EXIT
    out=$("$console" --shared "$build/shared" --user "$muser" \
        --model "$model" --vocab "$vocab" \
        --keys 'nihao{space}' --ai-status 2>/dev/null)
    echo "$out"
    grep -q 'commit: 你好' <<<"$out" || { echo "demo: the model run did not commit 你好" >&2; exit 1; }
    # Cursor swap after 坏 in 他的手机坏了: replacements scored in context ("start\tend\tmargin\ttext");
    # the engine answers synchronously here, so the lexicon is loaded before the call
    # (its budget is half a second: on a busy machine a cold first call can run out of it)
    for attempt in 1 2 3; do
        swap=$(ZAVO_SYNC_AI=1 "$console" --shared "$build/shared" --user "$muser" \
            --keys 'n{Escape}' --swap 他的手机坏了 4 2>/dev/null | grep -v '^event ' | grep -v '^\[' || true)
        grep -qE $'^4\t5\t-?[0-9.]+\t.+$' <<<"$swap" && break
    done
    echo "$swap"
    grep -qE $'^4\t5\t-?[0-9.]+\t.+$' <<<"$swap" || { echo "demo: cursor swap offered nothing" >&2; exit 1; }
    # A long sentence: librime alone leads with 显示次帮助说明; with the model, the lexicon's
    # sentences are scored with librime's and the right one leads (answers waited for in full)
    plain=$("$console" --shared "$build/shared" --user "$user" --keys 'xianshicibangzhushuoming' | grep -v '^event ' | tail -n 1)
    echo "librime alone: $plain"
    luser=$(mktemp -d)
    trap 'rm -rf "$user" "$muser" "$luser"' EXIT
    long=$(ZAVO_SYNC_AI=1 "$console" --shared "$build/shared" --user "$luser" \
        --model "$model" --vocab "$vocab" \
        --keys 'xianshicibangzhushuoming' 2>/dev/null | grep -v '^event ' | tail -n 1)
    echo "with the model: $long"
    grep -qF '*1.显示此帮助说明' <<<"$long" || { echo "demo: the model did not lead with 显示此帮助说明" >&2; exit 1; }
    if grep -qF '*1.显示此帮助说明' <<<"$plain"; then
        echo "demo: librime alone already leads with 显示此帮助说明" >&2
        exit 1
    fi
else
    echo "demo: no trained model (data/models, \$ZAVO_MODELS_DIR); the model run is skipped"
fi

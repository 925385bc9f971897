#!/usr/bin/env bash
# First-candidate accuracy on whole sentences typed as full pinyin: librime's menu alone, then
# with the model reranking (when a model is given or found). Usage:
#   scripts/accuracy.sh [BUILD] [SENTENCES.tsv] [MODEL VOCAB]
set -euo pipefail
build=${1:-build}
sentences=${2:-bench/data/accuracy_sentences.tsv}
model=${3:-}
vocab=${4:-}
# the shipped model first, then one in $ZAVO_MODELS_DIR
shipped=$(cd "$(dirname "$0")/.." && pwd)/data/models
if [ -z "$model" ] && [ -f "$shipped/vantor-14m.q8_0.gguf" ]; then
    model=$shipped/vantor-14m.q8_0.gguf
    vocab=$shipped/vantor-14m.vocab.txt
elif [ -z "$model" ] && [ -n "${ZAVO_MODELS_DIR:-}" ] && [ -f "$ZAVO_MODELS_DIR/zavo-zh-char-14m.q8_0.gguf" ]; then
    model=$ZAVO_MODELS_DIR/zavo-zh-char-14m.q8_0.gguf
    vocab=$ZAVO_MODELS_DIR/vocab.txt
fi
console=$build/core/tools/zavo-console
[ -x "$console" ] || { echo "accuracy: $console is not built" >&2; exit 1; }

first_candidate() {
    # the menu's first entry, without its comment
    sed -n 's/.*\*\?1\.\([^ ]*\).*/\1/p' | tail -n 1 | sed 's/(.*//'
}

measure() {
    local label=$1; shift
    local user hits=0 total=0 code want got
    while IFS=$'\t' read -r code want; do
        [ -n "$code" ] || continue
        # a fresh user folder each time: nothing learnt from the sentences before
        user=$(mktemp -d)
        got=$("$console" --shared "$build/shared" --user "$user" "$@" --keys "$code" 2>/dev/null |
              first_candidate)
        rm -rf "$user"
        total=$((total + 1))
        if [ "$got" = "$want" ]; then hits=$((hits + 1)); else echo "  $label miss: $code -> $got (want $want)"; fi
    done < "$sentences"
    echo "$label: $hits/$total first candidates right ($((100 * hits / total))%)"
}

measure "librime alone"
if [ -n "$model" ]; then
    measure "with the model" --model "$model" --vocab "$vocab"
else
    echo "with the model: skipped (no model; give MODEL VOCAB or set ZAVO_MODELS_DIR)"
fi

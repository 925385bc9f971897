#!/usr/bin/env bash
# Makes the model Zavo ships from public text, with our own code: downloads the listed Debian
# packages, extracts the corpus, trains for the fixed step budget, exports the model, checks it
# against the runtime, then installs it into data/models/ (which the bundle carries) and writes
# its size and digests into the catalog. Nothing is replaced unless every step succeeded.
#   scripts/model.sh [build] [-- extra train.py arguments]
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
python=${ZAVO_MODEL_PYTHON:-/usr/bin/python3}
work=$build/model
name=vantor-14m
dest=$root/data/models

log() { printf '[model] %s\n' "$*"; }
die() { printf 'model: %s\n' "$*" >&2; exit 1; }

"$python" -c 'import torch, numpy' 2>/dev/null ||
    die "PyTorch is missing for $python (run: bash scripts/setup.sh model)"
cmake --build "$build" --target zavo_model_score >/dev/null || die "cannot build zavo_model_score"
mkdir -p "$work"

log "corpus: downloading and extracting the packages of tools/model/packages.tsv"
# ZAVO_MODEL_HOLDOUT names development phrases (TSV) whose lines must never train
"$python" "$root/tools/model/corpus.py" extract --cache "$work/debs" --work "$work/unpacked" \
    --out "$work/corpus" ${ZAVO_MODEL_HOLDOUT:+--holdout "$ZAVO_MODEL_HOLDOUT"} || die "corpus extraction failed"

log "training (fixed step budget; progress per step group)"
rm -rf "$work/out"
"$python" "$root/tools/model/train.py" --corpus "$work/corpus" --out "$work/out" --name "$name" \
    --threads "${ZAVO_MODEL_THREADS:-8}" --check-tool "$build/core/inference/zavo_model_score" "$@" ||
    die "training failed; data/models is unchanged"

model=$work/out/$name.q8_0.gguf
vocab=$work/out/$name.vocab.txt
[ -s "$model" ] && [ -s "$vocab" ] || die "the trainer wrote no model"
mkdir -p "$dest"
cp "$model" "$dest/.$name.q8_0.gguf.tmp" && cp "$vocab" "$dest/.$name.vocab.txt.tmp" ||
    { rm -f "$dest/.$name".*.tmp; die "cannot write $dest"; }
"$python" "$root/tools/model/catalog.py" "$root/settings/models/resources/models.json" VANTOR \
    "$dest/.$name.q8_0.gguf.tmp" "$dest/.$name.vocab.txt.tmp" "$name.q8_0.gguf" \
    "$root/settings/models/resources/lumeric.json" vantor ||
    { rm -f "$dest/.$name".*.tmp; die "cannot update the catalog"; }
mv "$dest/.$name.q8_0.gguf.tmp" "$dest/$name.q8_0.gguf"
mv "$dest/.$name.vocab.txt.tmp" "$dest/$name.vocab.txt"
log "installed $dest/$name.q8_0.gguf and $dest/$name.vocab.txt; rebuild to bundle them"

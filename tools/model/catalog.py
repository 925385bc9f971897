#!/usr/bin/python3
"""Writes a model's size and digests into its catalog entry, and into its entry of the
joint-inference library when one is named (that library tells catalog models by their digests).

    catalog.py models.json ID model.gguf vocab.txt FILE_NAME [lumeric.json LUMERIC_ID]

The revision is the first 40 digits of the model's SHA-256, so that a different model gets a
different library folder. Each file is replaced atomically."""

import hashlib
import json
import os
import sys


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def update(path, model_id, **fields):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    entry = next((m for m in data.get("models", []) if m.get("id") == model_id), None)
    if entry is None:
        sys.exit(f"catalog.py: {path} has no entry {model_id}")
    entry.update(fields)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=2)
        f.write("\n")
    os.replace(tmp, path)


def main():
    if len(sys.argv) not in (6, 8):
        sys.exit(__doc__)
    catalog, model_id, model, vocab, file_name = sys.argv[1:6]
    sha, vocab_sha = digest(model), digest(vocab)
    size, vocab_size = os.path.getsize(model), os.path.getsize(vocab)
    update(catalog, model_id, file=file_name, sha256=sha, revision=sha[:40], size=size,
           vocab_sha256=vocab_sha, vocab_size=vocab_size)
    if len(sys.argv) == 8:
        update(sys.argv[6], sys.argv[7], file=file_name, sha256=sha, size=size,
               vocab_remote=file_name + ".vocab.txt", vocab_sha256=vocab_sha, vocab_size=vocab_size)
    print(f"{model_id}: {file_name} {size} bytes, sha256 {sha}")


if __name__ == "__main__":
    main()

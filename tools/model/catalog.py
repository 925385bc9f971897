#!/usr/bin/python3
"""Writes a model's size and digests into its catalog entry.

    catalog.py models.json ID model.gguf vocab.txt FILE_NAME

The revision is the first 40 digits of the model's SHA-256, so that a different model gets a
different library folder. The catalog is replaced atomically."""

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


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    catalog, model_id, model, vocab, file_name = sys.argv[1:]
    with open(catalog, encoding="utf-8") as f:
        data = json.load(f)
    entry = next((m for m in data.get("models", []) if m.get("id") == model_id), None)
    if entry is None:
        sys.exit(f"catalog.py: {catalog} has no entry {model_id}")
    sha = digest(model)
    entry.update(file=file_name, sha256=sha, revision=sha[:40], size=os.path.getsize(model),
                 vocab_sha256=digest(vocab), vocab_size=os.path.getsize(vocab))
    tmp = catalog + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, ensure_ascii=False, indent=2)
        f.write("\n")
    os.replace(tmp, catalog)
    print(f"{model_id}: {file_name} {entry['size']} bytes, sha256 {sha}")


if __name__ == "__main__":
    main()

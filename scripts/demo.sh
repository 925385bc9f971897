#!/usr/bin/env bash
# The main job on the embedded default: type "nihao", choose with space, see the commit.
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

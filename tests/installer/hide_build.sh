#!/usr/bin/env bash
# Runs a command with the named folders empty: in a private mount namespace, a tmpfs over each
# (the build tree, the sources, the set-up's dependencies), so that the command finds nothing of
# the machine that built it. Root gets a mount namespace; anyone else a user namespace too.
# Usage: hide_build.sh DIR... -- COMMAND... Exit 77: no mount namespace can be made here.
set -u
dirs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do dirs+=("$1"); shift; done
[ $# -gt 1 ] || { echo "usage: hide_build.sh DIR... -- COMMAND..." >&2; exit 2; }
shift
if [ -z "${ZAVO_BUILD_HIDDEN:-}" ]; then
    # a container may refuse one kind and allow the other
    for flags in -m -rm; do
        [ "$flags" = -m ] && [ "$(id -u)" -ne 0 ] && continue
        unshare "$flags" --propagation private true 2>/dev/null || continue
        ZAVO_BUILD_HIDDEN=1 exec unshare "$flags" --propagation private \
            bash "$0" "${dirs[@]}" -- "$@"
    done
    echo "SKIP: no private mount namespace (unshare -m or -rm) here"
    exit 77
fi
cd / || exit 1
for dir in "${dirs[@]}"; do
    [ -d "$dir" ] || continue  # inside a folder hidden already
    mount -t tmpfs -o size=1m,mode=755 zavo-hidden "$dir" || { echo "FAIL: cannot hide $dir"; exit 1; }
done
unset ZAVO_BUILD_HIDDEN
exec "$@"

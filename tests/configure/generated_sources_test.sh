#!/bin/sh
# A second configure leaves the core's generated sources as they are, times and all: one written
# again at every configure rebuilds and relinks the core library at every build.
# Usage: generated_sources_test.sh <cmake> <source dir> <scratch build dir> <dependencies dir>
cmake=$1 src=$2 scratch=$3 deps=$4
files="zavo_core_library.c zavo_core.map core/native/rime_internal/rime/build_config.h"
old=978307200  # a time no configure of today writes

configure() {
  "$cmake" -S "$src" -B "$scratch" -DZAVO_DEPS_DIR="$deps" -DZAVO_ONLY_AREAS=core/native \
    >"$scratch.log" 2>&1 || { echo "FAIL: $1 configure"; cat "$scratch.log"; exit 1; }
}

rm -rf "$scratch" "$scratch.log"
configure first
for f in $files; do
  [ -f "$scratch/$f" ] || { echo "FAIL: the first configure wrote no $f"; exit 1; }
  touch -d "@$old" "$scratch/$f"
done
configure second
status=0
for f in $files; do
  [ "$(stat -c %Y "$scratch/$f")" = "$old" ] || { echo "FAIL: the second configure wrote $f again"; status=1; }
done
[ $status = 0 ] && rm -rf "$scratch" "$scratch.log"
exit $status

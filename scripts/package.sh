#!/usr/bin/env bash
# Writes <build>/zavo-linux-v<version>.tar.gz: Zavo.app and install.sh.
set -eu
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $build" >&2; exit 1; }
[ -x "$build/Zavo.app/Contents/Helpers/zavo-input-source" ] ||
    { echo "package: $build/Zavo.app has no helpers" >&2; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -a "$build/Zavo.app" "$stage/"
# A person needs the programs, not the build's debug info (nine tenths of their size).
find "$stage/Zavo.app" -type f -perm -u+x -print0 | while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    strip --strip-debug "$file" || { echo "package: could not strip $file" >&2; exit 1; }
done
cp "$root/scripts/install.sh" "$stage/install.sh"
chmod +x "$stage/install.sh"
archive=$(cd "$build" && pwd)/zavo-linux-v$version.tar.gz
tar -czf "$archive.tmp" -C "$stage" --owner=0 --group=0 Zavo.app install.sh
mv "$archive.tmp" "$archive"
echo "$archive"

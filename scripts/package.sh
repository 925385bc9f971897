#!/usr/bin/env bash
# Writes <build>/zavo-linux-v<version>.tar.gz: Zavo.app and install.sh. The bundle carries every
# library its programs load from outside the system's library folders (librime, llama.cpp and
# ggml, built by the set-up) in Contents/Frameworks, found there through $ORIGIN, and no path of
# this machine.
set -eu
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $build" >&2; exit 1; }
for helper in zavo-input-source zavo-picture-guard; do
    [ -x "$build/Zavo.app/Contents/Helpers/$helper" ] ||
        { echo "package: $build/Zavo.app has no $helper" >&2; exit 1; }
done
command -v patchelf >/dev/null 2>&1 ||
    { echo "package: patchelf is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
build_abs=$(cd "$build" && pwd)
deps=$(sed -n 's/^ZAVO_DEPS_DIR:PATH=//p' "$build/CMakeCache.txt")
# unset, the build took the set-up's default, inside the source tree
[ -n "$deps" ] || deps=$root/.deps
# the folders whose names must not reach a person's machine
local_paths=("$root" "$build_abs")
[ -n "$deps" ] && local_paths+=("$deps")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
app=$stage/Zavo.app
frameworks=$app/Contents/Frameworks
cp -a "$build/Zavo.app" "$stage/"
mkdir -p "$frameworks"

is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }
elves() {
    find "$app" -type f -print0 | while IFS= read -r -d '' file; do
        if is_elf "$file"; then printf '%s\n' "$file"; fi
    done
}
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }

system_libs=()
# both spellings of a library's path and of its target (merged /usr: dpkg knows one of them)
spellings() {
    local real
    real=$(realpath "$1")
    printf '%s\n' "$1" "/usr${1#/usr}" "${1#/usr}" "$real" "/usr${real#/usr}" "${real#/usr}"
}

# Libraries from the system's folders come with the Debian packages; the rest move in.
while IFS= read -r file; do
    resolved=$(ldd "$file") || { echo "package: ldd failed on $file" >&2; exit 1; }
    if grep -q 'not found' <<<"$resolved"; then
        echo "package: $file needs a library that is not found:" >&2
        grep 'not found' <<<"$resolved" >&2
        exit 1
    fi
    while read -r name arrow path _; do
        [ "$arrow" = "=>" ] && [ -n "$path" ] || continue
        case $path in
            /lib/* | /lib64/* | /usr/lib/* | /usr/lib64/*)
                case " ${system_libs[*]} " in *" $path "*) ;; *) system_libs+=("$path") ;; esac
                continue ;;
        esac
        [ -e "$frameworks/$name" ] || cp -L "$path" "$frameworks/$name"
    done <<<"$resolved"
done < <(elves)

# install.sh names the Debian packages those libraries come from, and IBus
system_packages=(ibus)
if command -v dpkg >/dev/null 2>&1 && [ ${#system_libs[@]} -gt 0 ]; then
    mapfile -t all < <(for lib in "${system_libs[@]}"; do spellings "$lib"; done | sort -u)
    declare -A owner
    while IFS= read -r line; do
        case $line in diversion*) continue ;; esac
        package=${line%%: *}
        package=${package%%,*}
        owner[${line#*: }]=${package%%:*}
    done < <(dpkg -S "${all[@]}" 2>/dev/null)
    for lib in "${system_libs[@]}"; do
        found=
        while IFS= read -r spelling; do
            [ -n "${owner[$spelling]:-}" ] && { found=${owner[$spelling]}; break; }
        done < <(spellings "$lib")
        [ -n "$found" ] || { echo "package: no Debian package holds $lib" >&2; exit 1; }
        system_packages+=("$found")
    done
fi

# A person needs the programs, not the build's debug info (nine tenths of their size).
while IFS= read -r file; do
    chmod u+w "$file"
    strip --strip-debug "$file" || { echo "package: could not strip $file" >&2; exit 1; }
    # each ELF finds what it needs from Contents/Frameworks relative to itself, nothing else
    uses_bundle=0
    for name in $(needed "$file"); do
        [ -e "$frameworks/$name" ] && uses_bundle=1
    done
    if [ "$uses_bundle" -eq 1 ]; then
        rel=$(realpath --relative-to="$(dirname "$file")" "$frameworks")
        [ "$rel" = . ] && runpath='$ORIGIN' || runpath="\$ORIGIN/$rel"
        # emptied first: the build's search path is overwritten in place, not left behind as
        # dead text naming this machine's folders
        patchelf --set-rpath '' "$file"
        patchelf --set-rpath "$runpath" "$file"
    elif readelf -d "$file" | grep -qE '\((RUNPATH|RPATH)\)'; then
        patchelf --set-rpath '' "$file"
        patchelf --remove-rpath "$file"
    fi
done < <(elves)

# The component's command is written at install time; the build's own path goes.
sed -i 's|<exec>[^<]*</exec>|<exec>Contents/MacOS/Zavo --ibus</exec>|' \
    "$app/Contents/SharedSupport/zavo.xml"

# Check what was written: every search path relative to the program, and no path of the build
# or source tree in any file, the programs' own text included.
while IFS= read -r file; do
    readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' '\n' |
        while IFS= read -r entry; do
            case $entry in
                '$ORIGIN' | '$ORIGIN/'*) ;;
                *) echo "package: $file searches $entry" >&2; exit 1 ;;
            esac
        done || exit 1
done < <(elves)
for path in "${local_paths[@]}"; do
    while IFS= read -r -d '' file; do
        echo "package: ${file#"$stage"/} names $path" >&2
        exit 1
    done < <(grep -rlZF -- "$path/" "$app" || true)
done

names=$(printf '%s\n' "${system_packages[@]}" | sort -u | tr '\n' ' ')
sed "s|^packages=\"\"\$|packages=\"${names% }\"|" "$root/scripts/install.sh" >"$stage/install.sh"
grep -Eq '^packages="(.* )?ibus( .*)?"$' "$stage/install.sh" ||
    { echo "package: install.sh has no line for the Debian packages" >&2; exit 1; }
chmod +x "$stage/install.sh"
archive=$build_abs/zavo-linux-v$version.tar.gz
tar -czf "$archive.tmp" -C "$stage" --owner=0 --group=0 Zavo.app install.sh
mv "$archive.tmp" "$archive"
echo "$archive"

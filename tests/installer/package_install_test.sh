#!/usr/bin/env bash
# The person's installation from the release archive: unpack zavo-linux-v<V>.tar.gz and run its
# install.sh against a private ibus-daemon inside a private session bus (dbus-run-session). The
# archive carries what the programs load: its ELF files search only folders of the archive, and
# with the build tree, the sources and the dependencies' folder hidden every library is found
# and the input method loads its core.
# Usage: package_install_test.sh ARCHIVE BUILD_DIR... Exit 77: ibus is not installed.
set -u
archive=$1
shift
local_dirs=("$@")
mode=tovakri.zavo.inputmethod.Zavo.Hans
here=$(cd "$(dirname "$0")" && pwd)
. "$here/private_ibus.sh"
[ -f "$archive" ] || fail "no archive at $archive"
# the guide would open a window; a command-line install starts nothing
export COMMAND_LINE_INSTALL=1

start_daemon
gsettings set org.freedesktop.ibus.general preload-engines "['xkb:us::eng']"

mkdir -p "$work/unpacked 包"
tar -xzf "$archive" -C "$work/unpacked 包" || fail "archive does not unpack"
[ -x "$work/unpacked 包/install.sh" ] || fail "install.sh missing or not executable"

# every ELF file: no search path outside the archive, no folder of this machine named; every
# data file: no folder of this machine named
elves=0
while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" != '177ELF' ]; then
        for dir in "${local_dirs[@]}"; do
            grep -qF "$dir/" "$file" && fail "${file#"$work/"} names $dir"
        done
        continue
    fi
    elves=$((elves + 1))
    dynamic=$(readelf -d "$file") || fail "readelf cannot read $file"
    for dir in "${local_dirs[@]}"; do
        grep -qF "$dir" <<<"$dynamic" && fail "${file#"$work/"} names $dir: $(grep -F "$dir" <<<"$dynamic")"
    done
    for entry in $(sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' <<<"$dynamic" | tr ':' ' '); do
        case $entry in '$ORIGIN' | '$ORIGIN/'*) ;; *) fail "${file#"$work/"} searches $entry" ;; esac
    done
done < <(find "$work/unpacked 包" -type f -print0)
[ "$elves" -ge 5 ] || fail "only $elves ELF files in the archive"
for lib in librime.so.1 libllama.so.0 libggml.so.0 libggml-base.so.0 libggml-cpu.so.0 \
    libzavo_input_core.so; do
    [ -f "$work/unpacked 包/Zavo.app/Contents/Frameworks/$lib" ] || fail "the archive carries no $lib"
done
# with this machine's folders hidden: every library found, the core loaded
cat >"$work/loads.sh" <<'LOADS'
#!/usr/bin/env bash
app=$1
missing=$(find "$app" -type f \( -perm -u+x -o -name '*.so*' \) -exec sh -c \
    'head -c 4 "$1" | grep -q ELF && ldd "$1" | sed "s|^|$1: |"' _ {} \; | grep 'not found')
[ -z "$missing" ] || { echo "$missing"; exit 1; }
"$app/Contents/MacOS/Zavo" --handshake
LOADS
"$here/hide_build.sh" "${local_dirs[@]}" -- bash "$work/loads.sh" "$work/unpacked 包/Zavo.app" \
    >"$work/loads.out" 2>&1
status=$?
if [ "$status" -eq 77 ]; then
    echo "note: the build tree cannot be hidden here; the archive's loading is not checked: $(cat "$work/loads.out")"
elif [ "$status" -ne 0 ]; then
    cat "$work/loads.out"
    fail "the archive does not load without the build tree"
fi

# install.sh names the Debian packages the programs need and stops before copying without one
packages=$(sed -n 's/^packages="\(.*\)"$/\1/p' "$work/unpacked 包/install.sh")
case " $packages " in *" ibus "*" libibus-1.0-5 "*) ;; *) fail "install.sh names no IBus packages: '$packages'" ;; esac
if command -v dpkg-query >/dev/null 2>&1; then
    mkdir -p "$work/no-ibus"
    cat >"$work/no-ibus/dpkg-query" <<'QUERY'
#!/bin/sh
for last; do :; done
[ "$last" = ibus ] && exit 1
exec /usr/bin/dpkg-query "$@"
QUERY
    chmod +x "$work/no-ibus/dpkg-query"
    PATH=$work/no-ibus:$PATH expect 1 "$work/out" "$work/unpacked 包/install.sh"
    grep -qx "install.sh: Zavo needs these Debian packages: ibus" "$work/out.err" ||
        fail "missing package not named: $(cat "$work/out.err")"
    [ -e "$home/.local/lib/input-methods" ] && fail "install.sh copied without a package it needs"
fi

# a package dpkg has installed with triggers still pending (another apt run finishing) counts
first=${packages%% *}
if command -v dpkg-query >/dev/null 2>&1; then
    mkdir -p "$work/triggers"
    cat >"$work/triggers/dpkg-query" <<QUERY
#!/bin/sh
for last; do :; done
[ "\$last" = "$first" ] && { printf 'install ok triggers-pending'; exit 0; }
exec /usr/bin/dpkg-query "\$@"
QUERY
    chmod +x "$work/triggers/dpkg-query"
fi
PATH=$work/triggers:$PATH expect 0 "$work/out" "$work/unpacked 包/install.sh"

bundle="$home/.local/lib/input-methods/Zavo.app"
[ -x "$bundle/Contents/MacOS/Zavo" ] || fail "Zavo.app not installed"
[ -x "$bundle/Contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings" ] ||
    fail "settings program not in the bundle"
# the installed guard starts there and draws a picture: its libraries and Qt's plugins are found
guard=$bundle/Contents/Helpers/zavo-picture-guard
[ -x "$guard" ] || fail "picture guard not in the bundle"
ls -A "$home/.local/lib/input-methods" | grep -q '^\.Zavo\.app\.' && fail "staging folder left"
kill -0 "$daemon" 2>/dev/null || fail "installing stopped ibus-daemon"
# the running daemon does not list the engine: selected now, enabled at the next login
[ "$(ibus engine)" = "$mode" ] || { cat "$work/out"; fail "global engine is $(ibus engine)"; }
[ "$(gsettings get org.freedesktop.ibus.general preload-engines)" = "['xkb:us::eng']" ] ||
    fail "enabled before the daemon lists it: $(gsettings get org.freedesktop.ibus.general preload-engines)"
login=$XDG_CONFIG_HOME/autostart/zavo-input-source.desktop
grep -qxF "Exec=\"$bundle/Contents/Helpers/zavo-input-source\" enable-at-login" "$login" ||
    fail "no login entry that enables the engine"
stop_children "$daemon"
kill "$daemon"
wait "$daemon" 2>/dev/null
start_daemon
expect 0 "$work/out" "$bundle/Contents/Helpers/zavo-input-source" enable-at-login
[ "$(gsettings get org.freedesktop.ibus.general preload-engines)" = "['xkb:us::eng', '$mode']" ] ||
    fail "not enabled at the next login: $(gsettings get org.freedesktop.ibus.general preload-engines)"
entry=$XDG_DATA_HOME/applications/zavo-settings.desktop
[ -f "$work/prefix/share/applications/zavo-settings.desktop" ] && entry=$work/prefix/share/applications/zavo-settings.desktop
grep -q "^Name=Zavo 设置$" "$entry" || fail "no applications menu entry"
grep -q "ZavoSettingsLauncher" "$entry" || fail "entry does not start the launcher"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -n "$icon" ] && [ -s "$icon" ] || fail "the entry names no icon file of the installed bundle: '$icon'"

# the programs of any copy of the bundle running with this test's home, one "PID EXE" a line
bundle_runs() {
    local entry exe
    for entry in /proc/[0-9]*; do
        exe=$(readlink "$entry/exe" 2>/dev/null) || continue
        case $exe in */Contents/MacOS/Zavo* | */Contents/Helpers/*) ;; *) continue ;; esac
        { tr '\0' '\n' <"$entry/environ"; } 2>/dev/null | grep -qxF "HOME=$home" || continue
        echo "${entry#/proc/} $exe"
    done
}
new_serves() { bundle_runs | grep -qxE "[0-9]+ $(printf '%s' "$bundle/Contents/MacOS/Zavo" | sed 's/[][\.*^$]/\\&/g')"; }
old_runs() { bundle_runs | grep -vqE " $(printf '%s' "$bundle/" | sed 's/[][\.*^$]/\\&/g')[^ ]*\$"; }

# a second run over the running input method is an update: the new bundle serves, no process
# of the old one is left
gsettings set org.freedesktop.ibus.general preload-engines "['$mode', 'xkb:us::eng']"
# started as the installer starts it, in a session of its own
setsid -f "$bundle/Contents/MacOS/Zavo" </dev/null >/dev/null 2>&1
wait_for 150 new_serves || fail "Zavo does not run before the update: $(bundle_runs)"
expect 0 "$work/out" "$work/unpacked 包/install.sh"
[ "$(gsettings get org.freedesktop.ibus.general preload-engines)" = "['$mode', 'xkb:us::eng']" ] ||
    fail "upgrade changed the preload engines"
[ -x "$bundle/Contents/MacOS/Zavo" ] || fail "upgrade lost the bundle"
wait_for 100 eval '! old_runs' || fail "the old bundle still runs after the update: $(bundle_runs)"
wait_for 150 new_serves || fail "the new bundle does not serve after the update: $(bundle_runs)"

# uninstall run from the unpacked copy leaves the installed bundle whole and names it
whole=("$bundle/Contents/Info.plist" "$XDG_DATA_HOME/ibus/component/zavo.xml" "$entry"
    "$XDG_CONFIG_HOME/environment.d/90-zavo-ibus.conf" "$work/unpacked 包/Zavo.app/Contents/Info.plist")
expect 1 "$work/out" "$work/unpacked 包/Zavo.app/Contents/Helpers/zavo-input-source" uninstall \
    --remove-user-data
grep -qF "Zavo is installed at $bundle; to remove it, run: \"$bundle/Contents/Helpers/zavo-input-source\" uninstall" \
    "$work/out" || fail "uninstall from another copy did not name the installed bundle: $(cat "$work/out")"
for path in "${whole[@]}"; do
    [ -e "$path" ] || fail "uninstall from another copy removed $path"
done
new_serves || fail "uninstall from another copy ended the installed input method"

# the installed one's uninstall ends every program of either bundle and takes the engine off
# IBus's lists
gsettings set org.freedesktop.ibus.general engines-order "['$mode', 'xkb:us::eng']"
expect 0 "$work/out" "$bundle/Contents/Helpers/zavo-input-source" uninstall --remove-user-data
[ -z "$(bundle_runs)" ] || fail "programs of the bundle still run after uninstalling: $(bundle_runs)"
for key in preload-engines engines-order; do
    gsettings get org.freedesktop.ibus.general "$key" | grep -qF "$mode" &&
        fail "IBus's $key still names $mode: $(gsettings get org.freedesktop.ibus.general "$key")"
done
echo "PASS"

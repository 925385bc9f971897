#!/usr/bin/env bash
# The release archive installed as the README says, on a desktop with ibus-daemon: the settings
# program's self-check passes; with each part of the install taken away in turn it fails and
# names that part; `zavo-input-source uninstall` then leaves none of the files installing and
# running Zavo made, and IBus without the engine, the user's own data kept, and with
# --remove-user-data that goes too.
# Run inside a private session bus (dbus-run-session). Exit 77: a needed program is missing.
# Usage: uninstall_test.sh ARCHIVE ARTIFACTS
set -u
archive=$1
artifacts=$2
mode=tovakri.zavo.inputmethod.Zavo.Hans

for program in Xvfb ibus-daemon ibus gsettings; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
[ -f "$archive" ] || { echo "SKIP: this build has no release archive"; exit 77; }

# what a person runs is told of no guard: only the build's tests and tools are
unset ZAVO_PICTURE_GUARD ZAVO_THEME_FIXTURES
. "$(dirname "$0")/session.sh"
new_session
mkdir -p "$artifacts"
export GSETTINGS_BACKEND=keyfile
unset IBUS_COMPONENT_PATH COMMAND_LINE_INSTALL WAYLAND_DISPLAY
export ZAVO_LOCAL_PREFIX=$work/prefix
at_exit --by-home 40 install.out check.out uninstall.out ibus.log

start_display 1024x768
start_ibus --xim
gsettings set org.freedesktop.ibus.general preload-engines "['xkb:us::eng']"

installed=$HOME/.local/lib/input-methods/Zavo.app
settings=$installed/Contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings
user=$XDG_DATA_HOME/Zavo
engine_is() { [ "$(ibus engine 2>/dev/null)" = "$1" ]; }
install_release() {
    rm -rf "$work/unpacked"
    mkdir "$work/unpacked"
    tar -xzf "$archive" -C "$work/unpacked" || fail "the archive does not unpack"
    "$work/unpacked/install.sh" >"$work/install.out" 2>&1 || fail "install.sh exited $?"
    wait_for 150 engine_is "$mode" || fail "IBus did not take $mode: $(ibus engine 2>&1)"
    # the input method's first start copies its libraries into the user data folder
    wait_for 150 test -d "$user/runtime" || fail "Zavo made no runtime copy in $user"
}
self_check() {
    local scratch status
    scratch=$(mktemp -d)
    "$settings" --check-settings "$scratch" >"$work/check.out" 2>&1
    status=$?
    rm -rf "$scratch"
    return $status
}

install_release
self_check || fail "the self-check fails on a healthy install: $(cat "$work/check.out")"
grep -q '^ZavoSettings self-check passed: ' "$work/check.out" ||
    fail "the self-check printed no pass line: $(cat "$work/check.out")"
grep -q '^ZavoSettings self-check skipped: theme archive: ' "$work/check.out" ||
    fail "the self-check did not say it skipped the prepared archives: $(cat "$work/check.out")"
echo "uninstall: the self-check passes on the installed release"

# each part away in turn: the self-check fails and names it by its path, in one line and
# nothing else, whatever else fails for want of it
for part in Contents/SharedSupport/rime_ice.schema.yaml Contents/SharedSupport/rime_ice.dict.yaml \
    Contents/SharedSupport/models Contents/SharedSupport/zavo.xml \
    Contents/Frameworks/librime.so.1 Contents/Info.plist Contents/SharedSupport/default.yaml \
    Contents/SharedSupport/lua/lunar.db \
    Contents/Helpers/zavo-input-source Contents/Helpers/ZavoSettingsLauncher.app \
    Contents/Helpers/ZavoSettings.app/Contents/Resources/dicts.json \
    Contents/Helpers/ZavoSettings.app/Contents/Resources/zh-Hans.lproj/Localizable.strings; do
    mv "$installed/$part" "$work/aside" || fail "cannot move $part aside"
    self_check && fail "the self-check passed without $part: $(cat "$work/check.out")"
    grep -F "ZavoSettings self-check failed: " "$work/check.out" | grep -qF "$installed/$part" ||
        fail "the self-check did not name $part: $(cat "$work/check.out")"
    [ "$(wc -l <"$work/check.out")" -eq 1 ] ||
        fail "the self-check without $part printed more than its one line: $(cat "$work/check.out")"
    mv "$work/aside" "$installed/$part" || fail "cannot put $part back"
done
echo "uninstall: with each part of the install away the self-check fails naming it"

# without its core the input method names the place it looked in, which exists but for the core
core=$installed/Contents/Frameworks/libzavo_input_core.so
mv "$core" "$work/aside" || fail "cannot move the core aside"
"$installed/Contents/MacOS/Zavo" --handshake >"$work/check.out" 2>&1 &&
    fail "the handshake passed without the core"
grep -qF "$core" "$work/check.out" || fail "the handshake did not name $core: $(cat "$work/check.out")"
grep -q "MacOS/Zavo.app" "$work/check.out" && fail "the handshake named a folder that cannot exist: $(cat "$work/check.out")"
mv "$work/aside" "$core" || fail "cannot put the core back"
echo "uninstall: without its core the handshake names $core"

# the user's own data, besides what Zavo keeps there itself
echo "我的词 wo de ci" >"$user/my-words.txt"
own=$(cd "$user" && ls -A | grep -v '^runtime$\|^\.installer-' | sort)
tool=$installed/Contents/Helpers/zavo-input-source
gone=("$installed" "$XDG_DATA_HOME/ibus/component/zavo.xml"
    "$XDG_CONFIG_HOME/environment.d/90-zavo-ibus.conf"
    "$XDG_CONFIG_HOME/autostart/zavo-input-source.desktop"
    "$XDG_DATA_HOME/applications/zavo-settings.desktop"
    "$ZAVO_LOCAL_PREFIX/share/applications/zavo-settings.desktop" "$user/runtime"
    "$XDG_CACHE_HOME/tovakri.zavo.inputmethod.Zavo" "$XDG_CACHE_HOME/tovakri.zavo.settings"
    "$XDG_CACHE_HOME/zavo" "$XDG_CONFIG_HOME/Unknown Organization")
bundle_runs() {
    local entry
    for entry in /proc/[0-9]*; do
        readlink "$entry/exe" 2>/dev/null | grep -qF "$installed/" && return 0
    done
    return 1
}
uninstalled() {
    local path
    for path in "${gone[@]}"; do
        [ -e "$path" ] && fail "$path is still there after uninstalling: $(cat "$work/uninstall.out")"
    done
    bundle_runs && fail "a program of the bundle still runs after uninstalling"
    gsettings get org.freedesktop.ibus.general preload-engines | grep -qF "$mode" &&
        fail "IBus still enables $mode: $(gsettings get org.freedesktop.ibus.general preload-engines)"
    engine_is "$mode" && fail "IBus still has $mode as its engine"
    listed() { ibus list-engine 2>/dev/null | grep -qF "$mode"; }
    wait_for 50 eval '! listed' || fail "IBus still lists $mode"
}

# enabled too, as the next login's entry enables it
gsettings set org.freedesktop.ibus.general preload-engines "['xkb:us::eng', '$mode']"
"$tool" uninstall </dev/null >"$work/uninstall.out" 2>&1 ||
    fail "uninstall exited $?: $(cat "$work/uninstall.out")"
uninstalled
gsettings get org.freedesktop.ibus.general preload-engines | grep -qF "xkb:us::eng" ||
    fail "uninstalling took the other input methods off: $(gsettings get org.freedesktop.ibus.general preload-engines)"
# every entry kept (a Zavo still starting may add its own meanwhile), the user's words as they were
while read -r entry; do
    [ -e "$user/$entry" ] ||
        fail "uninstalling removed $entry of the user's data: $(cd "$user" && ls -A | tr '\n' ' ') (was $own)"
done <<<"$own"
[ "$(cat "$user/my-words.txt")" = "我的词 wo de ci" ] || fail "uninstalling changed the user's words"
grep -qF "kept your words, settings and themes in $user" "$work/uninstall.out" ||
    fail "uninstall did not say it kept the user's data: $(cat "$work/uninstall.out")"
echo "uninstall: nothing installed is left, IBus has no Zavo, the user's data is kept"

install_release
"$tool" uninstall --remove-user-data </dev/null >"$work/uninstall.out" 2>&1 ||
    fail "uninstall --remove-user-data exited $?: $(cat "$work/uninstall.out")"
uninstalled
for path in "$user" "$XDG_CONFIG_HOME/Zavo"; do
    [ -e "$path" ] && fail "$path is still there after uninstall --remove-user-data"
done
echo "uninstall: with --remove-user-data the user's data goes too"

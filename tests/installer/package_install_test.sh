#!/usr/bin/env bash
# The person's installation from the release archive: unpack zavo-linux-v<V>.tar.gz and run its
# install.sh against a private ibus-daemon inside a private session bus (dbus-run-session).
# Usage: package_install_test.sh ARCHIVE. Exit 77: ibus is not installed.
set -u
archive=$1
mode=tovakri.zavo.inputmethod.Zavo.Hans
. "$(dirname "$0")/private_ibus.sh"
[ -f "$archive" ] || fail "no archive at $archive"
# the guide would open a window; a command-line install starts nothing
export COMMAND_LINE_INSTALL=1

start_daemon
gsettings set org.freedesktop.ibus.general preload-engines "['xkb:us::eng']"

mkdir -p "$work/unpacked 包"
tar -xzf "$archive" -C "$work/unpacked 包" || fail "archive does not unpack"
[ -x "$work/unpacked 包/install.sh" ] || fail "install.sh missing or not executable"
expect 0 "$work/out" "$work/unpacked 包/install.sh"

bundle="$home/.local/lib/input-methods/Zavo.app"
[ -x "$bundle/Contents/MacOS/Zavo" ] || fail "Zavo.app not installed"
[ -x "$bundle/Contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings" ] ||
    fail "settings program not in the bundle"
ls -A "$home/.local/lib/input-methods" | grep -q '^\.Zavo\.app\.' && fail "staging folder left"
kill -0 "$daemon" 2>/dev/null || fail "installing stopped ibus-daemon"
gsettings get org.freedesktop.ibus.general preload-engines | grep -q "'$mode'" ||
    fail "not enabled: $(gsettings get org.freedesktop.ibus.general preload-engines)"
[ "$(ibus engine)" = "$mode" ] || { cat "$work/out"; fail "global engine is $(ibus engine)"; }
entry=$XDG_DATA_HOME/applications/zavo-settings.desktop
[ -f "$work/prefix/share/applications/zavo-settings.desktop" ] && entry=$work/prefix/share/applications/zavo-settings.desktop
grep -q "^Name=Zavo 设置$" "$entry" || fail "no applications menu entry"
grep -q "ZavoSettingsLauncher" "$entry" || fail "entry does not start the launcher"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -n "$icon" ] && [ -s "$icon" ] || fail "the entry names no icon file of the installed bundle: '$icon'"

# a second run upgrades in place and keeps the user's input sources
gsettings set org.freedesktop.ibus.general preload-engines "['$mode', 'xkb:us::eng']"
expect 0 "$work/out" "$work/unpacked 包/install.sh"
[ "$(gsettings get org.freedesktop.ibus.general preload-engines)" = "['$mode', 'xkb:us::eng']" ] ||
    fail "upgrade changed the preload engines"
[ -x "$bundle/Contents/MacOS/Zavo" ] || fail "upgrade lost the bundle"
echo "PASS"

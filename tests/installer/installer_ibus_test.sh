#!/usr/bin/env bash
# zavo-input-source and ZavoSettingsLauncher against a private ibus-daemon, run inside a
# private session bus (dbus-run-session). Exit 77: ibus is not installed.
# Usage: installer_ibus_test.sh INSTALLER LAUNCHER STUB_ENGINE STUB_SETTINGS
set -u
installer=$1 launcher=$2 stub_engine=$3 stub_settings=$4
mode=tovakri.zavo.inputmethod.Zavo.Hans
. "$(dirname "$0")/private_ibus.sh"

# The staged bundle in the user's input-method folder.
bundle="$home/.local/lib/input-methods/Zavo.app"
contents=$bundle/Contents
mkdir -p "$contents/MacOS" "$contents/SharedSupport" "$contents/Helpers"
cat >"$contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>tovakri.zavo.inputmethod.Zavo</string></dict></plist>
PLIST
cp "$stub_engine" "$contents/MacOS/stub_engine"
printf '#!/bin/sh\nexec "%s/stub_engine" "$@"\n' "$contents/MacOS" >"$contents/MacOS/Zavo"
chmod +x "$contents/MacOS/Zavo"
cat >"$contents/SharedSupport/zavo.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<component>
  <name>tovakri.zavo.inputmethod.Zavo</name>
  <description>Zavo</description>
  <exec>placeholder</exec>
  <version>0</version><author>Zavo</author><license></license><homepage></homepage>
  <textdomain>zavo</textdomain>
  <engines><engine><name>$mode</name><longname>Zavo</longname><description>Zavo</description>
    <language>zh_CN</language><author>Zavo</author><layout>us</layout><rank>0</rank></engine></engines>
</component>
XML
cp "$installer" "$contents/Helpers/zavo-input-source"
for app in ZavoSettings ZavoSettingsLauncher; do
    mkdir -p "$contents/Helpers/$app.app/Contents/MacOS"
    cat >"$contents/Helpers/$app.app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>tovakri.zavo.test.$app</string></dict></plist>
PLIST
done
cp "$stub_settings" "$contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings"
cp "$launcher" "$contents/Helpers/ZavoSettingsLauncher.app/Contents/MacOS/ZavoSettingsLauncher"
chmod +x "$contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings"
tool=$contents/Helpers/zavo-input-source
support=$XDG_DATA_HOME/Zavo

start_daemon
gsettings set org.freedesktop.ibus.general preload-engines "['xkb:us::eng']"

# usage
expect 2 "$work/out" "$tool"
grep -qx "用法：zavo-input-source install | finish | enabled | select-if-requested | install-launcher | enable-at-login | uninstall \[--remove-user-data | --keep-user-data\]" \
    "$work/out.err" || fail "usage line"
expect 2 "$work/out" "$tool" Install
expect 1 "$work/out" "$tool" enabled

# first installation: the running daemon is kept, the engine registers itself with it; the
# daemon does not list it, so it joins preload-engines (which IBus's panel checks against the
# listed engines) only at the next login, through an autostart entry
address=$(cat "$XDG_CONFIG_HOME"/ibus/bus/*)
expect 0 "$work/out" "$tool" install
grep -q "Zavo installer: $mode registered with the running ibus-daemon; enabled at the next login" \
    "$work/out" || { cat "$work/out"; fail "install lines"; }
kill -0 "$daemon" 2>/dev/null && [ "$(cat "$XDG_CONFIG_HOME"/ibus/bus/*)" = "$address" ] ||
    fail "installing restarted ibus-daemon"
[ "$(gsettings get org.freedesktop.ibus.general preload-engines)" = "['xkb:us::eng']" ] ||
    fail "an engine the daemon does not list was enabled: $(gsettings get org.freedesktop.ibus.general preload-engines)"
autostart=$XDG_CONFIG_HOME/autostart/zavo-input-source.desktop
grep -qxF "Exec=\"$tool\" enable-at-login" "$autostart" || fail "login entry: $(cat "$autostart")"
[ -f "$support/.installer-first-enable" ] || fail "first-enable marker"
expect 0 "$work/out" "$tool" enabled

expect 0 "$work/out" "$tool" finish
[ -e "$support/.installer-first-enable" ] && fail "first-enable marker left"
[ -e "$support/.installer-select" ] && fail "select marker left"
[ "$(ibus engine)" = "$mode" ] || { cat "$work/out"; fail "global engine is $(ibus engine)"; }
wait_for 100 grep -qx '\[<--setup>\]' "$ZAVO_STUB_LOG" || fail "settings program not started with --setup"

# the engine that registered itself ends (SIGKILL): the daemon forgets it, the pending login
# entry no longer counts as enabled, and installing again starts it and selects it
engine_pids() { running "$contents/MacOS/stub_engine"; }
[ -n "$(engine_pids)" ] || fail "installing started no engine"
for pid in $(engine_pids); do kill -KILL "$pid"; done
wait_for 100 test -z "$(engine_pids)" || fail "the engine outlived SIGKILL"
ibus engine "$mode" >/dev/null 2>&1 && fail "the daemon still selects the ended engine"
expect 1 "$work/out" "$tool" enabled
expect 0 "$work/out" "$tool" install
grep -q "is already in the enabled list" "$work/out" && fail "an ended engine counted as enabled"
[ -n "$(engine_pids)" ] || fail "installing again started no engine"
expect 0 "$work/out" "$tool" enabled
expect 0 "$work/out" "$tool" finish
[ "$(ibus engine)" = "$mode" ] || { cat "$work/out"; fail "after installing again the engine is $(ibus engine)"; }

# select-if-requested: a request is carried out once
touch "$support/.installer-select"
expect 0 "$work/out" "$tool" select-if-requested
expect 1 "$work/out" "$tool" select-if-requested
[ -s "$work/out" ] && fail "second select-if-requested printed: $(cat "$work/out")"

# the next login: a new daemon reads the component folder, the entry enables the engine once
stop_children "$daemon"
kill "$daemon"
wait "$daemon" 2>/dev/null
start_daemon
expect 0 "$work/out" "$tool" enable-at-login
grep -q "Zavo installer: $mode enabled" "$work/out" || { cat "$work/out"; fail "enable-at-login lines"; }
grep -q "enable tovakri.zavo.inputmethod.Zavo:" "$work/out" && fail "the component was enabled as an engine"
[ "$(gsettings get org.freedesktop.ibus.general preload-engines)" = "['xkb:us::eng', '$mode']" ] ||
    fail "preload engines: $(gsettings get org.freedesktop.ibus.general preload-engines)"
[ -e "$autostart" ] && fail "the login entry outlived its enable"
[ -e "$support/.installer-enable-at-login" ] && fail "enable-at-login marker left"
expect 0 "$work/out" "$tool" enable-at-login
[ -s "$work/out" ] && fail "a second enable-at-login printed: $(cat "$work/out")"

# a daemon that lists the engine at install time: enabled at once, no login entry
gsettings set org.freedesktop.ibus.general preload-engines "['xkb:us::eng']"
expect 0 "$work/out" "$tool" install
grep -q "Zavo installer: $mode enabled" "$work/out" || { cat "$work/out"; fail "listed install lines"; }
[ "$(gsettings get org.freedesktop.ibus.general preload-engines)" = "['xkb:us::eng', '$mode']" ] ||
    fail "listed engine not enabled: $(gsettings get org.freedesktop.ibus.general preload-engines)"
[ -e "$autostart" ] && fail "a login entry for an engine already enabled"
: >"$ZAVO_STUB_LOG"
expect 0 "$work/out" "$tool" finish
wait_for 100 grep -qx '\[<--setup>\]' "$ZAVO_STUB_LOG" || fail "settings program not started with --setup"

# upgrade
touch "$support/.installer-select"
: >"$ZAVO_STUB_LOG"
expect 0 "$work/out" "$tool" install
grep -q "is already in the enabled list; keeping the user's input sources" "$work/out" ||
    fail "upgrade line"
[ -e "$support/.installer-select" ] && fail "old select marker kept"
[ -e "$support/.installer-first-enable" ] && fail "upgrade wrote a marker"
[ "$(gsettings get org.freedesktop.ibus.general preload-engines)" = "['xkb:us::eng', '$mode']" ] ||
    fail "upgrade touched the preload engines"
expect 0 "$work/out" "$tool" finish
wait_for 100 grep -qx '\[\]' "$ZAVO_STUB_LOG" || fail "upgrade did not open the settings program"
touch "$support/.intro-inference-seen"
expect 0 "$work/out" "$tool" finish
sleep 0.5
[ "$(wc -l <"$ZAVO_STUB_LOG")" -eq 1 ] || fail "upgrade after the guide opened the settings program"

# a program outside a bundle
mkdir -p "$work/loose/Contents/Helpers"
cp "$installer" "$work/loose/Contents/Helpers/zavo-input-source"
expect 1 "$work/out" "$work/loose/Contents/Helpers/zavo-input-source" install
grep -qx "Zavo installer: Zavo.app not found at $work/loose" "$work/out" || fail "not-found line"

# install-launcher: a foreign entry in the shared folder is left alone
shared=$work/prefix/share/applications
user=$XDG_DATA_HOME/applications
mkdir -p "$shared"
printf '[Desktop Entry]\nName=Other\nX-Zavo-Bundle-Id=other.app\n' >"$shared/zavo-settings.desktop"
expect 0 "$work/out" "$tool" install-launcher
grep -q "$shared/zavo-settings.desktop belongs to another app; skipping" "$work/out" ||
    fail "foreign entry not skipped"
grep -q "Name=Other" "$shared/zavo-settings.desktop" || fail "foreign entry replaced"
grep -q "^Name=Zavo 设置$" "$user/zavo-settings.desktop" || fail "user entry missing"
grep -q "^X-Zavo-Bundle-Id=tovakri.zavo.test.ZavoSettingsLauncher$" "$user/zavo-settings.desktop" ||
    fail "entry identifier"
grep -q "^MimeType=x-scheme-handler/zavo-settings;$" "$user/zavo-settings.desktop" || fail "mime type"
# our copy in both folders: the shared one is kept, the user's older one removed
cp "$user/zavo-settings.desktop" "$shared/zavo-settings.desktop"
expect 0 "$work/out" "$tool" install-launcher
[ -f "$shared/zavo-settings.desktop" ] || fail "shared entry"
[ -e "$user/zavo-settings.desktop" ] && fail "older user copy left"
ls -A "$shared" | grep -q '^zavo-settings\.desktop\.tmp\.' && fail "temporary left behind"

# the launcher, as the desktop entry starts it
run_launcher() {
    : >"$ZAVO_STUB_LOG"
    "$contents/Helpers/ZavoSettingsLauncher.app/Contents/MacOS/ZavoSettingsLauncher" "$@" ||
        fail "launcher $* exited $?"
    wait_for 100 test -s "$ZAVO_STUB_LOG" || fail "launcher $* started nothing"
    cat "$ZAVO_STUB_LOG"
}
[ "$(run_launcher zavo-settings://setup)" = "[<--setup>]" ] || fail "launcher setup host"
[ "$(run_launcher zavo-settings://open/setup/)" = "[<--setup>]" ] || fail "launcher setup path"
[ "$(run_launcher zavo-settings://about)" = "[]" ] || fail "launcher other address"
[ "$(run_launcher)" = "[]" ] || fail "launcher without address"
echo "PASS"

#!/usr/bin/env bash
# The first installation on a running desktop, from the release archive: an X server with a
# window manager that talks to ibus-daemon over XIM and IBus's own panel, as a new user's session
# has them. The archive is unpacked into a fresh folder and installed with this machine's build
# tree, sources and dependencies hidden. Installing must leave the daemon running (so the window
# manager keeps working and new windows still map) and IBus without an error dialog, register
# the engine, open the settings program with its setup guide above the window and taking input;
# the installed engine then types 你好 into a GTK entry. With its picture guard removed, the
# install then says it is incomplete and names no folder of the machine that built it.
# Run inside a private session bus (dbus-run-session). Exit 77: a needed program is missing.
# Usage: install_test.sh ARCHIVE GTK_CLIENT ARTIFACTS HIDDEN_DIR...
set -u
archive=$1
client=$2
artifacts=$3
shift 3
mode=tovakri.zavo.inputmethod.Zavo.Hans

for program in Xvfb ibus-daemon ibus xdotool xprop openbox gsettings unshare; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
if [ ! -x "$client" ] || [ ! -f "$archive" ]; then
    echo "SKIP: this build has no release archive or no GTK test client"
    exit 77
fi
panel=/usr/libexec/ibus-ui-gtk3
[ -x "$panel" ] || { echo "SKIP: IBus's panel ($panel) is not installed"; exit 77; }

# Outside the hidden folders: copy what the run needs, then run again with them hidden.
if [ -z "${ZAVO_INSTALL_KIT:-}" ]; then
    here=$(cd "$(dirname "$0")" && pwd)
    kit=$(mktemp -d)
    mkdir -p "$kit/artifacts" "$artifacts"
    { cp "$0" "$kit/install_test.sh" && cp "$here/session.sh" "$kit/" && cp "$client" "$kit/client" &&
        cp "$archive" "$kit/zavo.tar.gz"; } || exit 1
    export ZAVO_HIDDEN_DIRS="$*"
    ZAVO_INSTALL_KIT=$kit bash "$here/../installer/hide_build.sh" "$@" -- \
        bash "$kit/install_test.sh" "$kit/zavo.tar.gz" "$kit/client" "$kit/artifacts"
    status=$?
    if [ "$status" -eq 77 ] && [ ! -e "$kit/started" ]; then
        echo "note: the build tree cannot be hidden here (no private mount namespace); installing with it in place"
        ZAVO_INSTALL_KIT=$kit bash "$kit/install_test.sh" "$kit/zavo.tar.gz" "$kit/client" \
            "$kit/artifacts"
        status=$?
    fi
    cp -r "$kit/artifacts/." "$artifacts/" 2>/dev/null
    rm -rf "$kit"
    exit $status
fi

touch "$ZAVO_INSTALL_KIT/started"
# what a person runs is told of no guard: only the build's tests and tools are
unset ZAVO_PICTURE_GUARD
. "$(dirname "$0")/session.sh"
new_session data/ibus/component
mkdir -p "$artifacts"
# the system's components only, as in a session that never named the user's folder
export GSETTINGS_BACKEND=keyfile
unset IBUS_COMPONENT_PATH
export ZAVO_LOCAL_PREFIX=$work/prefix
unset COMMAND_LINE_INSTALL WAYLAND_DISPLAY
# what the installer starts in sessions of its own goes too: the programs with this test's home
at_exit --by-home 40 install.out install-again.out ibus.log openbox.log settings.log

start_display 1280x800

# the daemon of a desktop session, with its XIM server and its panel
# a wait for keys of its own, in its short form: the keeper of a Zavo the installer started
# must still find it
start_ibus --xim --panel="$panel" -o 25000
gsettings set org.freedesktop.ibus.general preload-engines "['xkb:us::eng']"
address=$(cat "$XDG_CONFIG_HOME"/ibus/bus/* 2>/dev/null)
[ -n "$address" ] || fail "the daemon wrote no address file"

# a window manager that types through the daemon's XIM server
XMODIFIERS=@im=ibus openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 150 wm_runs || fail "openbox did not start"

# the archive unpacked into a fresh folder and installed as a person does
mkdir "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked" || fail "the archive does not unpack"
"$work/unpacked/install.sh" >"$work/install.out" 2>&1 || fail "install.sh exited $?"
# no user manager runs here: the step that tells one of the component folder is left out
grep -F "Failed to set environment" "$work/install.out" && fail "install.sh printed a failure and went on"
grep -q "Zavo installer: $mode \\(enabled\\|registered with the running ibus-daemon\\)" \
    "$work/install.out" || fail "the engine was not registered"
[ "$(cat "$XDG_CONFIG_HOME"/ibus/bus/* 2>/dev/null)" = "$address" ] ||
    fail "installing restarted ibus-daemon"
kill -0 "$daemon" 2>/dev/null || fail "ibus-daemon is gone after installing"
engine_is() { [ "$(ibus engine 2>/dev/null)" = "$1" ]; }
wait_for 100 engine_is "$mode" ||
    fail "the running daemon did not take $mode: $(ibus engine 2>&1)"
# IBus's panel opens a dialog for an enabled input method its daemon does not list
error_dialog() {
    local w
    for w in $(xdotool search --onlyvisible --class ibus-ui-gtk3 2>/dev/null); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && return 0
    done
    return 1
}
no_error_dialog() {
    for ((t = 0; t < 30; t++)); do
        error_dialog && fail "IBus shows an error dialog $1"
        sleep 0.1
    done
}
no_error_dialog "after installing"

# the window manager still maps new windows
mkfifo "$work/commands"
GTK_IM_MODULE=ibus "$client" <"$work/commands" >"$work/client.out" 2>"$work/client.err" &
pids+=($!)
exec 4>"$work/commands"
wait_for 150 grep -q '^ready ' "$work/client.out" ||
    fail "a window started after installing was never mapped"
echo "install: a window mapped after installing"

# the settings program at its first start: the guide above the window, taking input
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
shown() { [ -n "$(visible "$1")" ]; }
gone() { ! shown "$1"; }
guide=
for ((t = 0; t < 300; t++)); do
    guide=$(visible '^欢迎使用 Zavo$')
    [ -n "$guide" ] && break
    sleep 0.1
done
[ -n "$guide" ] || fail "the setup guide did not open"
main=
wait_for 100 shown '^Zavo 设置$' && main=$(visible '^Zavo 设置$')
[ -n "$main" ] || fail "the settings window did not open"
# the window manager's stacking order, bottom to top; the guide must come after its window
above() {
    local order
    order=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
    local seen_main=0
    for w in $order; do
        [ $((w)) -eq $((main)) ] && seen_main=1
        [ $((w)) -eq $((guide)) ] && { [ "$seen_main" -eq 1 ]; return; }
    done
    return 1
}
wait_for 50 above || fail "the setup guide is below the settings window"
# the guide stays above until the stacking settles: unchanged over 3 s of looks, each with the
# guide above; a window raised later than that fails the look after the screen image below
stacking() { xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null; }
last=$(stacking)
steady=0
for ((t = 0; t < 600 && steady < 30; t++)); do
    sleep 0.1
    above || fail "the settings window came up over the setup guide"
    now=$(stacking)
    if [ "$now" = "$last" ]; then steady=$((steady + 1)); else steady=0; last=$now; fi
done
[ "$steady" -ge 30 ] || fail "the window stacking never settled: $last"
echo "screen $artifacts/install-guide-first-start.png" >&4
wait_for 50 test -f "$artifacts/install-guide-first-start.png" || echo "note: no screen image saved"
above || fail "the settings window came up over the setup guide after its screen image"
# a click on the guide reaches it: it becomes the active window and Escape closes it
eval "$(xdotool getwindowgeometry --shell "$guide")"
active() { [ $(($(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //'))) -eq $(($1)) ]; }
clicked=0
for attempt in 1 2 3 4 5; do
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 12)) click 1
    if wait_for 20 active "$guide"; then clicked=1; break; fi
done
[ "$clicked" -eq 1 ] || fail "a click on the setup guide did not make it the active window"
closed=0
for attempt in 1 2 3 4 5; do
    xdotool key Escape
    if wait_for 20 gone '^欢迎使用 Zavo$'; then closed=1; break; fi
done
[ "$closed" -eq 1 ] || fail "the setup guide took no keys"
# the settings window takes input again once the guide is closed
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for 30 active "$main" || fail "the settings window took no click after the guide closed"
echo "screen $artifacts/install-after-guide.png" >&4
wait_for 50 test -f "$artifacts/install-after-guide.png" || echo "note: no screen image saved"
no_error_dialog "once the settings program is open"

# the installed engine types 你好 into the GTK entry
window=$(awk '/^ready / {print $2; exit}' "$work/client.out")
xdotool windowactivate --sync "$window" >/dev/null 2>&1 ||
    xdotool windowfocus --sync "$window" >/dev/null 2>&1 || fail "cannot focus the client window"
fd=4
state=$work/state
echo "focus plain" >&4
composes 20 0.2 expect_field preedit "n" 10 ||
    fail "no composition in the entry: the installed engine never attached (engine: $(ibus engine 2>&1), active: $(xprop -root _NET_ACTIVE_WINDOW), client: $window, state: $(dump | tr '\n' ' '))"
escape_clear
xdotool type --delay 60 nihao
expect_field preedit "ni hao" 100 || fail "no composition while typing nihao: '$(field preedit)'"
xdotool key space
expect_field plain "你好" 100 || fail "the entry holds '$(field plain)', not 你好"
no_error_dialog "after typing"
echo "install: the daemon kept running, IBus showed no error dialog, the guide opened above the settings window and took a click, the installed engine typed 你好"

# Zavo ends (its keeper killed): the daemon forgets the engine it registered, and installing
# again starts Zavo, so that the next nihao types 你好 again
zavo=$HOME/.local/lib/input-methods/Zavo.app/Contents/MacOS/Zavo
none_left() { [ -z "$(running "$zavo")" ]; }
keeper=
for pid in $(running "$zavo"); do
    runs "$zavo" "$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)" || keeper=$pid
done
[ -n "$keeper" ] || fail "no Zavo runs after installing"
# stopped, the serving Zavo is not ended within the daemon's wait, though the installer, not the
# daemon, started it
server=
for pid in $(running "$zavo"); do [ "$pid" = "$keeper" ] || server=$pid; done
[ -n "$server" ] || fail "no serving Zavo under its keeper"
kill -STOP "$server"
sleep 27
grep -q '^State:[[:space:]]*T' "/proc/$server/status" 2>/dev/null ||
    fail "the keeper ended the stopped Zavo within the daemon's 25 s wait"
kill -CONT "$server"
echo "install: a Zavo stopped for 27 s was left to the daemon's 25 s wait"
kill -KILL "$keeper"
wait_for 100 none_left || fail "Zavo outlived its keeper: $(running "$zavo")"
"$work/unpacked/install.sh" >"$work/install-again.out" 2>&1 ||
    { cat "$work/install-again.out"; fail "install.sh exited $? after Zavo ended"; }
grep -q "already in the enabled list\|upgrade; keeping" "$work/install-again.out" &&
    { cat "$work/install-again.out"; fail "installing again took the Zavo that ended as serving"; }
none_left && fail "installing again started no Zavo"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 ||
    xdotool windowfocus --sync "$window" >/dev/null 2>&1 || fail "cannot focus the client window"
focus_plain "no composition after installing again (engine: $(ibus engine 2>&1))"
compose_nihao
commit_nihao
echo "install: after the keeper was killed, installing again started Zavo and it typed 你好"

# The guard removed from the installed bundle: the self-check and the log say the install is
# incomplete, naming the installed bundle's guard and no folder of the machine the release was
# built on.
installed=$HOME/.local/lib/input-methods/Zavo.app
guard=$installed/Contents/Helpers/zavo-picture-guard
[ -x "$guard" ] || fail "the install has no $guard"
rm -f "$guard"
names_no_build_path() {
    local dir
    for dir in ${ZAVO_HIDDEN_DIRS:-}; do
        grep -qF "$dir" "$1" && fail "$2 names $dir: $(cat "$1")"
    done
    return 0
}
scratch=$(mktemp -d)
ZAVO_LOG_STDERR=1 "$installed/Contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings" \
    --check-settings "$scratch" \
    >"$work/check.out" 2>&1 && fail "the self-check passed without the guard: $(cat "$work/check.out")"
rm -rf "$scratch"
grep -qF "读取图片：安装不完整：缺少读取图片的程序 $guard" "$work/check.out" ||
    fail "the self-check did not name the missing guard: $(cat "$work/check.out")"
grep -F "the picture guard $guard " "$work/check.out" | grep -qF "the install is incomplete" ||
    fail "the log did not name the missing guard: $(cat "$work/check.out")"
names_no_build_path "$work/check.out" "the self-check"
echo "install: without its guard the self-check and the log say the install is incomplete and name $guard"

#!/usr/bin/env bash
# The first installation on a running desktop: an X server with a window manager that talks to
# ibus-daemon over XIM, as a new user's session has it. Installing must leave the daemon
# running (so the window manager keeps working and new windows still map), register the engine,
# and open the settings program with its setup guide above the window and taking input.
# Run inside a private session bus (dbus-run-session). Exit 77: a needed program is missing.
# Usage: install_test.sh BUNDLE GTK_CLIENT ARTIFACTS
set -u
bundle=$1
client=$2
artifacts=$3
mode=tovakri.zavo.inputmethod.Zavo.Hans

for program in Xvfb ibus-daemon ibus xdotool xprop openbox gsettings; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
tool=$bundle/Contents/Helpers/zavo-input-source
settings=$bundle/Contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings
if [ ! -x "$client" ] || [ ! -x "$tool" ] || [ ! -x "$settings" ] ||
   [ ! -f "$bundle/Contents/Frameworks/libzavo_input_core.so" ]; then
    echo "SKIP: this build has no Zavo bundle with its installer and settings program"
    exit 77
fi

work=$(mktemp -d)
mkdir -p "$artifacts" "$work/home" "$work/config" "$work/cache" "$work/data/ibus/component" \
    "$work/run"
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
export GSETTINGS_BACKEND=keyfile IBUS_COMPONENT_PATH=$work/data/ibus/component
unset COMMAND_LINE_INSTALL WAYLAND_DISPLAY
. "$(dirname "$0")/stop_children.sh"
pids=()
failed=0
cleanup() {
    if [ -n "${daemon:-}" ]; then
        stop_children "$daemon"
    fi
    # what the installer started in sessions of their own: the programs with this test's home
    stop_by_home "$work/home" "${pids[@]}"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    if [ "$failed" -ne 0 ]; then
        for log in install.out ibus.log openbox.log settings.log; do
            [ -f "$work/$log" ] && { echo "---- $log"; tail -n 40 "$work/$log"; }
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failed=1; exit 1; }
wait_for() {  # tenths command...
    local tenths=$1
    shift
    for ((t = 0; t < tenths; t++)); do "$@" && return 0; sleep 0.1; done
    "$@"
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")

# the daemon of a desktop session, with its XIM server
ibus-daemon --xim --panel=disable --emoji-extension=disable --config=disable --cache=none \
    >"$work/ibus.log" 2>&1 &
daemon=$!
pids+=($daemon)
wait_for 150 ibus list-engine >/dev/null 2>&1 || fail "ibus-daemon did not come up"
gsettings set org.freedesktop.ibus.general preload-engines "['xkb:us::eng']"
address=$(cat "$XDG_CONFIG_HOME"/ibus/bus/* 2>/dev/null)
[ -n "$address" ] || fail "the daemon wrote no address file"

# a window manager that types through the daemon's XIM server
XMODIFIERS=@im=ibus openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 150 wm_runs || fail "openbox did not start"

# install as install.sh does: register and enable, then finish (which opens the setup guide)
"$tool" install >"$work/install.out" 2>&1 || fail "zavo-input-source install exited $?"
"$tool" finish >>"$work/install.out" 2>&1 || fail "zavo-input-source finish failed"
grep -q "Zavo installer: $mode enabled" "$work/install.out" || fail "the engine was not enabled"
[ "$(cat "$XDG_CONFIG_HOME"/ibus/bus/* 2>/dev/null)" = "$address" ] ||
    fail "installing restarted ibus-daemon"
kill -0 "$daemon" 2>/dev/null || fail "ibus-daemon is gone after installing"
wait_for 100 test "$(ibus engine 2>/dev/null)" = "$mode" ||
    fail "the running daemon did not take $mode: $(ibus engine 2>&1)"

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
guide=
for ((t = 0; t < 300; t++)); do
    guide=$(visible '^欢迎使用 Zavo$')
    [ -n "$guide" ] && break
    sleep 0.1
done
[ -n "$guide" ] || fail "the setup guide did not open"
main=
wait_for 100 test -n "$(visible '^Zavo 设置$')" && main=$(visible '^Zavo 设置$')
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
sleep 0.5
above || fail "the settings window came up over the setup guide"
echo "screen $artifacts/install-guide-first-start.png" >&4
wait_for 50 test -f "$artifacts/install-guide-first-start.png" || echo "note: no screen image saved"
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
    if wait_for 20 test -z "$(visible '^欢迎使用 Zavo$')"; then closed=1; break; fi
done
[ "$closed" -eq 1 ] || fail "the setup guide took no keys"
# the settings window takes input again once the guide is closed
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for 30 active "$main" || fail "the settings window took no click after the guide closed"
echo "screen $artifacts/install-after-guide.png" >&4
wait_for 50 test -f "$artifacts/install-after-guide.png" || echo "note: no screen image saved"
echo "install: the daemon kept running, the guide opened above the settings window and took a click"

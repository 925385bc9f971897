#!/usr/bin/env bash
# The settings program on a small desktop with a window manager: its window fits the screen
# with the title bar on it, and a second start brings that window back to the front instead of
# opening another. Run inside a private session bus (dbus-run-session). Exit 77: a needed
# program is not installed.
# Usage: settings_test.sh SETTINGS ARTIFACTS
set -u
settings=$1
artifacts=$2

for program in Xvfb xdotool xprop xwininfo openbox; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
[ -x "$settings" ] || { echo "SKIP: this build has no settings program"; exit 77; }

. "$(dirname "$0")/session.sh"
new_session
mkdir -p "$artifacts"
at_exit 40 openbox.log first.log second.log -- first.log=settings-first.log
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

start_display 800x600
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 150 wm_runs || fail "openbox did not start"

# shown: the settings windows on screen
shown() { xdotool search --onlyvisible --name '^Zavo 设置$' 2>/dev/null; }
one_shown() { [ "$(shown | wc -l)" -eq 1 ]; }

"$settings" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for 300 one_shown || fail "the settings window did not show"
window=$(shown)

# framed: the window manager's frame around the window lies inside the screen
framed() {
    local extents left right top bottom
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p')
    [ -n "$extents" ] || return 1
    IFS=', ' read -r left right top bottom <<<"$extents"
    # xwininfo: xdotool counts the frame's offset twice on a reparented window
    geometry=$(xwininfo -id "$window" 2>/dev/null)
    X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
    Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
    WIDTH=$(sed -n 's/.*Width: *//p' <<<"$geometry")
    HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$geometry")
    [ -n "$X" ] && [ -n "$Y" ] && [ -n "$WIDTH" ] && [ -n "$HEIGHT" ] || return 1
    placed="client ${WIDTH}x$HEIGHT at $X,$Y, frame $extents"
    [ $((X - left)) -ge 0 ] && [ $((Y - top)) -ge 0 ] &&
        [ $((X + WIDTH + right)) -le 800 ] && [ $((Y + HEIGHT + bottom)) -le 600 ]
}
placed=
wait_for 100 framed || fail "the window reaches past the 800x600 screen: $placed"

# focused: the window has the focus, or the first-run guide it holds as a modal sheet does
focused() {
    local active
    active=$(xdotool getactivewindow 2>/dev/null) || return 1
    [ "$active" = "$window" ] && return 0
    [ "$(xprop -id "$active" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*# //p')" = \
        "$(printf '0x%x' "$window")" ]
}
wait_for 100 focused || fail "the window did not take the focus at its start"

# minimised, then started again: the same window comes back, focused, and no second program stays
minimised() {
    xdotool windowminimize --sync "$window" >/dev/null 2>&1 && wait_for 30 test -z "$(shown)"
}
wait_for 3 minimised || fail "the window did not go away when minimised"
"$settings" >"$work/second.log" 2>&1 &
second=$!
pids+=("$second")
ended() { ! kill -0 "$second" 2>/dev/null; }
wait_for 200 ended || fail "the second start is still running"
wait "$second"
status=$?
[ "$status" -eq 0 ] || fail "the second start exited $status"
kill -0 "$first" 2>/dev/null || fail "the first settings program ended"
wait_for 100 one_shown || fail "the window did not come back: $(shown | wc -l) shown"
[ "$(shown)" = "$window" ] || fail "another window showed instead of the first"
wait_for 100 focused || fail "the window came back without the focus ($(xdotool getactivewindow getwindowname 2>/dev/null) has it)"
[ "$(xdotool search --name '^Zavo 设置$' 2>/dev/null | wc -l)" -eq 1 ] ||
    fail "more than one settings window exists"
echo "PASS"

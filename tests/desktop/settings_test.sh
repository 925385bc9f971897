#!/usr/bin/env bash
# The settings program on a small desktop with a window manager: its window fits the screen
# with the title bar on it, a second start brings that window back to the front instead of
# opening another and opens what it asks for (the guide), and a start that finds the window
# stuck tells the user so. Run inside a private session bus (dbus-run-session). Exit 77: a needed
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
at_exit 40 openbox.log first.log second.log setup.log stuck.log -- first.log=settings-first.log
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

# guide: the setup guide's window, when it shows
guide() { xdotool search --onlyvisible --name '^欢迎使用 Zavo$' 2>/dev/null | head -n1; }
no_guide() { [ -z "$(guide)" ]; }
guide_shown() { [ -n "$(guide)" ]; }
# A fresh home opens the guide at the first start: closed, so that a start can ask for it again.
if [ -n "$(guide)" ]; then
    xdotool windowactivate --sync "$(guide)" key Escape >/dev/null 2>&1
    wait_for 50 no_guide || fail "the guide did not close on Escape"
fi
"$settings" --setup >"$work/setup.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the start asking for the guide exited $status"
wait_for 100 guide_shown || fail "a second start with --setup did not open the guide"
[ "$(xdotool search --name '^Zavo 设置$' 2>/dev/null | wc -l)" -eq 1 ] ||
    fail "the start asking for the guide left another settings window"

# A window that does not answer: the next start tells the user soon, in a notification where
# the bus can start a notification service, else in a window of its own, and ends with 1.
notifier=
if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.Notifications"' &&
    command -v dbus-monitor >/dev/null 2>&1; then
    notifier=1
    dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
        >"$work/notify.log" 2>&1 &
    pids+=($!)
    sleep 0.5
fi
kill -STOP "$first"
"$settings" >"$work/stuck.log" 2>&1 &
stuck=$!
pids+=("$stuck")
told() { xdotool search --onlyvisible --name '^Zavo 设置没有响应$' 2>/dev/null | head -n1; }
was_told() {
    if [ -n "$notifier" ]; then grep -q 'Zavo 设置没有响应' "$work/notify.log" 2>/dev/null
    else [ -n "$(told)" ]; fi
}
wait_for 80 was_told ||
    { kill -CONT "$first"; fail "a start that finds the window stuck told the user nothing within 8 s"; }
stuck_ended() { ! kill -0 "$stuck" 2>/dev/null; }
# its window closed
closed() {
    stuck_ended && return 0
    [ -n "$(told)" ] && xdotool windowactivate --sync "$(told)" key Return >/dev/null 2>&1
    return 1
}
wait_for 50 closed || { kill -CONT "$first"; fail "the start did not end once told"; }
wait "$stuck"
status=$?
kill -CONT "$first"
[ "$status" -eq 1 ] || fail "the start that found the window stuck exited $status"
grep -q "does not answer" "$work/stuck.log" || fail "no line on stderr for the stuck window"
echo "PASS"

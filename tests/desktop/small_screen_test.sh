#!/usr/bin/env bash
# On a 320x240 screen a program's window reaches past the screen's edge, and so does the place
# IBus gives for its caret: the candidate panel still maps, inside the screen. xterm through
# ibus-daemon's XIM server, the build's Zavo as the engine. Run inside a private session bus
# (dbus-run-session). Exit 77: a needed program is not installed.
# Usage: small_screen_test.sh BUNDLE ARTIFACTS
set -u
bundle=$1
artifacts=$2
engine=tovakri.zavo.inputmethod.Zavo.Hans

for program in Xvfb ibus-daemon ibus xdotool xterm; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
[ -f "$bundle/Contents/SharedSupport/zavo.xml" ] || { echo "SKIP: this build has no Zavo bundle"; exit 77; }

. "$(dirname "$0")/session.sh"
engine_session "$bundle"
at_exit 60 ibus.log zavo.log xterm.log -- zavo.log=small-screen-zavo.log

start_display 320x240
start_ibus --xim --panel=disable
select_engine "$engine" 3

# its window, caret and all, starts just below the bottom edge of the screen
LC_ALL=C.UTF-8 XMODIFIERS=@im=ibus xterm -geometry 40x8+20+250 -fa Monospace -fs 11 \
    -e sh -c 'cat >/dev/null' >"$work/xterm.log" 2>&1 &
pids+=($!)
term=
for ((t = 0; t < 150; t++)); do
    term=$(xdotool search --onlyvisible --class '^XTerm$' 2>/dev/null | head -n1)
    [ -n "$term" ] && break
    sleep 0.1
done
[ -n "$term" ] || fail "xterm did not show its window"
xdotool windowfocus --sync "$term" >/dev/null 2>&1 || fail "cannot focus xterm"
eval "$(xdotool getwindowgeometry --shell "$term")"
where="xterm at $X,$Y, ${WIDTH}x$HEIGHT"
panel_shown() { xdotool search --onlyvisible --classname '^Zavo$' >/dev/null 2>&1; }
# the engine attaches to the newly focused context asynchronously: "n" until a panel shows
composing=0
for ((attempt = 0; attempt < 20; attempt++)); do
    xdotool key n
    if wait_for 10 panel_shown; then composing=1; break; fi
    xdotool key Escape
    sleep 0.2
done
[ "$composing" -eq 1 ] || fail "typing in xterm ($where) mapped no panel (or the engine never attached)"
xdotool key Escape
wait_for 50 eval '! panel_shown' || fail "Escape left the panel in xterm"
# candidates, not only the letters (those follow the pointer where there is no caret)
before=$(logged 'candidates at ')
xdotool type --delay 60 nihao
laid_out() { [ "$(logged 'candidates at ')" -gt "$before" ] && panel_shown; }
wait_for 50 laid_out || fail "typing nihao in xterm ($where) showed no candidates"
panel=$(panel_window) || fail "the panel went away"
eval "$(xdotool getwindowgeometry --shell "$panel")"
{ [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 320 ] && [ $((Y + HEIGHT)) -le 240 ]; } ||
    fail "the panel at $X,$Y (${WIDTH}x$HEIGHT) reaches past the 320x240 screen ($where)"
echo "small screen: $where, the panel at $X,$Y (${WIDTH}x$HEIGHT)"
xdotool key Escape
echo "PASS"

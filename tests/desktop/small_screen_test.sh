#!/usr/bin/env bash
# On a 320x240 screen a program's window reaches past the screen's edge, and so does the place
# IBus gives for its caret: the candidate panel still maps, inside the screen. xterm through
# ibus-daemon's XIM server, the build's Zavo as the engine. Run inside a private session bus
# (dbus-run-session). Exit 77: a needed program is not installed. With "skin", the panel wears
# a skin with a pixel frame and a widget left of its body: the skin stays whole on the screen.
# Usage: small_screen_test.sh BUNDLE ARTIFACTS [skin]
set -u
bundle=$1
artifacts=$2
skin=${3:-}
engine=tovakri.zavo.inputmethod.Zavo.Hans

for program in Xvfb ibus-daemon ibus xdotool xterm; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
[ -f "$bundle/Contents/SharedSupport/zavo.xml" ] || { echo "SKIP: this build has no Zavo bundle"; exit 77; }

. "$(dirname "$0")/session.sh"
engine_session "$bundle"
at_exit 60 ibus.log zavo.log xterm.log -- zavo.log=small-screen-zavo.log

if [ "$skin" = skin ]; then
    fixtures=$(dirname "$0")/../../frontend/panel/tests/fixtures
    mkdir -p "$XDG_DATA_HOME/Zavo/skins"
    cp "$fixtures/skins/frame.png" "$XDG_DATA_HOME/Zavo/skins/frame.png"
    cp "$fixtures/skins/frame.png" "$XDG_DATA_HOME/Zavo/skins/widget.png"
    sed 's|^}$|, "widgetImage": "widget.png", "widgetSize": 28, "widgetAnchor": 0, "widgetX": -12}|' \
        "$fixtures/skin_frame.json" >"$XDG_DATA_HOME/Zavo/appearance.json"
fi

start_display 320x240
start_ibus --xim --panel=disable
select_engine "$engine" 3

# its window, caret and all, starts just below the bottom edge of the screen
LC_ALL=C.UTF-8 XMODIFIERS=@im=ibus xterm -geometry 40x8+20+250 -fa Monospace -fs 11 \
    -e sh -c 'cat >/dev/null' >"$work/xterm.log" 2>&1 &
pids+=($!)
focus_xterm
eval "$(xdotool getwindowgeometry --shell "$term")"
where="xterm at $X,$Y, ${WIDTH}x$HEIGHT"
attach_by_typing "typing in xterm ($where) mapped no panel (or the engine never attached)"
# candidates, not only the letters (those follow the pointer where there is no caret)
before=$(logged 'candidates at ')
xdotool type --delay 60 nihao
laid_out() { [ "$(logged 'candidates at ')" -gt "$before" ] && panel_shown; }
wait_for 50 laid_out || fail "typing nihao in xterm ($where) showed no candidates"
panel=$(panel_window) || fail "the panel went away"
eval "$(xdotool getwindowgeometry --shell "$panel")"
{ [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 320 ] && [ $((Y + HEIGHT)) -le 240 ]; } ||
    fail "the panel at $X,$Y (${WIDTH}x$HEIGHT) reaches past the 320x240 screen ($where)"
echo "small screen${skin:+ with the framed skin and its left widget}: $where, the panel at $X,$Y (${WIDTH}x$HEIGHT)"
xdotool key Escape
echo "PASS"

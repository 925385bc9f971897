#!/usr/bin/env bash
# Types through ibus-daemon's XIM server into the GTK test client with GTK's XIM input module,
# the build's Zavo as the engine: the candidate panel maps beside the caret and a click on its
# third candidate commits it. Run inside a private session bus (dbus-run-session). Exit 77: a
# needed program is not installed.
# Usage: xim_test.sh BUNDLE GTK_CLIENT ARTIFACTS
set -u
bundle=$1
client=$2
artifacts=$3
engine=tovakri.zavo.inputmethod.Zavo.Hans

. "$(dirname "$0")/session.sh"
need_xim "$bundle" "$client"
engine_session "$bundle"
at_exit 60 ibus.log zavo.log client.err -- zavo.log=xim-zavo.log
fail_state=$work/state

xim_client "$engine"

# the panel maps beside the caret: its left edge near the caret's x, its top just below the
# caret's line (or its bottom just above it)
before=$(logged 'candidates at ')
xdotool type --delay 60 nihao
expect_field preedit "ni hao" 100 || fail "no composition while typing nihao (preedit: '$(field preedit)')"
panel=$(panel_window) || fail "typing nihao through XIM mapped no candidate panel"
rm -f "$work/point"
echo "point 0 $work/point" >&4
wait_for 50 test -s "$work/point" || fail "the GTK client gave no point for the caret"
read -r cx cy <"$work/point"
eval "$(xdotool getwindowgeometry --shell "$panel")"
echo "screen $artifacts/xim-panel.png" >&4
dx=$((X - cx))
[ "$dx" -ge -40 ] && [ "$dx" -le 200 ] ||
    fail "the panel's left edge is at x $X, the caret's line starts at x $cx"
below=$((Y - cy))
above=$((cy - (Y + HEIGHT)))
{ [ "$below" -ge 0 ] && [ "$below" -le 60 ]; } || { [ "$above" -ge 0 ] && [ "$above" -le 60 ]; } ||
    fail "the panel at ${X},${Y} (${WIDTH}x${HEIGHT}) is not beside the caret's line at y $cy"
echo "xim: the panel is at ${X},${Y}, the caret's line at ${cx},${cy}"

# a click on the third candidate takes it: committed, or, when it covers only part of the
# letters, kept in the composition until space takes the rest
click_candidate 3 "$before"
taken() {
    local p
    p=$(field preedit)
    [ -n "$(field plain)" ] || { [ -n "$p" ] && ! grep -q '^[A-Za-z]' <<<"$p"; }
}
wait_for 50 taken || fail "the click on the third candidate took nothing (preedit: '$(field preedit)')"
[ -n "$(field preedit)" ] && xdotool key space
expect_field preedit "" 50 || fail "a composition is left after the third candidate: '$(field preedit)'"
got=$(field plain)
[ -n "$got" ] && ! grep -q '[A-Za-z]' <<<"$got" || fail "the click on the third candidate gave '$got'"
echo "xim: a click on the third candidate gave '$got'"

# and space commits the first
echo "clear" >&4
compose_nihao
commit_nihao
echo "xim: typed 你好 through XIM"

# xterm, which shows no preedit: the panel maps by its window and shows the letters typed with
# the candidates; the third candidate and then space commit to the program
if command -v xterm >/dev/null 2>&1; then
    : >"$work/typed"
    LC_ALL=C.UTF-8 XMODIFIERS=@im=ibus xterm -geometry 60x8+200+300 -fa Monospace -fs 11 \
        -e sh -c "cat >'$work/typed'" >"$work/xterm.log" 2>&1 &
    pids+=($!)
    focus_xterm
    eval "$(xdotool getwindowgeometry --shell "$term")"
    tx=$X ty=$Y th=$HEIGHT
    attach_by_typing "typing in xterm mapped no candidate panel"
    before=$(logged 'candidates at ')
    xdotool type --delay 60 nihao
    panel=$(panel_window) || fail "typing nihao in xterm mapped no candidate panel"
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    echo "screen $artifacts/xim-xterm-panel.png" >&4
    # xterm gives no spot: IBus gives the bottom left corner of its window instead
    { [ $((X - tx)) -ge -10 ] && [ $((X - tx)) -le 200 ] && [ $((Y - ty)) -ge 0 ] &&
        [ $((Y - ty - th)) -le 60 ]; } ||
        fail "the panel at ${X},${Y} is not by xterm's window (${tx},${ty}, ${th} high)"
    echo "xim: in xterm (at ${tx},${ty}, ${th} high) the panel is at ${X},${Y}"
    click_candidate 3 "$before"
    # space takes the rest of the letters when the candidate covered only part of them (a key
    # with nothing composing would reach the program); the line goes to the program
    wait_for 10 eval '! panel_shown' || xdotool key space
    wait_for 50 eval '! panel_shown' || fail "the panel stayed in xterm after the third candidate"
    xdotool key Return
    wait_for 50 test -s "$work/typed" || fail "the click on the third candidate reached no program"
    third=$(head -n1 "$work/typed")
    [ -n "$third" ] && ! grep -q '[A-Za-z ]' <<<"$third" ||
        fail "the click on the third candidate typed '$third' in xterm"
    xdotool type --delay 60 nihao
    panel_window >/dev/null || fail "typing nihao again in xterm mapped no candidate panel"
    xdotool key space Return
    wait_for 50 eval '[ "$(sed -n 2p "$work/typed")" = 你好 ]' ||
        fail "space in xterm typed '$(sed -n 2p "$work/typed")', not 你好"
    echo "xim: xterm got '$third' by a click and 你好 by space"

    # moved, xterm says nothing new to IBus: the panel still opens by its window
    xdotool windowmove --sync "$term" 40 60 >/dev/null 2>&1 || fail "cannot move xterm"
    xdotool windowfocus --sync "$term" >/dev/null 2>&1 || fail "cannot focus the moved xterm"
    eval "$(xdotool getwindowgeometry --shell "$term")"
    tx=$X ty=$Y th=$HEIGHT
    xdotool type --delay 60 nihao
    panel=$(panel_window) || fail "typing nihao in the moved xterm mapped no candidate panel"
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    { [ $((X - tx)) -ge -10 ] && [ $((X - tx)) -le 200 ] && [ $((Y - ty)) -ge 0 ] &&
        [ $((Y - ty - th)) -le 60 ]; } ||
        fail "the panel at ${X},${Y} is not by the moved xterm's window (${tx},${ty}, ${th} high)"
    echo "xim: in the moved xterm (at ${tx},${ty}) the panel is at ${X},${Y}"
    xdotool key Escape

    # a small xterm at the bottom of the screen, before it gives a spot: IBus gives its window's
    # corner, and the panel opens above the window, not over it
    LC_ALL=C.UTF-8 XMODIFIERS=@im=ibus xterm -name smallterm -geometry 50x2+100-0 -fa Monospace \
        -fs 11 -e sh -c 'cat >/dev/null' >>"$work/xterm.log" 2>&1 &
    pids+=($!)
    focus_xterm smallterm
    small=$term
    attach_by_typing "typing in the small xterm mapped no candidate panel"
    eval "$(xdotool getwindowgeometry --shell "$small")"
    tx=$X ty=$Y tw=$WIDTH th=$HEIGHT
    xdotool type --delay 60 nihao
    panel=$(panel_window) || fail "typing nihao in the small xterm mapped no candidate panel"
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    echo "screen $artifacts/xim-small-xterm-panel.png" >&4
    { [ $((Y + HEIGHT)) -le "$ty" ] || [ "$Y" -ge $((ty + th)) ] ||
        [ $((X + WIDTH)) -le "$tx" ] || [ "$X" -ge $((tx + tw)) ]; } ||
        fail "the panel at ${X},${Y} (${WIDTH}x${HEIGHT}) covers the small xterm at ${tx},${ty} (${tw}x${th})"
    echo "xim: the small xterm at ${tx},${ty} (${tw}x${th}) has its panel at ${X},${Y} (${WIDTH}x${HEIGHT})"
    xdotool key Escape
fi

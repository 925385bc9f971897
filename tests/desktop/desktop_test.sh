#!/usr/bin/env bash
# Types through ibus-daemon into the GTK test client under Xvfb, with the build's Zavo as the
# engine. Run inside a private session bus (dbus-run-session). Exit 77: a needed program is
# not installed.
# Usage: desktop_test.sh BUNDLE GTK_CLIENT ARTIFACTS [QT_CLIENT]
set -u
bundle=$1
client=$2
artifacts=$3
qt_client=${4:-}
engine=tovakri.zavo.inputmethod.Zavo.Hans

for program in Xvfb ibus-daemon ibus xdotool; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
if [ ! -x "$client" ] || [ ! -f "$bundle/Contents/Frameworks/libzavo_input_core.so" ] ||
   [ ! -f "$bundle/Contents/SharedSupport/zavo.xml" ]; then
    echo "SKIP: this build has no Zavo bundle with a core, or no GTK test client"
    exit 77
fi

. "$(dirname "$0")/session.sh"
engine_session "$bundle"
at_exit 60 ibus.log zavo.log client.err -- ibus.log=desktop-ibus.log zavo.log=desktop-zavo.log
fail_state=$work/state

ibus_client "$engine"

# What a client shows while composing the letters typed: GTK shows the letters (with syllable
# breaks); Qt's input context commits the preedit it holds when its focus moves, so it is given
# the text a commit gives (no Latin letters).
expect_typed() {  # letters-as-shown tenths [what Qt shows: any text without letters if none]
    local want=$1 tenths=$2 converted=${3:-} got
    [ "$fd" = 5 ] || { expect_field preedit "$want" "$tenths"; return; }
    [ -n "$converted" ] && { expect_field preedit "$converted" "$tenths"; return; }
    for ((t = 0; t < tenths; t++)); do
        got=$(field preedit)
        [ -n "$got" ] && ! grep -q '[A-Za-z]' <<<"$got" && return 0
        sleep 0.1
    done
    return 1
}

focus_plain

# 1. "nihao" and space in the entry give 你好; the screenshot shows the composition
compose_nihao
echo "shot $artifacts/desktop-composing.png" >&4
wait_for 50 test -f "$artifacts/desktop-composing.png" || echo "note: no screenshot saved"
# the candidate panel is a window of its own beside the entry: the whole screen shows both
sleep 0.3
echo "screen $artifacts/desktop-candidates.png" >&4
wait_for 50 test -f "$artifacts/desktop-candidates.png" || echo "note: no screen image saved"
commit_nihao

# 1a. keys typed right after `Zavo --reload`, and while the deploy it starts rebuilds the
# dictionary, are composed as usual: none reach the entry raw, no letter is lost
typed_across_deploy() {  # what ran
    echo "clear" >&4
    "$bundle/Contents/MacOS/Zavo" --reload >>"$work/reload.log" 2>&1 || fail "Zavo --reload failed"
    xdotool type --delay 60 "nihao shijie "
    expect_field plain "你好世界" 200 || fail "keys typed during $1 gave '$(field plain)', not 你好世界"
    expect_field preedit "" 50 || fail "a composition is left after $1"
}
typed_across_deploy "a reload"
ls "$XDG_DATA_HOME/Zavo/build/"*.table.bin >/dev/null 2>&1 || fail "no compiled dictionary in $XDG_DATA_HOME/Zavo/build"
rm -f "$XDG_DATA_HOME/Zavo/build/"*.table.bin "$XDG_DATA_HOME/Zavo/build/"*.prism.bin
typed_across_deploy "a rebuild of the dictionary"
ls "$XDG_DATA_HOME/Zavo/build/"*.table.bin >/dev/null 2>&1 || fail "the rebuild left no compiled dictionary"
echo "desktop: keys typed right after Zavo --reload and during a rebuild gave 你好世界"
echo "clear" >&4

# 1b. with the caret put after 你 (no key, as by a click), the text before the caret reaches
# the core through AT-SPI and the caret observer reports the entry's caret rectangle; only
# lengths appear in the log
if [ -n "$(command -v at-spi-bus-launcher || ls /usr/libexec/at-spi-bus-launcher 2>/dev/null)" ]; then
    # a caret key starts the caret observer; its baseline is taken once input rests
    xdotool key End
    sleep 0.8
    # on a loaded machine the observer may still be taking its baseline when the caret first
    # moves; the move is made again from the end until it is reported. Reads that keep failing
    # (slow accessibility calls) are suspended until the focus changes: then, as after two moves
    # that went unreported, the entry is focused anew, its text typed again, and the move made again.
    moved=0
    suspended=$(logged 'caret reads suspended')
    for attempt in 1 2 3 4 5 6; do
        echo "caret 1" >&4
        if wait_for 30 grep -Eq 'caret moved to 1 rect=[0-9-]+,[0-9-]+,[0-9]+,[1-9]' "$work/zavo.log"; then
            moved=1
            break
        fi
        now=$(logged 'caret reads suspended')
        if [ "$now" -gt "$suspended" ] || [ "$attempt" -ge 3 ]; then
            suspended=$now
            echo "focus pin" >&4
            sleep 0.3
            focus_plain
            compose_nihao
            commit_nihao
            xdotool key End
        else
            echo "caret 2" >&4
        fi
        sleep 0.8
    done
    [ "$moved" -eq 1 ] || fail "the caret observer did not report the caret's rectangle"
    wait_for 50 grep -Eq 'host context generation=[0-9]+ length=1$' "$work/zavo.log" ||
        fail "no host context of one character after moving the caret"
    grep -q '你' "$work/zavo.log" && fail "the host's text appeared in the log"
    echo "desktop: $(grep -Eo 'caret moved to 1 rect=[0-9,-]+' "$work/zavo.log" | head -n1)"

    # 1c. the shipped model ranks in the engine with the host's text: after 请检查网络连接，然后
    # (read through AT-SPI) "chongshi" and space give 重试, where librime alone leads with 充实
    context=请检查网络连接，然后
    if [ -n "${ZAVO_CONSOLE:-}" ] && [ -x "$ZAVO_CONSOLE" ]; then
        alone=$("$ZAVO_CONSOLE" --user "$work/console" --keys chongshi 2>/dev/null | grep -F "page 0:" | tail -n 1)
        grep -qF '*1.重试' <<<"$alone" && fail "librime alone already leads with 重试: $alone"
        grep -qF '*1.' <<<"$alone" || fail "librime alone offered nothing for chongshi: $alone"
        echo "desktop: librime alone: ${alone#*page 0: }"
    fi
    ranked=0
    for attempt in 1 2 3; do
        echo "text $context" >&4
        wait_for 100 grep -Eq 'host context generation=[0-9]+ length=10$' "$work/zavo.log" ||
            fail "no host context of ten characters after the text was put in the entry"
        refreshed=$(logged 'candidates refreshed after a late result')
        xdotool type --delay 60 chongshi
        expect_field preedit "chong shi" 100 || fail "no composition while typing chongshi"
        # the model's answers arrive after the keys: wait until none came for 1.5 s
        log_quiet 15 'candidates refreshed after a late result' "$refreshed"
        xdotool key space
        expect_field preedit "" 50 || fail "a composition is left after the commit"
        got=$(field plain)
        if [ "$got" = "${context}重试" ]; then ranked=1; break; fi
        echo "note: attempt $attempt committed '${got#"$context"}' (a cold model can miss its budget)"
    done
    [ "$ranked" -eq 1 ] || fail "with the model and the host's text the entry holds '$got', not ${context}重试"
    echo "desktop: the model ranked 重试 first after the host's text"
else
    echo "note: no accessibility bus launcher; the host context check is skipped"
fi

# 2. Escape after "ni" leaves the entry empty
echo "clear" >&4
xdotool type --delay 60 ni
expect_field preedit "ni" 100 || fail "no composition while typing ni"
xdotool key Escape
expect_field preedit "" 50 || fail "Escape left the composition '$(field preedit)'"
[ -z "$(field plain)" ] || fail "the entry holds '$(field plain)' after Escape"

# 3. the password entry takes plain letters, never a composition
echo "focus secret" >&4
sleep 0.3
xdotool type --delay 60 nihao
expect_field secret "nihao" 100 || fail "the password entry holds '$(field secret)', not nihao"
[ -z "$(field preedit)" ] || fail "a composition appeared in the password entry"
[ -z "$(field plain)" ] || fail "the text entry changed while typing in the password entry"

# 4. a visible field whose purpose is a PIN reaches Zavo, which passes the keys through
echo "focus pin" >&4
seen=0
for attempt in $(seq 1 20); do
    xdotool key x
    if wait_for 10 grep -q 'Secure input field' "$work/zavo.log"; then seen=1; break; fi
done
[ "$seen" -eq 1 ] || fail "Zavo did not see the PIN purpose"
# each x typed meanwhile passes through: all of them in the field before it is cleared, so that
# none arrives after the clear
xs=$(printf 'x%.0s' $(seq 1 "$attempt"))
expect_field pin "$xs" 100 || fail "the PIN entry holds '$(field pin)' after $attempt x typed, not $xs"
echo "clear" >&4
expect_field pin "" 50 || fail "the PIN entry holds '$(field pin)' after the clear"
xdotool type --delay 60 nihao
expect_field pin "nihao" 100 || fail "the PIN entry holds '$(field pin)', not nihao"
[ -z "$(field preedit)" ] || fail "a composition appeared in the PIN entry"

# 5. back in the text entry, typing composes again
echo "focus plain" >&4
composing=0
for attempt in $(seq 1 20); do
    xdotool key n
    if expect_field preedit "n" 10; then composing=1; break; fi
done
[ "$composing" -eq 1 ] || fail "the text entry stayed private after the PIN entry"
escape_clear

# 5b. a click on the panel's third candidate commits it ("shi": every candidate takes the whole
# input, so none leaves a rest to compose)
before=$(logged 'candidates at ')
xdotool type --delay 60 shi
expect_field preedit "shi" 100 || fail "no composition while typing shi (preedit: '$(field preedit)')"
click_candidate 3 "$before"
expect_field preedit "" 50 || fail "the click on the third candidate left the composition '$(field preedit)'"
got=$(field plain)
[ -n "$got" ] && ! grep -q '[A-Za-z]' <<<"$got" || fail "the click on the third candidate gave '$got'"
echo "desktop: a click on the third candidate committed it"

# 5c. a click elsewhere in the text while composing: the composition is committed where it was
# typed or dropped, never moved to the click point
echo "text abc def" >&4
expect_field plain "abc def" 50 || fail "the entry holds '$(field plain)', not abc def"
xdotool type --delay 60 nihao
expect_field preedit "ni hao" 100 || fail "no composition while typing nihao after abc def"
rm -f "$work/point"
echo "point 2 $work/point" >&4
wait_for 50 test -s "$work/point" || fail "the GTK client gave no point for character 2"
read -r px py <"$work/point"
xdotool mousemove --sync "$px" "$py" click 1 >/dev/null 2>&1
xdotool mousemove --sync 40 20 >/dev/null 2>&1
expect_field preedit "" 50 || fail "the click in the text left the composition '$(field preedit)'"
sleep 0.5
got=$(field plain)
case "$got" in
    "abc def" | "abc def你好") ;;
    *) fail "a click between b and c while composing gave '$got'" ;;
esac
echo "desktop: a click in the text while composing left '$got'"
echo "clear" >&4

# 6. a Qt application types through the same engine
if [ -n "$qt_client" ] && [ -x "$qt_client" ]; then
    mkfifo "$work/qt-commands"
    QT_IM_MODULE=ibus QT_QPA_PLATFORM=xcb "$qt_client" <"$work/qt-commands" \
        >"$work/qt.out" 2>"$work/qt.err" &
    pids+=($!)
    exec 5>"$work/qt-commands"
    wait_for 150 grep -q '^ready ' "$work/qt.out" || fail "the Qt client did not show its window"
    fd=5
    state=$work/qt-state
    xdotool windowfocus --sync "$(awk '/^ready / {print $2; exit}' "$work/qt.out")" >/dev/null 2>&1 ||
        fail "cannot focus the Qt window"
    composes 20 0 expect_typed "n" 10 || fail "no composition in the Qt line edit"
    escape_clear "Escape left a composition in the Qt line edit"
    xdotool type --delay 60 nihao
    expect_field preedit "你好" 100 || fail "the Qt line edit shows '$(field preedit)' while composing nihao, not 你好"
    xdotool key space
    expect_field plain "你好" 100 || fail "the Qt line edit holds '$(field plain)', not 你好"
    echo "desktop: a Qt line edit got 你好 too"

    # 7. with no compositor the panel beside the caret leaves the caret's line visible: the
    # screen there matches the line edit's own drawing
    echo "clear" >&5
    xdotool type --delay 60 nihao
    expect_typed "ni hao" 100 你好 || fail "no composition in the Qt line edit"
    panel=$(panel_window) || fail "no candidate panel window is shown"
    differing=
    for attempt in $(seq 1 30); do
        rm -f "$work/covered"
        echo "covered $work/covered" >&5
        wait_for 50 test -f "$work/covered" || fail "the Qt client compared nothing"
        differing=$(sed -n 's/^differing=//p' "$work/covered")
        [ "$differing" -le 8 ] && break
        sleep 0.1
    done
    cp "$work/covered.png" "$artifacts/desktop-panel-over-line-edit.png" 2>/dev/null
    echo "screen $artifacts/desktop-panel-over-line-edit-screen.png" >&4
    [ "$differing" -le 8 ] ||
        fail "the panel covers the caret's line of the Qt line edit ($differing pixels differ)"
    xdotool search --onlyvisible --classname '^Zavo$' 2>/dev/null | grep -qx "$panel" ||
        fail "the panel was hidden while the caret's line was compared"
    xdotool key Escape
    expect_field preedit "" 50 || fail "Escape left a composition in the Qt line edit"

    # 8. a composition left when the focus moves never lands in the field that gets the focus
    gtk_window=$window
    qt_window=$(awk '/^ready / {print $2; exit}' "$work/qt.out")
    use_gtk() { fd=4; state=$work/state; }
    use_qt() { fd=5; state=$work/qt-state; }
    # no 你好 in the fields named (of the client in use)
    clean() {
        local name
        for name in "$@"; do
            case "$(field "$name")" in *你好*) return 1 ;; esac
        done
    }
    # After a focus change: type "n" until it composes in the newly focused field; a commit
    # made on the way out would reach that field before the composition does.
    arrive() {  # fields to check...
        for attempt in $(seq 1 20); do
            clean "$@" || fail "a composition made elsewhere was committed here: $(dump | tr '\n' ' ')"
            xdotool key n
            if expect_typed "n" 10; then
                clean "$@" || fail "a composition made elsewhere was committed here: $(dump | tr '\n' ' ')"
                escape_clear
                return 0
            fi
            xdotool key Escape
            echo "clear" >&$fd
            sleep 0.2
        done
        fail "no composition after the focus moved"
    }
    compose_here() {
        echo "clear" >&$fd
        xdotool type --delay 60 nihao
        expect_typed "ni hao" 100 你好 || fail "no composition while typing nihao (preedit: '$(field preedit)')"
    }
    # The field left: what was composed there is committed there or dropped, never left as the
    # letters typed.
    left_clean() {  # field
        case "$(field "$1")" in
            "" | 你好) ;;
            *) fail "the field left holds '$(field "$1")': $(dump | tr '\n' ' ')" ;;
        esac
    }
    # the Qt line edit to the GTK entry
    use_qt
    compose_here
    use_gtk
    xdotool windowfocus --sync "$gtk_window" >/dev/null 2>&1 || fail "cannot focus the GTK window"
    echo "focus plain" >&4
    arrive plain
    use_qt
    left_clean plain
    echo "clear" >&5
    # the GTK entry to the Qt line edit
    use_gtk
    compose_here
    echo "screen $artifacts/desktop-focus-change-before.png" >&4
    use_qt
    xdotool windowfocus --sync "$qt_window" >/dev/null 2>&1 || fail "cannot focus the Qt window"
    echo "focus plain" >&5
    arrive plain other
    use_gtk
    left_clean plain
    # the Qt line edit to the text edit of the same window
    use_qt
    compose_here
    echo "focus other" >&5
    # Qt ends the composition as it moves the focus; the field left is read before anything
    # else clears it
    sleep 0.5
    left_clean plain
    echo "desktop: moving to another Qt field left '$(field plain)' in the first"
    arrive other
    clean plain other || fail "a Qt edit got 你好 after the focus moved: $(dump | tr '\n' ' ')"
    xdotool type --delay 60 nihao
    expect_typed "ni hao" 100 你好 || fail "no composition in the Qt text edit"
    xdotool key space
    expect_field other "你好" 100 || fail "the Qt text edit holds '$(field other)', not 你好"
    echo "screen $artifacts/desktop-focus-change-after.png" >&4
    echo "desktop: compositions left by a focus change stayed out of the field given the focus"
fi

echo "desktop: typed 你好 through IBus; Escape, the password and the PIN entries behaved"

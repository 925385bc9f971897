#!/usr/bin/env bash
# Long typing through ibus-daemon into a GTK and a Qt client under Xvfb, with focus changes
# between the windows and their fields while composing, on a private session bus with the
# accessibility bus. Run inside dbus-run-session. Exit 77: a needed program is not installed.
#
# Usage: soak_test.sh soak|restart|restart-unlisted BUNDLE GTK_CLIENT QT_CLIENT ARTIFACTS [ENGINE_EXE]
#   soak     types for ZAVO_SOAK_SECONDS (default 150) with ENGINE_EXE (a Zavo built with
#            AddressSanitizer) as the engine; passes when the same engine process is still
#            serving at the end and no sanitizer report was written
#   restart  kills the engine with SIGKILL while composing; passes when a key is composed by
#            a new engine within a few seconds and the daemon is the same process
#   stall    stops the engine with SIGSTOP (the daemon waits 2 s for an answer): keys typed
#            meanwhile reach the field once, raw, and the resumed engine commits none of them;
#            keys typed just after a stop with nothing typed are composed; an engine stopped
#            for good is replaced by its keeper
#   keeper   stops the engine for good under a daemon with its own 15 s wait: the keys typed
#            meanwhile reach the field in order before the keeper replaces the engine
#   restart-unlisted  the same with a daemon that never read the component (the session in
#            which Zavo was installed): Zavo is started by hand and registers its engine
set -u
mode=$1
bundle=$2
client=$3
qt_client=$4
artifacts=$5
engine_exe=${6:-}
engine=tovakri.zavo.inputmethod.Zavo.Hans
seconds=${ZAVO_SOAK_SECONDS:-150}

for program in Xvfb ibus-daemon ibus xdotool; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
launcher=$(command -v at-spi-bus-launcher || ls /usr/libexec/at-spi-bus-launcher 2>/dev/null)
[ -n "$launcher" ] || { echo "SKIP: no accessibility bus launcher"; exit 77; }
if [ ! -x "$client" ] || [ ! -x "$qt_client" ] ||
   [ ! -f "$bundle/Contents/Frameworks/libzavo_input_core.so" ]; then
    echo "SKIP: this build has no Zavo bundle with a core, or no GTK or Qt test client"
    exit 77
fi
case $mode in
    soak) [ -x "$engine_exe" ] || { echo "SKIP: no Zavo built with AddressSanitizer"; exit 77; } ;;
    restart | restart-unlisted | stall | keeper) engine_exe=$bundle/Contents/MacOS/Zavo ;;
    *) echo "usage: $0 soak|restart|restart-unlisted|stall|keeper BUNDLE GTK_CLIENT QT_CLIENT ARTIFACTS [ENGINE_EXE]"; exit 2 ;;
esac

. "$(dirname "$0")/session.sh"
new_session component Zavo.app/Contents/MacOS
mkdir -p "$artifacts"
export GSETTINGS_BACKEND=memory ZAVO_LOG_STDERR=1
export IBUS_COMPONENT_PATH=$work/component
# The engine program inside a bundle of its own that shares everything else with the build's.
for entry in "$bundle"/Contents/*; do
    [ "$(basename "$entry")" = MacOS ] || ln -s "$entry" "$work/Zavo.app/Contents/"
done
cp "$engine_exe" "$work/Zavo.app/Contents/MacOS/Zavo"
# Leaks are left to the unit tests: the engine is stopped, not ended, at the close.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:log_path=$work/asan
[ "$mode" = restart-unlisted ] || engine_component "$bundle" "$work/Zavo.app/Contents/MacOS/Zavo"
at_exit 40 ibus.log zavo.log client.err qt.err -- "zavo.log=$mode-zavo.log" 'asan.*'

# The engine: the daemon starts Zavo (after engine.sh's exec), which serves in a child of its
# own and stays behind to start it again after a crash.
program_under() {  # parent pid
    local pid
    for pid in $(children "$1"); do
        # named by its command line: the program may run itself again through /proc/self/exe
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null |
            grep -q "$work/Zavo.app/Contents/MacOS/Zavo" || continue
        echo "$pid"
        return 0
    done
    return 1
}
engine_pid() {
    local keeper=${started:-}
    [ -n "$keeper" ] || keeper=$(program_under "$daemon") || return 1
    program_under "$keeper"
}
sanitizer_report() { ls "$work"/asan.* >/dev/null 2>&1 || grep -q 'Sanitizer' "$work/zavo.log"; }

start_display 1024x768
# Qt applications join the accessibility bus only when asked to
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

if [ "$mode" = stall ]; then start_ibus --panel=disable --timeout=2000; else start_ibus --panel=disable; fi
if [ "$mode" = restart-unlisted ]; then
    ibus engine "$engine" >/dev/null 2>&1 && fail "the daemon knows $engine before Zavo runs"
    "$work/Zavo.app/Contents/MacOS/Zavo" 2>>"$work/zavo.log" &
    started=$!
    pids+=("$started")
fi
select_engine "$engine" 5

mkfifo "$work/gtk-commands" "$work/qt-commands"
GTK_IM_MODULE=ibus "$client" <"$work/gtk-commands" >"$work/gtk.out" 2>"$work/client.err" &
pids+=($!)
exec 4>"$work/gtk-commands"
QT_IM_MODULE=ibus QT_QPA_PLATFORM=xcb "$qt_client" <"$work/qt-commands" \
    >"$work/qt.out" 2>"$work/qt.err" &
pids+=($!)
exec 5>"$work/qt-commands"
wait_for 150 grep -q '^ready ' "$work/gtk.out" || fail "the GTK client did not show its window"
wait_for 150 grep -q '^ready ' "$work/qt.out" || fail "the Qt client did not show its window"
gtk_window=$(awk '/^ready / {print $2; exit}' "$work/gtk.out")
qt_window=$(awk '/^ready / {print $2; exit}' "$work/qt.out")
xdotool mousemove --sync 40 20 >/dev/null 2>&1

fd=4
state=$work/gtk-state
use_gtk() {
    fd=4
    state=$work/gtk-state
    xdotool windowfocus --sync "$gtk_window" >/dev/null 2>&1 || fail "cannot focus the GTK window"
}
use_qt() {
    fd=5
    state=$work/qt-state
    xdotool windowfocus --sync "$qt_window" >/dev/null 2>&1 || fail "cannot focus the Qt window"
}
# Qt is shown what a commit would give as the preedit (it commits whatever preedit it holds when
# the focus moves), GTK the raw pinyin: either counts as composing.
expect_composing() {  # raw converted tenths
    local raw=$1 converted=$2 tenths=$3 now
    for ((t = 0; t < tenths; t++)); do
        now=$(field preedit)
        [ "$now" = "$raw" ] && return 0
        [ -n "$converted" ] && [ "$now" = "$converted" ] && return 0
        [ -z "$converted" ] && [ -n "$now" ] && [ "$state" = "$work/qt-state" ] && return 0
        sleep 0.1
    done
    return 1
}
arrive() {  # field
    echo "focus $1" >&$fd
    composes 30 0.2 expect_composing "n" "" 10 || return 1
    escape_clear
}
type_word() {  # field
    xdotool type --delay 40 nihao
    expect_composing "ni hao" "你好" 100 || return 1
    xdotool key space
    for ((t = 0; t < 100; t++)); do
        case "$(field "$1")" in *你好*) return 0 ;; esac
        sleep 0.1
    done
    return 1
}

# await_replacement SECONDS: the keeper starts an engine other than $first within SECONDS of
# $stopped (its pid in $second), else the test fails
await_replacement() {
    second=
    while [ $(($(date +%s) - stopped)) -lt "$1" ]; do
        second=$(engine_pid) && [ "$second" != "$first" ] && break
        second=
        sleep 0.5
    done
    [ -n "$second" ] || { kill -CONT "$first"; fail "the keeper did not replace the stopped engine"; }
}
# new_engine_types: the engine the keeper started composes in the cleared entry and types 你好
new_engine_types() {
    echo "clear" >&4
    composes 40 0.2 expect_field preedit "n" 3 || fail "the new engine composed nothing"
    escape_clear "Escape left a composition in the new engine"
    type_word plain || fail "the new engine did not type 你好 (entry: '$(field plain)')"
}

use_gtk
arrive plain || fail "no composition in the GTK entry: the engine never attached"
first=$(engine_pid) || fail "no engine process under the daemon"

if [ "$mode" = stall ]; then
    # stopped past the daemon's wait: the daemon passes the keys on raw; the engine, resumed,
    # must not compose or commit them again
    echo "clear" >&4
    kill -STOP "$first"
    xdotool type --delay 60 nihao
    xdotool key space
    expect_field plain "nihao " 100 || { kill -CONT "$first"; fail "the stopped engine's keys did not reach the entry raw (entry: '$(field plain)')"; }
    kill -CONT "$first"
    sleep 3
    [ "$(field plain)" = "nihao " ] && [ -z "$(field preedit)" ] ||
        fail "after the stall the entry holds '$(field plain)', composing '$(field preedit)'"
    echo "clear" >&4
    type_word plain || fail "the resumed engine did not type 你好 (entry: '$(field plain)')"
    [ "$(field plain)" = "你好" ] || fail "the resumed engine typed '$(field plain)'"
    # stopped 3 s with nothing typed (a suspend, a frozen cgroup): keys typed 0.1 s after the
    # resume never waited, and are composed
    echo "clear" >&4
    kill -STOP "$first"
    sleep 3
    kill -CONT "$first"
    sleep 0.1
    xdotool type --delay 60 nihao
    xdotool key space
    expect_field plain "你好" 100 ||
        fail "keys typed 0.1 s after a 3 s stop gave '$(field plain)', not 你好"
    expect_field preedit "" 50 || fail "a composition is left after the stop"
    # stopped for good: the keeper notices the silence and starts the engine again
    kill -STOP "$first"
    stopped=$(date +%s)
    await_replacement 30
    wait_for 50 sh -c "! kill -0 $first 2>/dev/null" || fail "the stopped engine was left behind"
    took=$(($(date +%s) - stopped))
    new_engine_types
    echo "stall: the resumed engine committed nothing typed while stopped; the keeper replaced engine $first by $second after ${took}s"
    exit 0
fi

if [ "$mode" = keeper ]; then
    # stopped for good while keys are typed: the daemon gives up on each after its own wait and
    # passes it on, in order, before the keeper ends the engine
    echo "clear" >&4
    kill -STOP "$first"
    stopped=$(date +%s)
    xdotool type --delay 60 nihao
    xdotool key space
    expect_field plain "nihao " 300 ||
        { kill -CONT "$first"; fail "the keys held by the stopped engine reached the entry as '$(field plain)'"; }
    passed=$(($(date +%s) - stopped))
    await_replacement 45
    took=$(($(date +%s) - stopped))
    [ "$took" -gt "$passed" ] || fail "the keeper ended the engine (${took}s) before the daemon passed the keys on (${passed}s)"
    sleep 1
    [ "$(field plain)" = "nihao " ] || fail "after the keeper's restart the entry holds '$(field plain)'"
    new_engine_types
    echo "keeper: the held keys reached the entry in order after ${passed}s; the keeper replaced engine $first by $second after ${took}s"
    exit 0
fi

if [ "$mode" != soak ]; then
    echo "clear" >&4
    xdotool type --delay 40 ni
    expect_field preedit "ni" 100 || fail "no composition before the kill"
    kill -KILL "$first"
    killed=$(date +%s.%N)
    wait_for 50 sh -c "! kill -0 $first 2>/dev/null" || fail "the engine survived SIGKILL"
    # Keys go on: the first ones may reach the entry unconverted until the daemon has started
    # the engine again from its component and attached it.
    composes 40 0 expect_field preedit "n" 3 ||
        fail "no key was composed again after the engine was killed"
    took=$(echo "$(date +%s.%N) - $killed" | bc 2>/dev/null || echo "?")
    kill -0 "$daemon" 2>/dev/null || fail "ibus-daemon is gone"
    second=$(engine_pid) || fail "no engine process after the kill"
    [ "$second" != "$first" ] || fail "the engine was not restarted"
    ibus engine "$engine" >/dev/null 2>&1 || fail "IBus cannot select $engine after the restart"
    escape_clear "Escape left a composition after the restart"
    type_word plain || fail "the restarted engine did not type 你好 (entry: '$(field plain)')"
    echo "$mode: engine $first killed; engine $second composed the next key after ${took}s; ibus-daemon $daemon kept running"
    exit 0
fi

# soak: rounds of typing with focus changes, until the time is up
end=$(($(date +%s) + seconds))
rounds=0
while [ "$(date +%s)" -lt "$end" ]; do
    rounds=$((rounds + 1))
    kill -0 "$first" 2>/dev/null || fail "the engine ended in round $rounds"
    sanitizer_report && fail "a sanitizer report in round $rounds"
    # the GTK entry: a word, a caret move (the caret observer and the host context read)
    use_gtk
    arrive plain || fail "no composition in the GTK entry in round $rounds"
    type_word plain || fail "the GTK entry did not get 你好 in round $rounds"
    xdotool key End
    echo "caret 1" >&4
    echo "text 请检查网络连接，然后" >&4
    sleep 0.3
    # composing when the focus moves to the Qt window
    xdotool type --delay 40 nihao
    use_qt
    arrive plain || fail "no composition in the Qt line edit in round $rounds"
    type_word plain || fail "the Qt line edit did not get 你好 in round $rounds"
    # composing when the focus moves to the other field of the same window
    xdotool type --delay 40 ni
    arrive other || fail "no composition in the Qt text edit in round $rounds"
    type_word other || fail "the Qt text edit did not get 你好 in round $rounds"
    # composing when the focus moves back to GTK, to its other entries and back
    xdotool type --delay 40 hao
    use_gtk
    echo "focus pin" >&4
    xdotool type --delay 40 nihao
    echo "focus secret" >&4
    xdotool type --delay 40 abc
    echo "clear" >&4
done
sleep 1
[ "$(engine_pid)" = "$first" ] || fail "the engine process changed during the soak"
sanitizer_report && fail "a sanitizer report after $rounds rounds"
echo "soak: $rounds rounds in ${seconds}s of typing with focus changes across GTK and Qt; engine $first still serving, no sanitizer report"

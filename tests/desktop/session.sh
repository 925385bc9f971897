# Sourced by the desktop and installer tests: a test's private folders, display, ibus-daemon and
# clean-up, and the helpers that type into a test client and read its state back.
# shellcheck disable=SC2154  # work, artifacts, fd and state are the caller's

# pids_where CHECK...: the pids of the processes for which CHECK... PID succeeds
pids_where() {
    local entry
    for entry in /proc/[0-9]*; do
        "$@" "${entry#/proc/}" && echo "${entry#/proc/}"
    done
}
parent_is() { [ "$(awk '/^PPid:/ {print $2}' "/proc/$2/status" 2>/dev/null)" = "$1" ]; }
runs() { [ "$(readlink "/proc/$2/exe" 2>/dev/null)" = "$1" ]; }
# children PID: the pids of the processes whose parent is PID
children() { pids_where parent_is "$1"; }
# running PROGRAM: the pids of the processes running the program file PROGRAM
running() { pids_where runs "$1"; }

# stop_children PID: every process whose parent is PID (the daemon's engines and helpers)
stop_children() {
    local child
    for child in $(children "$1"); do kill "$child" 2>/dev/null; done
}

# stop_by_home HOME [PID...]: what was started in a session of its own with this HOME, except
# this shell, its own children and the PIDs named (the caller stops those itself)
stop_by_home() {
    local home=$1 environ pid
    shift
    for environ in /proc/[0-9]*/environ; do
        { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "HOME=$home" || continue
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" = "$$" ] && continue
        case " $* " in *" $pid "*) continue ;; esac
        grep -q "^PPid:[[:space:]]*$$\$" "/proc/$pid/status" 2>/dev/null && continue
        kill "$pid" 2>/dev/null
    done
}

# need_xim BUNDLE GTK_CLIENT: the test is skipped (exit 77) without the programs, the build's
# bundle and GTK client, or GTK's XIM input module that typing through the daemon's XIM needs
need_xim() {
    local program
    for program in Xvfb ibus-daemon ibus xdotool; do
        command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
    done
    if [ ! -x "$2" ] || [ ! -f "$1/Contents/SharedSupport/zavo.xml" ]; then
        echo "SKIP: this build has no Zavo bundle or no GTK test client"
        exit 77
    fi
    ls /usr/lib/*/gtk-3.0/3.0.0/immodules/im-xim.so >/dev/null 2>&1 ||
        { echo "SKIP: GTK's XIM input module is not installed"; exit 77; }
}

# new_session DIR...: $work, a fresh folder with this test's HOME and XDG folders (exported) and
# the DIRs named below it; pids, what the test starts, is stopped at exit last first
new_session() {
    local dir
    work=$(mktemp -d)
    for dir in home config cache data run "$@"; do mkdir -p "$work/$dir"; done
    chmod 700 "$work/run"
    export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
    export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
    pids=()
    failed=0
}

# at_exit [--by-home] LINES LOG... [-- KEEP...]: the clean-up when the test ends. The daemon's
# children go first (the engine it started), then what was started with this HOME in sessions
# of its own (--by-home: what an installer starts), then the pids. After a failure the last
# LINES of each LOG in $work are shown. Each KEEP, NAME=ARTIFACT or a pattern of files kept
# under their own names, is copied from $work to $artifacts.
at_exit() {
    session_exit=("$@")
    trap 'end_session "${session_exit[@]}"' EXIT
}
end_session() {
    local by_home=0 lines log keep file i
    [ "$1" = --by-home ] && { by_home=1; shift; }
    lines=$1
    shift
    if [ -n "${daemon:-}" ]; then
        stop_children "$daemon"
    fi
    [ "$by_home" -eq 1 ] && stop_by_home "$work/home" "${pids[@]}"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    wait 2>/dev/null
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        log=$1
        shift
        [ "$failed" -ne 0 ] && [ -f "$work/$log" ] && { echo "---- $log"; tail -n "$lines" "$work/$log"; }
    done
    [ $# -gt 0 ] && shift
    for keep in "$@"; do
        # a pattern: every file it matches, under its own name
        for file in "$work"/${keep%%=*}; do
            [ -f "$file" ] || continue
            case $keep in
                *=*) cp "$file" "$artifacts/${keep#*=}" 2>/dev/null ;;
                *) cp "$file" "$artifacts/" ;;
            esac
        done
    done
    rm -rf "$work"
}

# fail MESSAGE: the test fails with "FAIL: MESSAGE" (and the client state in $fail_state, when
# set, if there is one)
fail() {
    echo "FAIL: $*"
    [ -n "${fail_state:-}" ] && [ -f "$fail_state" ] && { echo "---- client state"; cat "$fail_state"; }
    failed=1
    exit 1
}

# wait_for TENTHS COMMAND...: waits up to TENTHS tenths of a second for COMMAND to succeed
wait_for() {
    local tenths=$1 t
    shift
    for ((t = 0; t < tenths; t++)); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}

# start_display WxH: a private Xvfb (its pid added to the caller's pids) as DISPLAY; the services
# the bus starts (the accessibility bus among them) get this test's folders, not the HOME of
# whoever started the bus, since another test's accessibility bus would share its socket.
start_display() {
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
    DISPLAY=:$(head -n1 "$work/display")
    export DISPLAY
    dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME \
        XDG_RUNTIME_DIR DISPLAY >/dev/null 2>&1 || fail "cannot set the session bus's environment"
}

# engine_component BUNDLE EXE: the bundle's component in $work/component, its engine EXE started
# through $work/engine.sh, which keeps the engine's log lines in $work/zavo.log for the checks
engine_component() {
    cat >"$work/engine.sh" <<ENGINE
#!/bin/sh
exec "$2" --ibus 2>>"$work/zavo.log"
ENGINE
    chmod +x "$work/engine.sh"
    sed "s|<exec>.*</exec>|<exec>$work/engine.sh</exec>|" "$1/Contents/SharedSupport/zavo.xml" \
        >"$work/component/zavo.xml"
}

# engine_session BUNDLE: a new session (new_session) whose daemon finds the bundle's engine
# alone (engine_component), with in-memory GSettings and the engine's log lines kept
engine_session() {
    new_session component
    mkdir -p "$artifacts"
    export GSETTINGS_BACKEND=memory ZAVO_LOG_STDERR=1
    export IBUS_COMPONENT_PATH=$work/component
    engine_component "$1" "$1/Contents/MacOS/Zavo"
}

# start_ibus OPTION...: ibus-daemon with these options besides the test's own, its log in
# $work/ibus.log, as $daemon (and in pids) once it answers
start_ibus() {
    ibus-daemon "$@" --emoji-extension=disable --config=disable --cache=none \
        >"$work/ibus.log" 2>&1 &
    daemon=$!
    pids+=("$daemon")
    wait_for 150 ibus list-engine >/dev/null 2>&1 || fail "ibus-daemon did not come up"
}

# select_engine ENGINE TRIES: IBus selects ENGINE, tried once a second (the engine may still be
# registering)
select_engine() {
    local attempt
    for ((attempt = 0; attempt < $2; attempt++)); do
        ibus engine "$1" >>"$work/ibus.log" 2>&1 && return 0
        sleep 1
    done
    fail "IBus could not select $1"
}

# A test client is asked through its command stream, the descriptor $fd, and writes its state
# to the file $state.
dump() {
    rm -f "$state"
    echo "dump $state" >&"$fd"
    wait_for 50 test -f "$state" && cat "$state"
}
field() { dump | sed -n "s/^$1=//p"; }
expect_field() {  # name value tenths
    local name=$1 want=$2 tenths=$3 t
    for ((t = 0; t < tenths; t++)); do
        [ "$(field "$name")" = "$want" ] && return 0
        sleep 0.1
    done
    return 1
}

# composes TRIES PAUSE CHECK...: IBus attaches the engine to a newly focused input context
# asynchronously, and keys typed before that reach the field unconverted: "n" is typed into the
# cleared client until CHECK sees it composed. A miss is cancelled with Escape, since a late
# attach can still compose it (the next try would type "n n"), and PAUSE seconds pass.
composes() {
    local tries=$1 pause=$2 attempt
    shift 2
    for ((attempt = 0; attempt < tries; attempt++)); do
        echo "clear" >&"$fd"
        xdotool key n
        "$@" && return 0
        xdotool key Escape
        [ "$pause" = 0 ] || sleep "$pause"
    done
    return 1
}

# escape_clear [MESSAGE]: Escape ends the composition (else the test fails with MESSAGE) and
# the client's fields are cleared
escape_clear() {
    xdotool key Escape
    if ! expect_field preedit "" 50; then
        [ $# -gt 0 ] || set -- "Escape left the composition '$(field preedit)'"
        fail "$1"
    fi
    echo "clear" >&"$fd"
}

# The engine's log, $work/zavo.log (engine_component keeps it there).
# logged PATTERN: how many lines of the engine's log match PATTERN
logged() { grep -c "$1" "$work/zavo.log" || true; }
# log_quiet TENTHS PATTERN COUNT: waits until no line matching PATTERN came to the engine's log
# for TENTHS tenths of a second (at most 8 s); COUNT: how many there were before
log_quiet() {
    local count=$3 quiet=0 now t
    for ((t = 0; t < 80 && quiet < $1; t++)); do
        sleep 0.1
        now=$(logged "$2")
        if [ "$now" -gt "$count" ]; then count=$now; quiet=0; else quiet=$((quiet + 1)); fi
    done
}

# click_candidate N BEFORE: a click on the panel's Nth candidate, once the panel's layout rests
# (it logs where its candidates take clicks whenever it lays them out, and late answers of the
# model may lay them out again); BEFORE: how many layouts were logged before the keys. The test
# fails when the click reaches no candidate; $centres holds the layout clicked.
click_candidate() {
    local n=$1 at clicked
    log_quiet 10 'candidates at ' "$2"
    centres=$(grep -o 'candidates at [0-9, -]*' "$work/zavo.log" | tail -n 1 | sed 's/^candidates at //')
    at=$(awk -v n="$n" '{print $n}' <<<"$centres")
    [ -n "$at" ] || fail "the panel laid out fewer than $n candidates: '$centres'"
    clicked=$(logged "candidate $n clicked")
    xdotool mousemove --sync "${at%,*}" "${at#*,}" click 1 >/dev/null 2>&1
    xdotool mousemove --sync 40 20 >/dev/null 2>&1
    for ((t = 0; t < 50; t++)); do
        [ "$(logged "candidate $n clicked")" -gt "$clicked" ] && return 0
        sleep 0.1
    done
    fail "a click at $at on the panel (candidates at $centres) reached no candidate"
}

# panel_window: the candidate panel's window once it is mapped (waits up to 5 s), else nothing
panel_window() {
    local t w
    for ((t = 0; t < 50; t++)); do
        w=$(xdotool search --onlyvisible --classname '^Zavo$' 2>/dev/null | head -n1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
    done
    return 1
}

# start_gtk_client MODULE [VARIABLE=VALUE...]: the GTK test client $client with that input
# module (and those variables), asked through descriptor 4 ($fd, $state); $window once it shows
start_gtk_client() {
    local module=$1
    shift
    mkfifo "$work/commands"
    env "$@" GTK_IM_MODULE="$module" "$client" <"$work/commands" >"$work/client.out" \
        2>"$work/client.err" &
    pids+=($!)
    exec 4>"$work/commands"
    wait_for 150 grep -q '^ready ' "$work/client.out" || fail "the GTK client did not show its window"
    window=$(awk '/^ready / {print $2; exit}' "$work/client.out")
    fd=4
    state=$work/state
}

# ibus_client ENGINE: a 1024x768 display, the daemon (no panel) with ENGINE selected, and the
# GTK client through GTK's IBus module (start_gtk_client), its window focused
ibus_client() {
    start_display 1024x768
    start_ibus --panel=disable
    select_engine "$1" 3
    start_gtk_client ibus
    xdotool mousemove --sync 40 20 >/dev/null 2>&1
    xdotool windowfocus --sync "$window" >/dev/null 2>&1 || fail "cannot focus the client window"
}

# xim_client ENGINE: a 1024x768 display, the daemon with its XIM server and ENGINE selected, and
# the GTK client through GTK's XIM module (start_gtk_client), its entry focused (focus_plain)
xim_client() {
    start_display 1024x768
    start_ibus --xim --panel=disable
    select_engine "$1" 3
    start_gtk_client xim XMODIFIERS=@im=ibus
    xdotool mousemove --sync 40 20 >/dev/null 2>&1
    xdotool windowfocus --sync "$window" >/dev/null 2>&1 || fail "cannot focus the client window"
    # The XIM rows type once the first deploy is over. A letter held through it is shown again
    # when the deploy ends, and a clear that follows at once can be lost between the daemon's
    # XIM server and GTK, though Zavo sends it (typing during a deploy is the GTK rows' subject).
    wait_for 600 grep -q 'Rime deploy succeeded' "$work/zavo.log" || fail "the first deploy did not end"
    focus_plain "no composition through XIM: the engine never attached"
}

# focus_plain [MESSAGE]: the GTK entry focused, once a letter composes there (else the test
# fails with MESSAGE)
focus_plain() {
    echo "focus plain" >&4
    composes 20 0.2 expect_field preedit "n" 10 ||
        fail "${1:-no composition in the entry: the engine never attached}"
    escape_clear
}
# compose_nihao, commit_nihao: "nihao" composes in the GTK entry; space makes it 你好
compose_nihao() {
    xdotool type --delay 60 nihao
    expect_field preedit "ni hao" 100 || fail "no composition while typing nihao (preedit: '$(field preedit)')"
}
commit_nihao() {
    xdotool key space
    expect_field plain "你好" 100 || fail "the entry holds '$(field plain)', not 你好"
    expect_field preedit "" 50 || fail "a composition is left after the commit"
}

# focus_xterm [NAME]: waits for the visible xterm's window (the one started with -name NAME)
# and focuses it; its id in $term.
focus_xterm() {
    local search=(--class '^XTerm$') t
    [ $# -gt 0 ] && search=(--classname "^$1\$")
    term=
    for ((t = 0; t < 150; t++)); do
        term=$(xdotool search --onlyvisible "${search[@]}" 2>/dev/null | head -n1)
        [ -n "$term" ] && break
        sleep 0.1
    done
    [ -n "$term" ] || fail "xterm ${1:+$1 }did not show its window"
    xdotool windowfocus --sync "$term" >/dev/null 2>&1 || fail "cannot focus xterm${1:+ $1}"
}

panel_shown() { xdotool search --onlyvisible --classname '^Zavo$' >/dev/null 2>&1; }

# attach_by_typing MESSAGE: the engine attaches to a newly focused context asynchronously, so
# "n" until a panel shows (else fail with MESSAGE), then Escape clears it.
attach_by_typing() {
    local composing=0 attempt
    for ((attempt = 0; attempt < 20; attempt++)); do
        xdotool key n
        if wait_for 10 panel_shown; then composing=1; break; fi
        xdotool key Escape
        sleep 0.2
    done
    [ "$composing" -eq 1 ] || fail "$1"
    xdotool key Escape
    wait_for 50 eval '! panel_shown' || fail "Escape left the panel in xterm"
}

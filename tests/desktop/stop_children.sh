# Sourced by the desktop and installer tests: starts a test's private display and stops what its
# private desktop left running.

# stop_children PID: every process whose parent is PID (the daemon's engines and helpers)
stop_children() {
    local status child
    for status in /proc/[0-9]*/status; do
        [ "$(awk '/^PPid:/ {print $2}' "$status" 2>/dev/null)" = "$1" ] || continue
        child=${status#/proc/}
        kill "${child%/status}" 2>/dev/null
    done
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

# start_display WxH: a private Xvfb (its pid added to the caller's pids) as DISPLAY; the services
# the bus starts (the accessibility bus among them) get this test's folders, not the HOME of
# whoever started the bus, since another test's accessibility bus would share its socket.
# Uses the caller's work, pids, wait_for and fail.
start_display() {
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
    export DISPLAY=:$(head -n1 "$work/display")
    dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME \
        XDG_RUNTIME_DIR DISPLAY >/dev/null 2>&1 || fail "cannot set the session bus's environment"
}

# Sourced by the desktop and installer tests: stops what a test's private desktop left running.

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

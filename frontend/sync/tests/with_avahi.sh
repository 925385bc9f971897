#!/usr/bin/env bash
# Runs a test under its own session bus and, where one can be started, its own system bus with
# an Avahi daemon on the loopback interface (ZAVO_TEST_AVAHI=1). Without them the test runs
# anyway and checks what works without discovery.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/zavo-avahi-XXXXXX")
bus_pid="" avahi_pid=""
cleanup() {
    [ -n "$avahi_pid" ] && kill "$avahi_pid" 2>/dev/null && wait "$avahi_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_avahi() {
    command -v dbus-daemon >/dev/null && command -v avahi-daemon >/dev/null || return 1
    cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/>
    <allow send_type="method_call"/><allow send_type="signal"/>
    <allow send_type="method_return"/><allow send_type="error"/>
    <allow receive_type="method_call"/><allow receive_type="signal"/>
    <allow receive_type="method_return"/><allow receive_type="error"/>
  </policy>
</busconfig>
CONF
    cat > "$work/avahi.conf" <<CONF
[server]
allow-interfaces=lo
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
CONF
    dbus-daemon --config-file="$work/bus.conf" --fork --print-address=3 --print-pid=4 \
        3>"$work/bus.addr" 4>"$work/bus.pid" || return 1
    bus_pid=$(head -1 "$work/bus.pid")
    DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$work/bus.addr")
    export DBUS_SYSTEM_BUS_ADDRESS
    avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
        >"$work/avahi.log" 2>&1 &
    avahi_pid=$!
    for _ in $(seq 50); do
        grep -q "Server startup complete" "$work/avahi.log" && return 0
        kill -0 "$avahi_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "with_avahi: no Avahi daemon: $(tail -1 "$work/avahi.log")" >&2
    kill "$avahi_pid" 2>/dev/null; avahi_pid=""
    return 1
}

if start_avahi; then
    export ZAVO_TEST_AVAHI=1
else
    # Discovery must then report itself off, not reach a daemon of the machine.
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus"
fi
dbus-run-session -- "$@"

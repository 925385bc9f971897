# Sourced by the installer tests: a private HOME, XDG folders and GSettings keyfile backend
# with blanks and CJK in every path, helpers, and a private ibus-daemon (start_daemon) that the
# exit trap stops with its children. Sets $work and $home. Exits 77 without ibus.
for program in ibus-daemon ibus gsettings; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done

work=$(mktemp -d)
# blanks and CJK in every path the programs handle
home="$work/home 主"
mkdir -p "$home" "$work/config" "$work/cache" "$work/data/ibus/component" "$work/run" "$work/prefix"
chmod 700 "$work/run"
export HOME=$home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run ZAVO_LOCAL_PREFIX=$work/prefix
export GSETTINGS_BACKEND=keyfile IBUS_COMPONENT_PATH=$work/data/ibus/component
export ZAVO_STUB_LOG=$work/stub.log
unset COMMAND_LINE_INSTALL DISPLAY WAYLAND_DISPLAY
. "$(dirname "${BASH_SOURCE[0]}")/../desktop/session.sh"
failed=0
cleanup() {
    if [ -n "${daemon:-}" ]; then
        stop_children "$daemon"
        kill "$daemon" 2>/dev/null
    fi
    # what the installer started in a session of its own: the programs with this test's home
    stop_by_home "$home"
    wait 2>/dev/null
    [ "$failed" -ne 0 ] && [ -f "$work/ibus.log" ] && tail -n 40 "$work/ibus.log"
    rm -rf "$work"
}
trap cleanup EXIT
expect() { # expect STATUS OUTPUT_FILE COMMAND...
    local want=$1 out=$2
    shift 2
    "$@" >"$out" 2>"$out.err"
    local got=$?
    [ "$got" -eq "$want" ] || { cat "$out" "$out.err"; fail "$* exited $got, wanted $want"; }
}
start_daemon() {
    ibus-daemon --panel=disable --config=disable --emoji-extension=disable --cache=none \
        >"$work/ibus.log" 2>&1 &
    daemon=$!
    wait_for 100 ibus list-engine >/dev/null 2>&1 || fail "ibus-daemon did not start"
}

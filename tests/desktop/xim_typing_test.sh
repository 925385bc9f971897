#!/usr/bin/env bash
# Fast typing through ibus-daemon's XIM server into the GTK test client with GTK's XIM input
# module: 16 words, a space after each, at 30 ms a key. The daemon's XIM server and GTK's XIM
# module may hand commits and passed-on keys back out of order at that pace, so this checks
# Zavo's side, from the engine's key trace (ZAVO_KEY_TRACE): every key reached Zavo in the order
# typed and was answered before the next was read, none was dropped as late, and Zavo committed
# exactly the 16 words in order. The text the entry ends with is shown, not checked. Run inside
# a private session bus (dbus-run-session). Exit 77: a needed program is not installed.
# Usage: xim_typing_test.sh BUNDLE GTK_CLIENT ARTIFACTS [DELAY_MS]
set -u
bundle=$1
client=$2
artifacts=$3
delay=${4:-30}
engine=tovakri.zavo.inputmethod.Zavo.Hans
# each word's pinyin and the first candidate it gives
words=(nihao:你好 women:我们 pengyou:朋友 gongzuo:工作 xuesheng:学生 zhongguo:中国
    shijie:世界 jintian:今天 tianqi:天气 mingtian:明天 meiyou:没有 wenti:问题 shenme:什么
    shijian:时间 xiexie:谢谢 zaijian:再见)

. "$(dirname "$0")/session.sh"
need_xim "$bundle" "$client"
engine_session "$bundle"
at_exit 60 ibus.log zavo.log client.err keys.trace -- zavo.log=xim-typing-zavo.log
fail_state=$work/state
# the engine, started by the daemon, inherits it
export ZAVO_KEY_TRACE=$work/keys.trace

xim_client "$engine"
[ "$(stat -c %a "$work/keys.trace" 2>/dev/null)" = 600 ] ||
    fail "the key trace is not the engine's own file (mode $(stat -c %a "$work/keys.trace" 2>/dev/null))"

typed= expected=
for w in "${words[@]}"; do
    typed+="${w%%:*} "
    expected+="${w#*:}"$'\n'
done
: >"$work/keys.trace"
xdotool type --delay "$delay" "$typed"
# the keys pressed, as Zavo was given them: "KEYVAL" a line (releases and the events without a
# key symbol, which GTK's XIM module sends back for commits, left out)
presses() {
    local what number keyval state rest
    while read -r what number keyval state rest; do
        [ "$what" = key ] && [ "$keyval" != 0x0 ] && (((state & 0x40000000) == 0)) && echo "$keyval"
    done <"$work/keys.trace"
}
# Zavo's answers: until every key typed has its line and a second passes without a new one
last=-1
for ((t = 0; t < 200; t++)); do
    now=$(wc -l <"$work/keys.trace")
    [ "$(presses | wc -l)" -ge "${#typed}" ] && [ "$now" = "$last" ] && break
    last=$now
    sleep 0.5
done
sleep 1
echo "xim typing: the entry holds '$(field plain)'"
echo "xim typing: $(awk '$1 == "key" {n++; if ($5 == "handled") h++; if ($3 == "0x0") e++; ms = $6 + 0; if (ms > m) m = ms}
    END {printf "%d key events answered, %d handled, %d without a key symbol; the slowest took %d ms", n, h, e, m}' "$work/keys.trace")"

# every key reached Zavo in the order typed
order=
for k in $(presses); do order+=$(printf '%b' "\\x${k#0x}"); done
[ "$order" = "$typed" ] || fail "Zavo was given the keys '$order', typed '$typed'"
# and was answered before the next was read: the lines, written at each answer, keep the
# order numbers given as the keys were read
awk '$1 == "key" {if (n && $2 != n + 1) exit 1; n = $2}' "$work/keys.trace" ||
    fail "a key was answered while another was in hand: $(awk '$1 == "key" {printf "%s ", $2}' "$work/keys.trace")"
# none was passed on as read after a stall
! grep -q '^late$' "$work/keys.trace" ||
    fail "keys were passed on as late: $(grep -c '^late$' "$work/keys.trace")"
# the commits are the words, in order: keys typed while the first deploy still runs (on a loaded
# machine) are held and committed together once it ends, so the words are compared as one text
commits=$(sed -n 's/^commit //p' "$work/keys.trace" | tr -d '\n')
[ "$commits" = "$(tr -d '\n' <<<"$expected")" ] ||
    fail "Zavo committed '$(sed -n 's/^commit //p' "$work/keys.trace" | tr '\n' ' ')', not '$(tr '\n' ' ' <<<"$expected")'"
echo "xim typing: Zavo took the ${#typed} keys in order and committed $(tr -d '\n' <<<"$expected")"

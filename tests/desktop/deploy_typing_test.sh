#!/usr/bin/env bash
# Ordinary typing across a deploy, through ibus-daemon into the GTK test client under Xvfb: the
# keys typed while the dictionary is rebuilt (Shift, BackSpace, digits, punctuation) give the
# text the same keys give with no deploy, and the mode after it is the one the keys chose. Run
# inside a private session bus (dbus-run-session). Exit 77: a needed program is not installed.
# With "list-check CHILD", only the sweep across the end of rebuilds that end with the check of
# a word list switched on (CHILD: the durability child, which imports as the settings program).
# Usage: deploy_typing_test.sh BUNDLE GTK_CLIENT ARTIFACTS [list-check CHILD]
set -u
bundle=$1
client=$2
artifacts=$3
only=${4:-}
importer=${5:-}
engine=tovakri.zavo.inputmethod.Zavo.Hans

for program in Xvfb ibus-daemon ibus xdotool; do
    command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done
if [ ! -x "$client" ] || [ ! -f "$bundle/Contents/Frameworks/libzavo_input_core.so" ]; then
    echo "SKIP: this build has no Zavo bundle with a core, or no GTK test client"
    exit 77
fi

. "$(dirname "$0")/session.sh"
engine_session "$bundle"
at_exit 60 ibus.log zavo.log client.err -- ibus.log=deploy-typing${only:+-$only}-ibus.log \
    zavo.log=deploy-typing${only:+-$only}-zavo.log

# A dictionary of the user's, so large that its rebuild outlasts the keys each row types during
# it: the default one with a table of 300,000 words besides, none of them read as the rows' words.
mkdir -p "$XDG_DATA_HOME/Zavo"
sed 's/^  - pinyin_simp$/  - pinyin_simp\n  - deploy_bulk/' "$bundle/Contents/SharedSupport/rime_ice.dict.yaml" \
    >"$XDG_DATA_HOME/Zavo/rime_ice.dict.yaml"
grep -q deploy_bulk "$XDG_DATA_HOME/Zavo/rime_ice.dict.yaml" || fail "the default dictionary imports no pinyin_simp"
# bulk_words COUNT: that table, COUNT words long
bulk_words() {
    perl -CS -e 'print "---\nname: deploy_bulk\nversion: \"1\"\nsort: by_weight\n...\n";
        my @s = qw(ba po mu fa de te le ge ke ze ca su ru zu bo pa ma fo);
        for my $i (0 .. $ARGV[0] - 1) {
            printf "%s\t%s %s %s\t1\n", chr(0x4e00 + $i % 8000) . chr(0x4e00 + int($i / 8000) % 8000) . chr(0x5e00 + $i % 97),
                $s[$i % 18], $s[int($i / 18) % 18], $s[int($i / 324) % 18];
        }' "$1" >"$XDG_DATA_HOME/Zavo/deploy_bulk.dict.yaml"
}
bulk_words 300000

ibus_client "$engine"
# the first deploy (of the large dictionary) over before the rows
wait_for 600 grep -q 'Rime deploy succeeded' "$work/zavo.log" || fail "the first deploy did not end"
focus_plain
compose_nihao
commit_nihao

# type_keys KEYS: xdotool key names, one by one
type_keys() { [ -z "$1" ] || xdotool key --delay 60 $1; }

# typed ROW DURING AFTER WANT [deploy]: with a rebuild of the dictionary started just before
# DURING when asked, the keys DURING and then, once it ended, AFTER leave WANT in the entry and
# nothing composed; the deploy must outlast DURING (no key after it asks for the commit)
# expect_typed WANT WHAT: the field holds WANT, nothing left composed (WHAT: the keys, in words)
expect_typed() {
    expect_field plain "$1" 150 || fail "$2 gave '$(field plain)', not $1"
    expect_field preedit "" 50 || fail "$2 left '$(field preedit)' composed"
}

typed() {
    local row=$1 during=$2 after=$3 want=$4 deploy=${5:-} ended
    echo "clear" >&4
    if [ -n "$deploy" ]; then
        ended=$(logged 'Rime deploy succeeded')
        rm -f "$XDG_DATA_HOME/Zavo/build/"*.table.bin "$XDG_DATA_HOME/Zavo/build/"*.prism.bin
        "$bundle/Contents/MacOS/Zavo" --reload >>"$work/reload.log" 2>&1 || fail "Zavo --reload failed"
        type_keys "$during"
        [ "$(logged 'Rime deploy succeeded')" = "$ended" ] ||
            echo "note: $row: the deploy ended before its keys were all typed"
        wait_for 300 sh -c "[ \$(grep -c 'Rime deploy succeeded' '$work/zavo.log') -gt $ended ]" ||
            fail "$row: the deploy did not end"
    else
        type_keys "$during"
    fi
    type_keys "$after"
    expect_typed "$want" "$row${deploy:+ across a deploy}"
}

# The serving process: the child the Zavo the daemon started keeps serving in.
serving_pid() {
    local pid
    for pid in $(children "$daemon"); do
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$bundle/Contents/MacOS/Zavo" || continue
        children "$pid" | head -n1 | grep . && return 0
    done
    return 1
}

# respawn_in_rebuild: a rebuild started by a reload, the serving process killed during it; sets
# $first, $second (the process that serves again, its engine back in the focused field) and
# $ended (the deploys ended before the new process's)
respawn_in_rebuild() {
    local started t
    echo "clear" >&4
    first=$(serving_pid) || fail "no serving process under the daemon"
    started=$(logged 'Rime deploy started')
    "$bundle/Contents/MacOS/Zavo" --reload >>"$work/reload.log" 2>&1 || fail "Zavo --reload failed"
    wait_for 100 sh -c "[ \$(grep -c 'Rime deploy started' '$work/zavo.log') -gt $started ]" ||
        fail "the reload started no deploy"
    kill -KILL "$first"
    wait_for 50 sh -c "! kill -0 $first 2>/dev/null" || fail "the serving process survived SIGKILL"
    ended=$(logged 'Rime deploy succeeded')
    second=
    for ((t = 0; t < 100; t++)); do
        second=$(serving_pid) && [ "$second" != "$first" ] && break
        second=
        sleep 0.1
    done
    [ -n "$second" ] || fail "the serving process was not started again"
    # its engine is back in the focused field once it reads the field's text; its deploy runs then
    wait_for 100 grep -q "Zavo\[$second\]: \[context\] host context" "$work/zavo.log" ||
        fail "the new process's engine never reached the focused field"
}

# The keys swept across the end of rebuilds that end with the check of a word list just switched
# on. A 300,000-word list is imported and switched on as the settings program does, the serving
# process killed during its rebuild; in the process that serves again, a one-word list switched
# on each time starts a rebuild of all of them, and Shift ok Shift nihao space is typed from a
# point before its end, later each time, past it. Each gives ok你好 and leaves Chinese mode. The
# check finds none of its samples (each reading of the large list has over a thousand words),
# takes the new list back and starts a full rebuild at once: the keys straddle its start too.
list_check_sweep() {
    local shared=$bundle/Contents/SharedSupport user=$XDG_DATA_HOME/Zavo
    local n=0 took=0 offset t0 first_key end_at before straddled=0
    [ -x "$importer" ] || fail "no importer at '$importer'"
    # switch_on ID COUNT SEED: a list of COUNT words imported and switched on, none of them in
    # another SEED's list
    switch_on() {
        perl -CS -e 'my @s = qw(bu pi mo fu da ta la gu ku zi ce sa re za bi pu me fe);
            for my $i (0 .. $ARGV[0] - 1) {
                printf "%s\t%s %s %s %s %s\t1\n", chr(0x4e00 + $i % 8000) . chr(0x4e00 + int($i / 8000) % 8000) . chr(0x6000 + $ARGV[1]) x 3,
                    $s[$i % 3], $s[int($i / 3) % 3], $s[int($i / 9) % 3], $s[int($i / 27) % 3], $s[int($i / 81) % 3];
            }' "$2" "$3" >"$work/$1.txt"
        "$importer" import "$shared" "$user" "$work/$1.txt" "{\"id\":\"$1\",\"name\":\"$1\",\"enabled\":true}" \
            >>"$work/import.log" 2>&1 || fail "the import of $1 failed: $(tail -n 3 "$work/import.log")"
    }
    # now_ms: the wall clock in milliseconds
    now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
    switch_on bulk 300000 0
    rm -f "$user/build/"*.table.bin "$user/build/"*.prism.bin
    respawn_in_rebuild
    wait_for 600 sh -c "[ \$(grep -c 'Rime deploy succeeded' '$work/zavo.log') -gt $ended ]" ||
        fail "the new process's rebuild did not end"
    echo "deploy typing: list check: serving process $first killed during the rebuild of a 300,000-word list; $second rebuilt it"
    # -1: a rebuild with no keys, to learn how long one takes; then the keys from 350 ms before
    # the end it is likely to have to just after it, twice over
    for offset in -1 $(seq -350 25 25) $(seq -340 25 15); do
        n=$((n + 1))
        wait_for 300 sh -c "[ ! -e '$user/zavo_dicts/pending.txt' ]" || fail "try $n: the list's check never ended"
        switch_on "one$n" 1 "$n"
        echo "clear" >&4
        before=$(logged 'Rime deploy succeeded')
        t0=$(now_ms)
        ( while [ "$(grep -c 'Rime deploy succeeded' "$work/zavo.log")" -le "$before" ]; do sleep 0.01; done
          now_ms >"$work/ended_at" ) &
        local watcher=$!
        "$bundle/Contents/MacOS/Zavo" --reload >>"$work/reload.log" 2>&1 || fail "Zavo --reload failed"
        if [ "$offset" != -1 ]; then
            local wait_ms=$((took + offset - ($(now_ms) - t0)))
            [ "$wait_ms" -gt 0 ] && sleep "$((wait_ms / 1000)).$(printf %03d $((wait_ms % 1000)))"
            first_key=$(now_ms)
            type_keys "shift o k shift n i h a o space"
        fi
        wait_for 600 sh -c "[ -s '$work/ended_at' ]" || fail "try $n: the rebuild did not end"
        wait "$watcher"
        end_at=$(cat "$work/ended_at")
        rm -f "$work/ended_at"
        took=$((end_at - t0))
        [ "$offset" = -1 ] && { echo "deploy typing: list check: a rebuild took $took ms"; continue; }
        echo "deploy typing: list check: try $n: the rebuild ended $((end_at - first_key)) ms after the first key"
        [ $((end_at - first_key)) -ge 0 ] && [ $((end_at - first_key)) -le 700 ] && straddled=$((straddled + 1))
        expect_typed "ok你好" \
            "try $n: Shift ok Shift nihao space typed $((end_at - first_key)) ms before the end of a rebuild with a list check"
    done
    [ "$straddled" -gt 0 ] || echo "note: no try's keys straddled the end of its rebuild"
    echo "deploy typing: list check: Shift ok Shift nihao space across the end of $((n - 1)) rebuilds with a list check gave ok你好 each time"
}
if [ "$only" = list-check ]; then
    list_check_sweep
    exit 0
fi

rows=(
    # row | during | after | text
    "Shift, letters, Shift, then typing after it|shift o k shift|n i h a o space|ok你好"
    "Shift with letters held|n i shift o k shift|h a o space|niok好"
    "nihao, space, BackSpace|n i h a o space BackSpace||你"
    "BackSpace over a held letter and punctuation|n i x BackSpace h a o comma BackSpace||你好"
    "punctuation and digits|n i h a o space period comma 1 2||你好。，12"
    "a sentence with every kind of key|n i h a o space shift o k shift comma BackSpace BackSpace s h i j i e space 3|n i space|你好o世界3你"
)
for entry in "${rows[@]}"; do
    IFS='|' read -r row during after want <<<"$entry"
    typed "$row" "$during" "$after" "$want"
    typed "$row" "$during" "$after" "$want" deploy
    echo "deploy typing: $row gave $want, with and without a deploy"
done

# A respawn with Shift typed during the new process's deploy: the serving process killed while a
# rebuild runs starts again and rebuilds in full, and the keys typed meanwhile, Shift among them,
# give what they give with no deploy. A table four times as long keeps that rebuild going while
# the new process comes up and its keys are typed.
bulk_words 1200000
respawn_in_rebuild
grep -q "Zavo\[$second\]: \[app\] Rime deploy started" "$work/zavo.log" ||
    fail "the new process ran no deploy at its start"
type_keys "shift o k shift n i h a o space"
[ "$(logged 'Rime deploy succeeded')" = "$ended" ] ||
    echo "note: the new process's deploy ended before its keys were all typed"
wait_for 300 sh -c "[ \$(grep -c 'Rime deploy succeeded' '$work/zavo.log') -gt $ended ]" ||
    fail "the new process's deploy did not end"
expect_field plain "ok你好" 150 || fail "Shift ok Shift nihao typed during the new process's deploy gave '$(field plain)', not ok你好"
expect_field preedit "" 50 || fail "a composition is left after the respawn's deploy"
echo "deploy typing: serving process $first killed during a rebuild; $second's first deploy took Shift ok Shift nihao as ok你好"

# The same keys swept across the real end of a respawn's rebuild: the serving process killed
# during the rebuild of a 300,000-word table starts again and rebuilds; Shift ok Shift nihao
# space is typed over and over from its start until past the end of that rebuild, so that the
# end falls among the keys of one round, at another place in each respawn. Every round gives
# ok你好 and leaves Chinese mode, as with no deploy.
bulk_words 300000
sweep=0
straddled=0
# three respawns: with the one above, within the keeper's restarts a minute
while [ "$sweep" -lt 3 ]; do
    sweep=$((sweep + 1))
    # a rebuild cut short: the new process rebuilds in full
    rm -f "$XDG_DATA_HOME/Zavo/build/"*.table.bin "$XDG_DATA_HOME/Zavo/build/"*.prism.bin
    respawn_in_rebuild
    # a later start each time: the rebuild's end falls elsewhere among the keys of a round
    sleep "0.$((sweep * 10))"
    want=
    rounds=0
    while :; do
        done_before=$(logged 'Rime deploy succeeded')
        type_keys "shift o k shift n i h a o space"
        want+="ok你好"
        rounds=$((rounds + 1))
        [ "$done_before" -gt "$ended" ] && break
        [ "$rounds" -lt 60 ] || fail "sweep $sweep: the new process's deploy did not end"
    done
    [ "$rounds" -gt 1 ] && straddled=$((straddled + 1))
    echo "deploy typing: sweep $sweep: the rebuild ended in round $rounds"
    expect_typed "$want" "sweep $sweep: Shift ok Shift nihao space typed across the end of the respawn's rebuild"
done
[ "$straddled" -gt 0 ] || echo "note: no respawn's rebuild outlasted its first round of keys"
echo "deploy typing: Shift ok Shift nihao space swept across the end of $sweep respawns' rebuilds gave ok你好 each round"

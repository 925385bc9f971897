#!/bin/sh
# The settings program's gallery jobs against the fixture gallery on 127.0.0.1: a sync that
# passes every theme and both library checks, a bad address, the user data directory refused,
# and the bench's four lines. Usage: sync_check.sh SERVE_PROGRAM SETTINGS_PROGRAM
set -u
serve=$1
settings=$2
d=$(mktemp -d "${TMPDIR:-/tmp}/zavo-gallery-sync-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  rm -rf "$d"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/xdg" QT_QPA_PLATFORM=offscreen
fail() {
  echo "FAIL: $*"
  cat "$d/out" "$d/err" 2>/dev/null
  exit 1
}

# A gallery that cannot be made (here: no picture guard to read its pictures) is said, with a
# status, not ended by an uncaught exception.
ZAVO_PICTURE_GUARD="$d/no-guard" "$serve" --print-only >"$d/out" 2>"$d/err"
rc=$?
[ "$rc" -eq 1 ] && grep -q '^zavo-gallery-serve: the gallery could not be made: .' "$d/err" &&
  ! grep -q 'terminate' "$d/err" && [ ! -s "$d/out" ] || fail "a gallery that cannot be made: status $rc"

"$serve" >"$d/serve.out" 2>"$d/serve.err" &
pid=$!
i=0
until grep -q '^publicKey' "$d/serve.out" 2>/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    rc=$?
    pid=
    cat "$d/serve.err"
    fail "the gallery server ended with status $rc before it served"
  fi
  i=$((i + 1))
  [ "$i" -le 600 ] || { cat "$d/serve.err"; fail "the gallery server did not start"; }
  sleep 0.1
done
url=$(awk -F '\t' '$1 == "catalog" { print $2 }' "$d/serve.out")

"$settings" --gallery-sync "$url" "$d/user" >"$d/out" 2>"$d/err"
rc=$?
[ "$rc" -eq 0 ] || fail "sync status $rc"
grep -q '^3/3 通过$' "$d/out" || fail "summary"
[ "$(grep -c '^✓ ' "$d/out")" -eq 6 ] || fail "theme and check lines"
grep -q '^✓ 原样导出 .*：指纹一致=true 签名有效=true$' "$d/out" || fail "unchanged export"
grep -q '^✓ 改动后的 .* 官方标识=false$' "$d/out" || fail "tampered theme"
grep -q '^✓ 来回应用 50 次后 skins/ 有 [0-9]* 个文件，共 [0-9]* KB，都是当前或上一次外观引用的$' "$d/out" ||
  fail "skins prune"
cp "$d/out" "$d/sync.out"

# Again on the same library: every theme reads as installed before.
"$settings" --gallery-sync "$url" "$d/user" >"$d/out" 2>"$d/err"
grep -q '^3/3 通过$' "$d/out" || fail "second sync"
grep -q ' 安装前=installed(localId: "' "$d/out" || fail "second sync statuses"

"$settings" --gallery-sync "not an address" "$d/other" >"$d/out" 2>"$d/err"
rc=$?
[ "$rc" -eq 2 ] && grep -qx "地址无效" "$d/err" && [ ! -s "$d/out" ] && [ ! -e "$d/other" ] || fail "bad address: $rc"

mkdir -p "$XDG_DATA_HOME/Zavo"
"$settings" --gallery-sync "$url" "$XDG_DATA_HOME/Zavo/." >"$d/out" 2>"$d/err"
rc=$?
[ "$rc" -eq 2 ] && grep -q 'is the user data directory' "$d/err" &&
  [ -z "$(ls -A "$XDG_DATA_HOME/Zavo")" ] || fail "user data directory: $rc"

"$settings" --gallery-bench "$d/user" >"$d/out" 2>"$d/err"
rc=$?
[ "$rc" -eq 0 ] || fail "bench status $rc"
[ "$(wc -l <"$d/out")" -eq 4 ] || fail "bench lines"
grep -q '^refresh：3 项，[0-9]* ms$' "$d/out" || fail "bench refresh"
grep -q '^后台准备首批 16 张：[0-9]* ms，已备好 3 张$' "$d/out" || fail "bench cards"
grep -q '^后台核对全部：[0-9]* ms，官方 1 个$' "$d/out" || fail "bench verification"
grep -q '^缩略图（含动态判断）[0-9]* ms，其中单独动态判断 [0-9]* ms；验真首次 [0-9]* ms，再次打开 [0-9]* ms$' "$d/out" ||
  fail "bench sums"
cat "$d/sync.out"
echo "gallery jobs: passed"

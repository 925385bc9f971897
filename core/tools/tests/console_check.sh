#!/bin/sh
# Runs zavo-console on a fresh user folder and prints "rc=<exit status>" and everything it wrote,
# on one line, for CTest's output checks.
#   console_check.sh <zavo-console> <shared dir> <stdin text (printf format)> [--broken] args...
# --broken deploys a copy of the shared data whose schema names a dictionary that is missing.
bin=$1 shared=$2 input=$3
shift 3
user=$(mktemp -d)
copy=
if [ "$1" = --broken ]; then
    shift
    copy=$(mktemp -d)
    cp -r "$shared"/. "$copy"
    sed -i 's/dictionary: zavo_test$/dictionary: zavo_missing/' "$copy/zavo_test.schema.yaml"
    shared=$copy
fi
out=$(printf "$input" | "$bin" --shared "$shared" --user "$user" "$@" 2>&1)
rc=$?
rm -rf "$user" ${copy:+"$copy"}
echo "rc=$rc $(printf '%s' "$out" | tr '\n' ' ')"

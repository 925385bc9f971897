#!/bin/sh
# Stands in for the settings program: one line per start, the arguments in brackets.
line="["
for a in "$@"; do line="$line<$a>"; done
echo "$line]" >>"$ZAVO_STUB_LOG"

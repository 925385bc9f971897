#!/bin/sh
# Makes the theme checks' fixtures afresh in OUT (its preferences in $XDG_CONFIG_HOME); the
# staged bundle takes its signed default theme from OUT/Resources.
# Usage: make_fixtures.sh TOOL OUT
set -eu
rm -rf "$2"
mkdir -p "$2"
env QT_QPA_PLATFORM=offscreen "$1" "$2"

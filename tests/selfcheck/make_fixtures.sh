#!/bin/sh
# Makes the theme checks' fixtures afresh in OUT (its preferences in $XDG_CONFIG_HOME). Given
# the program bundle APP, also stages it as OUT/Zavo.app (hard links where the file system
# allows) with the signed default theme in the settings program's resources, so the whole
# self-check can run from there.
# Usage: make_fixtures.sh TOOL OUT [APP]
set -eu
rm -rf "$2"
mkdir -p "$2"
env QT_QPA_PLATFORM=offscreen "$1" "$2"
if [ $# -ge 3 ] && [ -d "$3" ]; then
  cp -al "$3" "$2/Zavo.app" 2>/dev/null || { rm -rf "$2/Zavo.app"; cp -a "$3" "$2/Zavo.app"; }
  res="$2/Zavo.app/Contents/Helpers/ZavoSettings.app/Contents/Resources"
  mkdir -p "$res"
  for f in cream-studio.zip cream-studio.json; do
    rm -f "$res/$f"
    cp "$2/Resources/$f" "$res/$f"
  done
fi

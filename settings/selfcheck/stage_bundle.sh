#!/bin/sh
# Stages BUNDLE (the build's Zavo.app) at STAGE/Zavo.app with DRIVER in the settings program's
# place, so the driver finds the shared data and resources the way the installed program does.
#   stage_bundle.sh BUNDLE DRIVER STAGE
set -eu
bundle=$1 driver=$2 stage=$3
[ -d "$bundle/Contents/SharedSupport/cn_dicts" ] || { echo "stage: $bundle has no shared data" >&2; exit 1; }
settings=Contents/Helpers/ZavoSettings.app/Contents
rm -rf "$stage"
mkdir -p "$stage/Zavo.app/$settings/MacOS"
# Copies of what the checks read, so nothing they do reaches the build's bundle; the driver is
# linked when it can be (it is large) and copied otherwise.
cp -a "$bundle/Contents/SharedSupport" "$bundle/Contents/Info.plist" "$stage/Zavo.app/Contents/"
cp -a "$bundle/$settings/Resources" "$bundle/$settings/Info.plist" "$stage/Zavo.app/$settings/"
ln "$driver" "$stage/Zavo.app/$settings/MacOS/" 2>/dev/null || cp "$driver" "$stage/Zavo.app/$settings/MacOS/"

#!/bin/sh
# Stages BUNDLE (the build's Zavo.app) at STAGE/Zavo.app laid out as it is installed, so the
# settings program and the check driver find the shared data, the core library and the
# resources the way the installed program does. The signed default theme made in FIXTURES
# replaces the bundled one; each PROGRAM goes where the settings program sits.
#   stage_bundle.sh BUNDLE FIXTURES STAGE PROGRAM...
set -eu
bundle=$1 fixtures=$2 stage=$3
shift 3
[ -d "$bundle/Contents/SharedSupport/cn_dicts" ] || { echo "stage: $bundle has no shared data" >&2; exit 1; }
for f in cream-studio.zip cream-studio.json; do
  [ -f "$fixtures/Resources/$f" ] || { echo "stage: $fixtures has no $f" >&2; exit 1; }
done
settings=Contents/Helpers/ZavoSettings.app/Contents
rm -rf "$stage"
mkdir -p "$stage/Zavo.app/$settings/MacOS"
# Copies of what the checks read or might change, so nothing they do reaches the build's
# bundle; the libraries and programs are linked when they can be (they are large).
link() {
  cp -al "$1" "$2" 2>/dev/null || { rm -rf "$2/$(basename "$1")"; cp -a "$1" "$2"; }
}
cp -a "$bundle/Contents/SharedSupport" "$bundle/Contents/Info.plist" "$stage/Zavo.app/Contents/"
link "$bundle/Contents/Frameworks" "$stage/Zavo.app/Contents/"
# the rest of an installed bundle, which the check of the installed parts looks for
link "$bundle/Contents/MacOS" "$stage/Zavo.app/Contents/"
for helper in "$bundle"/Contents/Helpers/*; do
  [ "$(basename "$helper")" = ZavoSettings.app ] || link "$helper" "$stage/Zavo.app/Contents/Helpers/"
done
cp -a "$bundle/$settings/Resources" "$bundle/$settings/Info.plist" "$stage/Zavo.app/$settings/"
cp "$fixtures/Resources/cream-studio.zip" "$fixtures/Resources/cream-studio.json" \
  "$stage/Zavo.app/$settings/Resources/"
for program; do
  link "$program" "$stage/Zavo.app/$settings/MacOS/"
done

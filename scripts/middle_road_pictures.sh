#!/usr/bin/env bash
# middle_road_pictures.sh DIR: fills DIR with the middle-road pictures (see scripts/setup.sh).
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/icons"
cd "$work"
apt-get download -qq breeze-icon-theme desktop-base 2>/dev/null
dpkg-deb -x breeze-icon-theme_*.deb breeze
dpkg-deb -x desktop-base_*.deb base
cp breeze/usr/share/icons/breeze/apps/48/kdesvn.svg "$out/kdesvn.svg"
cp base/usr/share/desktop-base/moonlight-theme/wallpaper/contents/images/3840x2160.svg "$out/moonlight-3840x2160.svg"
# A sample of a large icon set: every 97th of Breeze's own icons (links left out), by name.
find breeze/usr/share/icons/breeze -name '*.svg' -type f | LC_ALL=C sort | awk 'NR % 97 == 1' |
    while IFS= read -r f; do
        rel=${f#breeze/usr/share/icons/breeze/}
        cp "$f" "$out/icons/${rel//\//_}"
    done
npm pack --silent flag-icons@7.5.0 >/dev/null
tar -xzf flag-icons-7.5.0.tgz package/flags/4x3/mt.svg package/flags/1x1/mt.svg
cp package/flags/4x3/mt.svg "$out/flag-mt-4x3.svg"
cp package/flags/1x1/mt.svg "$out/flag-mt-1x1.svg"
# Debian's own interpreter, which has the package's matplotlib
/usr/bin/python3 "$here/scripts/middle_road_plots.py" "$out"

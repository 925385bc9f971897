#!/usr/bin/env bash
# Installs Zavo for the current user: puts Zavo.app into ~/.local/lib/input-methods, then
# registers, enables and selects the input source and adds "Zavo 设置" to the applications.
set -u
here=$(cd "$(dirname "$0")" && pwd)
dest=$HOME/.local/lib/input-methods
[ -d "$here/Zavo.app" ] || { echo "install.sh: Zavo.app is not next to this script" >&2; exit 1; }
# The Debian packages of the libraries the programs load and of IBus (make package fills them
# in; Zavo.app carries the rest).
packages=""
if [ -n "$packages" ] && command -v dpkg-query >/dev/null 2>&1; then
    missing=()
    for p in $packages; do
        # installed whatever triggers dpkg still has to run for it (another apt run finishing)
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
            grep -Eqx '[a-z]+ ok (installed|triggers-pending|triggers-awaited)' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "install.sh: Zavo needs these Debian packages: ${missing[*]}" >&2
        echo "install.sh: install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi
mkdir -p "$dest" || exit 1
# copy beside the old bundle first, so a failed copy leaves the installed one working
staging=$(mktemp -d "$dest/.Zavo.app.XXXXXX") || exit 1
if ! cp -a "$here/Zavo.app" "$staging/"; then
    rm -rf "$staging"
    echo "install.sh: could not copy Zavo.app into $dest" >&2
    exit 1
fi
if [ -e "$dest/Zavo.app" ]; then
    mv "$dest/Zavo.app" "$staging/Zavo.app.old" || { rm -rf "$staging"; exit 1; }
fi
mv "$staging/Zavo.app" "$dest/Zavo.app" || exit 1
rm -rf "$staging"

tool=$dest/Zavo.app/Contents/Helpers/zavo-input-source
# "install" exits 1 when the desktop did not add the mode; the setup guide then asks the
# user to add it, so the other two steps still run.
"$tool" install
status=$?
"$tool" finish
"$tool" install-launcher || status=1
exit $status

#!/usr/bin/env bash
# middle_road_text_pictures.sh DIR: fills DIR with real SVGs whose text is text, in the system's
# ordinary families (see scripts/setup.sh): tablet layouts, a diagram from a package's
# documentation, and plots saved with their labels as text.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
apt-get download -qq libwacom-common postgresql-common 2>/dev/null
dpkg-deb -x libwacom-common_*.deb wacom
dpkg-deb -x postgresql-common_*.deb pg
# every 8th layout, by name: labels in the default face
find wacom/usr/share/libwacom/layouts -name '*.svg' -type f | LC_ALL=C sort | awk 'NR % 8 == 1' |
    while IFS= read -r f; do cp "$f" "$out/wacom-$(basename "$f")"; done
cp pg/usr/share/doc/postgresql-common/dependencies.svg "$out/postgresql-dependencies.svg"
# Debian's own interpreter, which has the package's matplotlib
/usr/bin/python3 - "$out" <<'PY'
import sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
out = sys.argv[1]
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["svg.hashsalt"] = "zavo"
x = np.linspace(0, 10, 200)
for family in ("sans-serif", "serif", "monospace"):
    plt.rcParams["font.family"] = family
    fig, ax = plt.subplots()
    ax.plot(x, np.sin(x), label="sin x")
    ax.set_title(f"A plot in {family}")
    ax.set_xlabel("time (s)")
    ax.set_ylabel("amplitude")
    ax.legend()
    fig.savefig(f"{out}/plot-text-{family}.svg")
PY

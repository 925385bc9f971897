"""Plain matplotlib figures of the kinds people draw: a scatter of 20,000 points, a line with
10,000 markers and a 100x100 pcolormesh, saved as SVG into the folder given."""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

out = sys.argv[1]
rng = np.random.default_rng(1)
plt.rcParams["svg.hashsalt"] = "zavo"

fig, ax = plt.subplots()
ax.scatter(rng.normal(size=20000), rng.normal(size=20000), s=2)
fig.savefig(f"{out}/plot-scatter.svg")

fig, ax = plt.subplots()
x = np.linspace(0, 10, 10000)
ax.plot(x, np.sin(x), marker="o", markersize=2)
fig.savefig(f"{out}/plot-markers.svg")

fig, ax = plt.subplots()
ax.pcolormesh(rng.random((100, 100)))
fig.savefig(f"{out}/plot-pcolormesh.svg")

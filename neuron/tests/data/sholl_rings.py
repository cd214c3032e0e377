# Counts, for an SWC file, how many of its edges cross each of 89 circles
# around the first node: circle i has the radius i * 13.5 plus the first
# node's radius, and an edge from a node at distance s to its parent at
# distance d crosses it when d < r <= s or s <= r < d. Prints the 89 counts.
import sys

import numpy as np

rows = [l.split()[:7] for l in open(sys.argv[1]) if l.strip() and not l.startswith('#')]
a = np.array(rows, dtype=float)
xyz, parent = a[:, 2:5], a[:, 6].astype(int)
distance = np.linalg.norm(xyz - xyz[0], axis=1)
edges = np.nonzero(parent >= 1)[0]
s = distance[edges][:, None]
d = distance[parent[edges] - 1][:, None]
r = (np.arange(89) * 13.5 + a[0, 5])[None, :]
print(" ".join(str(int(v)) for v in (((d < r) & (r <= s)) | ((s <= r) & (r < d))).sum(axis=0)))

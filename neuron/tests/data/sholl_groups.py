#!/usr/bin/env python3
"""Per-folder group statistics of SWC cells, computed with numpy from the files.

Every SWC file (any letter case of the extension) in a folder or below it is a
cell; a cell whose tree has a node of three or more children, or a second soma,
is left out. Node numbers address nodes by their place in the file. For each
folder of two or more cells it prints:
  group <name> <cells>
  total <mean intersections per circle ...>
  totalsem <errors per circle ...>
  branch <mean branch points> <error> <mean terminal points> <error>
with error = sqrt(sum x^2 - (sum x)^2 / n) / n.
Usage: sholl_groups.py CIRCLES STEP FOLDER...
"""
import os
import sys

import numpy as np


def read_cell(path):
    rows = []
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if line.startswith(b"#"):
                continue
            parts = line.split()
            if len(parts) < 7:
                continue
            try:
                rows.append((int(parts[0]), int(parts[1]), float(parts[2]), float(parts[3]),
                             float(parts[4]), float(parts[5]), int(parts[6])))
            except ValueError:
                continue
    if not rows:
        return None
    types = np.array([r[1] for r in rows])
    xyz = np.array([r[2:5] for r in rows])
    radius = np.array([r[5] for r in rows])
    parent = np.array([r[6] for r in rows])
    n = len(rows)
    children = np.bincount(parent[(parent >= 1) & (parent <= n)] - 1, minlength=n)
    soma = types == 1
    if np.any(~soma & (children >= 3)) or soma.sum() > 1:
        return None
    branches = int(np.sum(~soma & (children == 2)))
    terminals = int(np.sum(~soma & (children == 0)))
    return xyz, radius, parent, branches, terminals


def intersections(cell, circles, step):
    xyz, radius, parent, _, _ = cell
    n = len(parent)
    edge = np.arange(1, n)
    edge = edge[(parent[edge] >= 1) & (parent[edge] <= n)]
    s = np.linalg.norm(xyz[edge] - xyz[0], axis=1)
    d = np.linalg.norm(xyz[parent[edge] - 1] - xyz[0], axis=1)
    r = np.arange(circles) * step + radius[0]
    s, d, r = s[:, None], d[:, None], r[None, :]
    return (((d < r) & (r <= s)) | ((s <= r) & (r < d))).sum(axis=0)


def mean_error(values):
    x = np.asarray(values, dtype=float)
    n = x.shape[0]
    spread = np.maximum((x * x).sum(axis=0) - x.sum(axis=0) ** 2 / n, 0)
    return x.mean(axis=0), np.sqrt(spread) / n


def main():
    circles, step = int(sys.argv[1]), float(sys.argv[2])
    for folder in sys.argv[3:]:
        cells = []
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if name.lower().endswith(".swc"):
                    cell = read_cell(os.path.join(root, name))
                    if cell is not None:
                        cells.append(cell)
        if len(cells) < 2:
            continue
        totals = np.array([intersections(c, circles, step) for c in cells])
        mean, error = mean_error(totals)
        bm, be = mean_error([c[3] for c in cells])
        tm, te = mean_error([c[4] for c in cells])
        print("group", os.path.basename(folder.rstrip("/")), len(cells))
        print("total", " ".join(repr(float(v)) for v in mean))
        print("totalsem", " ".join(repr(float(v)) for v in error))
        print("branch", repr(float(bm)), repr(float(be)), repr(float(tm)), repr(float(te)))


if __name__ == "__main__":
    main()

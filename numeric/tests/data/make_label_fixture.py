#!/usr/bin/python3
# Writes label_reference.txt: a random byte volume (about half its voxels set)
# and scipy.ndimage.label's particles of it, 6-connected in 3-D and 4-connected
# in its first plane, each particle as its size and first voxel in scan order.
# Run once with Debian's python3-scipy; the labeller test reads the output.
import numpy as np
from scipy import ndimage

rng = np.random.default_rng(76)
d, h, w = 5, 24, 32
vol = (rng.random((d, h, w)) < 0.5).astype(np.uint8)

def particles(a, structure):
    lab, n = ndimage.label(a, structure=structure)
    out = []
    for k in range(1, n + 1):
        idx = np.argwhere(lab == k)
        first = idx[0]
        out.append((len(idx), first))
    return n, out

with open("label_reference.txt", "w") as f:
    f.write(f"{w} {h} {d}\n")
    for z in range(d):
        for y in range(h):
            f.write("".join(str(v) for v in vol[z, y]) + "\n")
    n, ps = particles(vol, ndimage.generate_binary_structure(3, 1))
    f.write(f"3d {n}\n")
    for size, (z, y, x) in ps:
        f.write(f"{size} {x} {y} {z}\n")
    n, ps = particles(vol[0], ndimage.generate_binary_structure(2, 1))
    f.write(f"2d {n}\n")
    for size, (y, x) in ps:
        f.write(f"{size} {x} {y} 0\n")

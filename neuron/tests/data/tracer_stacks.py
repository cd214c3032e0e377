# Writes the image files the tracer opens into a folder: z-stacks of 8 and 16
# bits and 12-bit data in 16-bit words, a numbered series of single planes
# (cell_001.tif ... cell_012.tif), a lone file with brackets in its name and a
# text file; then prints "name plane sha256" for every plane as tifffile reads it.
import hashlib
import os
import sys

import numpy as np
import tifffile

root = sys.argv[1]
rng = np.random.default_rng(126)
os.makedirs(os.path.join(root, "stacks"), exist_ok=True)
os.makedirs(os.path.join(root, "cells"), exist_ok=True)
os.makedirs(os.path.join(root, "brackets"), exist_ok=True)

files = {
    "stacks/eight.tif": rng.integers(0, 256, (5, 16, 20), dtype=np.uint8),
    "stacks/sixteen.tif": rng.integers(0, 60000, (6, 10, 24), dtype=np.uint16),
    "stacks/twelve.tif": rng.integers(0, 4096, (4, 13, 17), dtype=np.uint16),
    "brackets/a[1].tif": rng.integers(0, 256, (2, 6, 7), dtype=np.uint8),
}
for i in range(1, 13):
    files["cells/cell_%03d.tif" % i] = rng.integers(0, 5000, (9, 12), dtype=np.uint16)

for name, data in files.items():
    tifffile.imwrite(os.path.join(root, name), data, photometric="minisblack")
with open(os.path.join(root, "stacks", "notes.txt"), "w") as f:
    f.write("not an image\n")

for name in files:
    data = tifffile.imread(os.path.join(root, name))
    planes = data.reshape((-1,) + data.shape[-2:])
    for z, plane in enumerate(planes):
        print(name, z, hashlib.sha256(np.ascontiguousarray(plane).tobytes()).hexdigest())

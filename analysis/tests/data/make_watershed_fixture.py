#!/usr/bin/python3
# Writes watershed_reference.txt: a synthetic 16-bit image of broad Gaussian
# blobs on a grid (no flat stretches, whose split would depend on tie order,
# and straight ridges between them) and
# scikit-image's watershed of it (markers at its regional maxima,
# 8-connectivity, watershed lines on), as the region count and the region
# areas in ascending order. Run once with Debian's python3-skimage; the
# watershed test reads the output. Tie order differs between the two floods,
# so the test compares counts and areas.
import numpy as np
from skimage.measure import label
from skimage.morphology import local_maxima
from skimage.segmentation import watershed

h, w = 40, 48
yy, xx = np.mgrid[0:h, 0:w]
blobs = [(12, 10, 50000, 7.0), (36, 10, 50300, 7.0), (12, 30, 49700, 7.0), (36, 30, 50150, 7.0)]
img = np.zeros((h, w))
for cx, cy, a, s in blobs:
    img += a * np.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * s * s))
img = np.clip(np.round(img + 3), 0, 65535).astype(np.uint16)
markers = label(local_maxima(img, connectivity=2), connectivity=2)
lab = watershed(-img.astype(int), markers, connectivity=2, watershed_line=True)
n = lab.max()
areas = sorted(int((lab == k).sum()) for k in range(1, n + 1))
lines = int((lab == 0).sum())
with open("watershed_reference.txt", "w") as f:
    f.write(f"{w} {h}\n")
    for y in range(h):
        f.write(" ".join(str(v) for v in img[y]) + "\n")
    f.write(f"{n} {lines}\n")
    f.write(" ".join(str(a) for a in areas) + "\n")

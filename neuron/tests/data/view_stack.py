# The small synthetic stack of the display's view pictures: 64 x 48 x 16 8-bit
# voxels, background 10, a Gaussian tube (sigma 3, height 150) from voxel
# (18, 20, 2) to (60, 44, 13) and a Gaussian blob (sigma 2.5, height 120) at
# (50, 24, 11); values are rounded half up and clipped at 255. The test fills
# its volume by the same formula.
import numpy as np

W, H, L = 64, 48, 16


def stack():
    z, y, x = np.mgrid[0:L, 0:H, 0:W].astype(np.float64)
    a = np.array([18.0, 20.0, 2.0])
    b = np.array([60.0, 44.0, 13.0])
    d = b - a
    t = np.clip(((x - a[0]) * d[0] + (y - a[1]) * d[1] + (z - a[2]) * d[2]) / d.dot(d), 0.0, 1.0)
    tube2 = (x - a[0] - t * d[0]) ** 2 + (y - a[1] - t * d[1]) ** 2 + (z - a[2] - t * d[2]) ** 2
    blob2 = (x - 50.0) ** 2 + (y - 24.0) ** 2 + (z - 11.0) ** 2
    v = 10.0 + 150.0 * np.exp(-tube2 / 18.0) + 120.0 * np.exp(-blob2 / 12.5)
    return np.minimum(255.0, np.floor(v + 0.5)).astype(np.uint8)  # [z, y, x]


def projection(vol, view):
    """The maximum projection of a view as the display shows it: rows are the
    client's vertical axis (XY: y, ZY: y, XZ: z), columns its horizontal one
    (XY: x, ZY: z, XZ: x)."""
    if view == "xy":
        return vol.max(axis=0)
    if view == "zy":
        return vol.max(axis=2).T
    return vol.max(axis=1)

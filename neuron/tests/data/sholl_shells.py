# Sholl shells of straight segments by numpy: every segment A-B (with radii)
# is cut where its distance from the centre crosses each shell radius, and
# the pieces inside a shell add their length, conical frustum volume and
# lateral area. Arguments: centre x y z, then the shell radii, then "--" and
# one segment per six... numbers: ax ay az ra bx by bz rb.
import sys

import numpy as np

args = sys.argv[1:]
cut = args.index("--")
centre = np.array([float(v) for v in args[:3]])
radii = [float(v) for v in args[3:cut]]
segments = np.array([float(v) for v in args[cut + 1:]]).reshape(-1, 8)
t = np.linspace(0.0, 1.0, 200001)
for inner, outer in zip(radii[:-1], radii[1:]):
    length = volume = area = 0.0
    for ax, ay, az, ra, bx, by, bz, rb in segments:
        a, b = np.array([ax, ay, az]), np.array([bx, by, bz])
        points = a + np.outer(t, b - a)
        d = np.linalg.norm(points - centre, axis=1)
        inside = (d >= inner) & (d < outer)
        # Runs of consecutive samples inside the shell are the pieces.
        edges = np.flatnonzero(np.diff(np.concatenate(([0], inside.astype(int), [0]))))
        for s, e in zip(edges[::2], edges[1::2]):
            t1, t2 = t[s], t[e - 1]
            h = (t2 - t1) * np.linalg.norm(b - a)
            r1, r2 = (1 - t1) * ra + t1 * rb, (1 - t2) * ra + t2 * rb
            length += h
            volume += np.pi / 3 * h * (r1 * r1 + r1 * r2 + r2 * r2)
            area += np.pi * (r1 + r2) * np.sqrt((r1 - r2) ** 2 + h * h)
    print("%.4f %.4f %.4f" % (length, volume, area))

"""The 3-D view's picks worked out independently: for each clicked view point,
the ray through it (the inverse of projection x model-view, depths 0 and 1),
the region handle box it enters nearest (slab test; a later face only when
strictly nearer) and the splat sphere it meets nearest (ties: the first).

Input file (whitespace-separated numbers):
  viewport(4) modelview(16) projection(16), column order
  voxel sizes(3) image width height length
  region x1 y1 z1 x2 y2 z2
  n, then n splat voxels x y z
  m, then m view points x y (y counted from the top)
Prints per point: face code, splat index (-1 for none).
"""
import sys

import numpy as np


def main():
    v = [float(t) for t in open(sys.argv[1]).read().split()]
    i = 0

    def take(k):
        nonlocal i
        out = v[i:i + k]
        i += k
        return out

    vp = np.array(take(4))
    mv = np.array(take(16)).reshape(4, 4).T
    pr = np.array(take(16)).reshape(4, 4).T
    size = np.array(take(3))
    dims = np.array(take(3))
    roi = np.array(take(6))
    n = int(take(1)[0])
    splats = np.array(take(3 * n)).reshape(n, 3) * size if n else np.zeros((0, 3))
    m = int(take(1)[0])
    points = np.array(take(2 * m)).reshape(m, 2)

    inverse = np.linalg.inv(pr @ mv)

    def unproject(x, row, depth):
        ndc = np.array([(x - vp[0]) / vp[2] * 2 - 1, (row - vp[1]) / vp[3] * 2 - 1, depth * 2 - 1, 1.0])
        o = inverse @ ndc
        return o[:3] / o[3]

    lo = roi[:3] * size
    hi = (roi[3:] + 1) * size
    axis = int(np.argmax(dims))  # the first of equal largest
    e = dims[axis] * size[axis] / 50
    centre = (lo + hi) / 2
    boxes = []
    for face in range(6):
        ax = 2 - face // 2
        high = face % 2 == 1
        if ax == 2 and dims[2] <= 1:
            boxes.append(None)
            continue
        b0 = centre - 1.25 * e
        b1 = centre + 1.25 * e
        if high:
            b0[ax], b1[ax] = hi[ax], hi[ax] + 3.25 * e
        else:
            b0[ax], b1[ax] = lo[ax] - 3.25 * e, lo[ax]
        boxes.append((b0, b1))
    radius = 1.5 * size.max()

    for x, y in points:
        row = vp[3] - 1 - y
        near = unproject(x, row, 0.0)
        far = unproject(x, row, 1.0)
        d = far - near
        d = d / np.linalg.norm(d)
        best, best_t = 0, None
        for face, box in enumerate(boxes):
            if box is None:
                continue
            b0, b1 = box
            with np.errstate(divide='ignore', invalid='ignore'):
                t0 = (b0 - near) / d
                t1 = (b1 - near) / d
            tmin = np.where(d == 0, np.where((near >= b0) & (near <= b1), -np.inf, np.inf), np.minimum(t0, t1))
            tmax = np.where(d == 0, np.where((near >= b0) & (near <= b1), np.inf, -np.inf), np.maximum(t0, t1))
            enter, leave = max(tmin.max(), 0.0), tmax.min()
            if enter > leave:
                continue
            if best_t is None or enter < best_t:
                best, best_t = 1 << face, enter
        hit = -1
        if n:
            oc = splats - near
            tc = oc @ d
            dist2 = (oc * oc).sum(axis=1) - tc * tc
            ok = dist2 <= radius * radius
            half = np.sqrt(np.maximum(radius * radius - dist2, 0))
            t = np.where(tc - half >= 0, tc - half, tc + half)
            ok &= t >= 0
            if ok.any():
                t = np.where(ok, t, np.inf)
                hit = int(np.argmin(t))
        print(best, hit)


main()

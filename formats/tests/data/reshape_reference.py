"""Independent reference of the reshape kernels, run by the reshape tests.

Arguments: the base path of three raw files (base.src: the source cube of
the element type, x fastest; base.area: the float32 area down-sampling;
base.turn: the trilinear turn of the source in the element type), the numpy
element type, the source size "w,h,d", the down-sampled size, the turned
size and the 16 matrix entries (column-major). Exits 1 with the largest
differences when they exceed the tolerance.
"""
import sys

import numpy as np


def overlap_matrix(m, l):
    # Destination cell k is [k, k+1); source cell i covers [i l/m, (i+1) l/m).
    edges = np.arange(m + 1) * (l / m)
    w = np.zeros((l, m))
    for k in range(l):
        lo = np.maximum(edges[:-1], k)
        hi = np.minimum(edges[1:], k + 1)
        w[k] = np.clip(hi - lo, 0, None)
    return w  # row k: the fractions of cell k each source cell covers (sum 1)


def area(src, dst_shape):
    d, h, w = src.shape
    dd, dh, dw = dst_shape
    out = np.einsum('ai,bj,ck,ijk->abc', overlap_matrix(d, dd), overlap_matrix(h, dh), overlap_matrix(w, dw),
                    src.astype(np.float64))
    return out


def trilinear(src, dst_shape, m):
    mat = np.array(m, dtype=np.float64).reshape(4, 4).T  # rows, columns
    inv = np.linalg.inv(mat)
    D, H, W = src.shape
    dd, dh, dw = dst_shape
    a, l, i = np.meshgrid(np.arange(dd), np.arange(dh), np.arange(dw), indexing='ij')
    pts = np.stack([i, l, a, np.ones_like(i)], axis=-1).reshape(-1, 4).T
    x, y, z, _ = inv @ pts
    x0, y0, z0 = np.floor(x).astype(int), np.floor(y).astype(int), np.floor(z).astype(int)
    inside = (x0 >= 0) & (x0 < W - 1) & (y0 >= 0) & (y0 < H - 1) & (z0 >= 0) & (z0 < D - 1)
    out = np.zeros(x.shape)
    xi, yi, zi = x0[inside], y0[inside], z0[inside]
    fx, fy, fz = x[inside] - xi, y[inside] - yi, z[inside] - zi
    s = src.astype(np.float64)
    v = 0
    for dz in (0, 1):
        for dy in (0, 1):
            for dx in (0, 1):
                wgt = (fx if dx else 1 - fx) * (fy if dy else 1 - fy) * (fz if dz else 1 - fz)
                v = v + wgt * s[zi + dz, yi + dy, xi + dx]
    out[inside] = v
    # Positions within float rounding of a cell border may fall either way.
    border = np.zeros(x.shape, dtype=bool)
    for c, n in ((x, W), (y, H), (z, D)):
        border |= np.abs(c - np.round(c)) < 1e-3
        border |= np.abs(c - (n - 1)) < 1e-3
    return out.reshape(dst_shape), border.reshape(dst_shape)


def main():
    base, dtype = sys.argv[1], np.dtype(sys.argv[2])
    size = [int(v) for v in sys.argv[3].split(',')]
    down = [int(v) for v in sys.argv[4].split(',')]
    turned = [int(v) for v in sys.argv[5].split(',')]
    m = [float(v) for v in sys.argv[6].split(',')]
    src = np.fromfile(base + '.src', dtype=dtype).reshape(size[2], size[1], size[0])
    got_area = np.fromfile(base + '.area', dtype=np.float32).reshape(down[2], down[1], down[0])
    want_area = area(src, (down[2], down[1], down[0]))
    err_area = np.max(np.abs(got_area - want_area) / np.maximum(1.0, np.abs(want_area)))
    got_turn = np.fromfile(base + '.turn', dtype=dtype).reshape(turned[2], turned[1], turned[0]).astype(np.float64)
    want_turn, border = trilinear(src, (turned[2], turned[1], turned[0]), m)
    if dtype.kind in 'iu':
        want_turn = np.trunc(want_turn)
        tol = 1.0  # a value at an integer may truncate to either side
    else:
        tol = 1e-3 * max(1.0, float(np.max(np.abs(want_turn))))
    err_turn = np.max(np.where(border, 0, np.abs(got_turn - want_turn)))
    print('area', err_area, 'turn', err_turn)
    sys.exit(0 if err_area < 1e-5 and err_turn <= tol else 1)


main()

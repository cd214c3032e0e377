#!/usr/bin/env python3
# Writes kernel_reference.txt: a pseudo-random trace, a triangular-and-decay kernel
# resampled by hand at 2 ms, and the Pearson coefficient of every computable frame,
# computed directly from its definition (means, deviations, norms) per window.
import math

def lcg(seed):
    while True:
        seed = (seed * 1103515245 + 12345) % 2**31
        yield seed / 2**31

g = lcg(7)
n = 60
trace = [round(10 * next(g) + 3 * math.sin(i / 4), 4) for i in range(n)]
# Kernel samples at 2 ms steps, so resampling returns them unchanged.
kernel = [(-4, 0.0), (-2, 0.5), (0, 2.0), (2, 1.5), (4, 1.0), (6, 0.6)]
dt = 2.0
lo, hi = -2, 3
d = [v for _, v in kernel]
with open("kernel_reference.txt", "w") as f:
    f.write(" ".join("%g %g" % p for p in kernel) + "\n")
    f.write(" ".join("%.4f" % v for v in trace) + "\n")
    for h in range(-lo, n - hi):
        w = trace[h + lo: h + hi + 1]
        mw, md = sum(w) / len(w), sum(d) / len(d)
        num = sum((a - mw) * (b - md) for a, b in zip(w, d))
        den = math.sqrt(sum((a - mw) ** 2 for a in w) * sum((b - md) ** 2 for b in d))
        f.write("%d %.9f\n" % (h, num / den))

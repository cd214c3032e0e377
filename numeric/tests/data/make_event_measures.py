#!/usr/bin/python3
# Writes event_measures.txt: a synthetic trace (float32, sampled every dt ms
# over a fixed baseline) with alpha-shaped events up and down, each event's
# start, peak and end index, and numpy's measures of it: peak time, value,
# start and end time (s), rising slope over K samples (per ms), half width
# (s, the run of samples between half the peak and the peak around it) and
# the trapezoid area of the baseline-subtracted trace (unit x s); then the
# histogram of the peak times (ms) in bins of w from 0.
# Run once with Debian's python3-numpy; the measures test reads the output.
import numpy as np

dt, base, K = 0.25, 0.5, 4
n = 2000
t = np.arange(n) * dt
v = np.full(n, base)
events = [(100, 2.0, 3.0), (600, -1.5, 5.0), (1100, 0.8, 1.5), (1500, 3.0, 8.0)]
for onset, amp, tau in events:
    s = np.clip(t - onset * dt, 0, None)
    v += amp * (s / tau) * np.exp(1 - s / tau)
rng = np.random.default_rng(67)
v += rng.normal(0, 0.01, n)
v = v.astype(np.float32)
W = np.float32(K * dt)

rows = []
for onset, amp, tau in events:
    seg = v[onset:onset + 200] - np.float32(base)
    P = onset + int(np.argmax(seg) if amp > 0 else np.argmin(seg))
    S, E = onset - 2, onset + 160
    p = np.float32(v[P] - np.float32(base))
    h = np.float32(p * np.float32(0.5))
    d = v - np.float32(base)
    band = (p <= d) & (d <= h) if h > p else (h <= d) & (d <= p)
    left = np.nonzero(~band[1:P][::-1])[0]
    L = P - 1 - left[0] if len(left) else 0
    right = np.nonzero(~band[P + 1:])[0]
    R = P + 1 + right[0] if len(right) else n
    hw = (R - L) * dt / 1000
    area = abs(np.trapz(v[S:E + 1].astype(np.float64) - base, t[S:E + 1])) / 1000
    slope = np.float32((v[S + K] - v[S]) / W)
    rows.append((S, P, E, float(p), t[P] / 1000, t[S] / 1000, t[E] / 1000, float(slope), hw, area))

w = 80.0
peaks = np.array([t[r[1]] for r in rows])
nb = int(np.ceil(peaks.max() / w))
hist, _ = np.histogram(peaks, bins=nb, range=(0, nb * w))
# The latest peak is no multiple of w, so numpy's closed last bin changes nothing.
assert peaks.max() < nb * w

with open("event_measures.txt", "w") as f:
    f.write(f"{n} {dt!r} {base!r} {K}\n")
    f.write(" ".join(repr(float(x)) for x in v) + "\n")
    f.write(f"{len(rows)}\n")
    for r in rows:
        f.write(" ".join(repr(x) if isinstance(x, float) else str(x) for x in r) + "\n")
    f.write(f"{w!r} {nb} " + " ".join(str(c) for c in hist) + "\n")

#!/usr/bin/python3
# Makes correlation_reference.txt, the outside reference of the correlation
# engine and the FCS fit, computed here with numpy and scipy. Run once; the
# tests read the text, so the build needs neither.
#
#   lags DT TMAX k0 k1 ...            the quasi-logarithmic lag grid
#   g MODE LAG VALUE                   G of the AR(1) trace below, whole-array formulas
#   ar1 PHI MEAN SIGMA N               the trace's parameters (the test makes the same trace)
#   fit GINF G0 TAUD                   scipy.optimize.least_squares of the 3-D model
#   rosenbrock METHOD X0 X1 F          scipy.optimize.minimize from (-1.2, 1)
import math

import numpy as np
import scipy
from scipy.optimize import least_squares, minimize

out = ["# numpy %s, scipy %s" % (np.__version__, scipy.__version__)]

# ---- the lag grid: dt, then 10^d for d stepping by 0.01 from log10 dt rounded
# up to a tenth while below tmax, in whole sample intervals, repeats dropped.
# The steps are summed one after another as the program sums them, so that
# the grid ends where the program's ends (99999 at 1000 ms, not 100000).
dt, tmax = 0.01, 1000.0
d = np.cumsum(np.concatenate(([math.ceil(10 * math.log10(dt)) / 10], np.full(4000, 0.01))))
x = np.array([dt] + [math.pow(10.0, v) for v in d[1:]])
x = x[: int(np.argmax(x >= tmax))]
k = np.trunc(x / dt).astype(np.int64)
k = k[np.concatenate(([True], np.diff(k) != 0))]
out.append("lags %r %r %s" % (dt, tmax, " ".join(str(int(v)) for v in k)))


# ---- an AR(1) trace made by a generator the test repeats exactly: xorshift64
# uniforms, the sum of three of them (centred) as the innovation
def uniforms(n, state=0x9E3779B97F4A7C15):
    m = (1 << 64) - 1
    u = np.empty(n)
    for i in range(n):
        state ^= (state << 13) & m
        state ^= state >> 7
        state ^= (state << 17) & m
        u[i] = ((state >> 11) + 0.5) * (1.0 / 9007199254740992.0)
    return u


phi, mean, sigma, N = 0.9, 100.0, 5.0, 200000
u = uniforms(3 * N).reshape(N, 3)
e = sigma * 2.0 * (u.sum(axis=1) - 1.5)  # variance sigma^2 (three uniforms: 1/4 each, times 4)
y = np.empty(N)
prev = 0.0
for i in range(N):
    prev = phi * prev + e[i]
    y[i] = prev
trace = mean + y
out.append("ar1 %r %r %r %d" % (phi, mean, sigma, N))


def g_direct(x, tau):
    a, b = x[: len(x) - tau], x[tau:]
    return len(a) * np.dot(a, b) / (a.sum() * b.sum()) - 1


def g_bins(x, tau):
    K = len(x) // tau
    b = x[: K * tau].reshape(K, tau).sum(axis=1)
    return (K - 1) * np.dot(b[:-1], b[1:]) / (b[:-1].sum() * b[1:].sum()) - 1


def g_boxes(x, tau, m):
    w = max(tau // m, 1)
    c = np.concatenate(([0.0], np.cumsum(x)))
    box = c[w:] - c[:-w]  # box[j] = x[j] + ... + x[j + w - 1]
    S, D = box[tau:], box[: len(box) - tau]
    return len(S) * np.dot(S, D) / (S.sum() * D.sum()) - 1


for lag in (1, 2, 5, 10, 40, 100):
    out.append("g 0 %d %r" % (lag, g_direct(trace, lag)))
    out.append("g 1 %d %r" % (lag, g_bins(trace, lag)))
    out.append("g 2 %d %r" % (lag, g_boxes(trace, lag, 2)))
    out.append("g 4 %d %r" % (lag, g_boxes(trace, lag, 4)))

# ---- the one-component 3-D model (S = Rz / Rxy = 20) fitted with bounds to a
# rippled curve on the lag grid of 0.01 ms up to 1000 ms, every lag weighed alike
S = 20.0
tau = dt * k.astype(float)


def model(p, t):
    ginf, g0, tauD = p
    h = t / tauD
    return ginf + g0 / (1 + h) / np.sqrt(1 + h / (S * S))


truth = (0.002, 0.05, 0.3)
G = model(truth, tau) * (1 + 0.01 * np.sin(np.arange(len(tau), dtype=float)))
fit = least_squares(lambda p: model(p, tau) - G, x0=(0.0, 0.001, 0.1), bounds=([0, 1e-6, 1e-6], [1, 10, 1e6]),
                    x_scale=(0.001, 1e-4, 0.001), xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=100000)
out.append("fit %r %r %r" % tuple(float(v) for v in fit.x))


def rosen(p):
    return 100 * (p[1] - p[0] ** 2) ** 2 + (1 - p[0]) ** 2


for method, opts in (("Powell", {"xtol": 1e-10, "ftol": 1e-14}), ("Nelder-Mead", {"xatol": 1e-10, "fatol": 1e-14})):
    r = minimize(rosen, x0=(-1.2, 1.0), method=method, options=dict(opts, maxiter=100000, maxfev=100000))
    out.append("rosenbrock %s %r %r %r" % (method, float(r.x[0]), float(r.x[1]), float(r.fun)))

with open(__file__.replace(".py", ".txt"), "w") as f:
    f.write("\n".join(out) + "\n")

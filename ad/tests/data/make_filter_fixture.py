#!/usr/bin/python3
# Reference responses of the channel filters' Butterworth and Bessel designs,
# made with scipy.signal on one fixed input of 16-bit samples. Run once with
# Debian's python3-scipy (python3 make_filter_fixture.py > filter_reference.txt);
# the filter tests read the output.
#
# Each case: "case kind pass order frequency width zerophase rate", then the
# response as one line of numbers. The Bessel filters are normalised to half
# power at the cut-off (norm="mag"). One pass is sosfilt from rest. The
# zero-phase response is the channel filter's own: the input padded at both
# ends with 3 x order odd reflections, filtered forward, reversed and filtered
# again with the state the forward pass left (not scipy's filtfilt, which
# starts each pass from a steady state and pads by the filter's length); the
# middle samples are kept.
import numpy as np
from scipy import signal

rate = 10000.0
n = 300
rng = np.random.default_rng(61)
t = np.arange(n) / rate
x = np.round(800 * np.sin(2 * np.pi * 150 * t) + 300 * np.sin(2 * np.pi * 1700 * t)
             + 120 * rng.standard_normal(n) + 50)
x = np.clip(x, -32768, 32767)

def design(kind, pas, order, f, w):
    btype = ["lowpass", "highpass", "bandpass"][pas]
    wn = f if pas < 2 else [f - w / 2, f + w / 2]
    if kind == 3:
        return signal.butter(order, wn, btype=btype, output="sos", fs=rate)
    return signal.bessel(order, wn, btype=btype, output="sos", norm="mag", fs=rate)

def zero_phase(sos, x, order):
    p = 3 * order
    front = 2 * x[0] - x[p:0:-1]
    back = 2 * x[-1] - x[-2:-2 - p:-1]
    b = np.concatenate([front, x, back])
    zi = np.zeros((sos.shape[0], 2))
    y, zf = signal.sosfilt(sos, b, zi=zi)
    y2, _ = signal.sosfilt(sos, y[::-1], zi=zf)
    return y2[::-1][p:p + len(x)]

cases = []
for kind in (3, 5):
    for order in (1, 2, 4, 6):
        cases.append((kind, 0, order, 500.0, 0.0, 0))
    cases.append((kind, 1, 3, 800.0, 0.0, 0))
    cases.append((kind, 2, 2, 1500.0, 600.0, 0))
    cases.append((kind, 0, 4, 400.0, 0.0, 1))
    cases.append((kind, 2, 3, 1200.0, 800.0, 1))

print("input " + " ".join("%d" % v for v in x))
for kind, pas, order, f, w, zp in cases:
    sos = design(kind, pas, order, f, w)
    y = zero_phase(sos, x, order) if zp else signal.sosfilt(sos, x)
    print("case %d %d %d %g %g %d %g" % (kind, pas, order, f, w, zp, rate))
    print(" ".join("%.13g" % v for v in y))

#!/usr/bin/python3
# Reference responses of the channel filters' FFT kind, made with numpy on
# fixed inputs of 16-bit samples that stand on a baseline. Run once with
# Debian's python3-numpy (python3 make_fft_fixture.py > fft_reference.txt);
# the filter tests read the output.
#
# The reference is the real signal's own spectrum (numpy.fft.rfft) with the
# bins outside the pass band set to 0 and transformed back (irfft): the
# baseline (bin 0) passes a low pass unchanged and is removed by a high pass,
# and the Nyquist bin is kept by a low pass that reaches it. The bins are the
# filter's: bin(f) = trunc((n - 1) f / rate); a low pass keeps bins below
# bin(f), a high pass bin(f) (bin 1 at least) up to and including n // 2, a
# band pass bin(f - w/2) up to below bin(f + w/2).
#
# Each input: "input rate" and the samples as one line; each case after it:
# "case pass frequency width", then the response (before the cut to 16 bits)
# as one line of numbers.
import numpy as np

def bin_of(f, n, rate):
    return int(min(max(np.trunc((n - 1) * f / rate), 0), n - 1))

def response(x, rate, pas, f, w):
    n = len(x)
    X = np.fft.rfft(x)
    keep = np.zeros(len(X), dtype=bool)
    if pas == 0:
        keep[:bin_of(f, n, rate)] = True
    elif pas == 1:
        keep[max(bin_of(f, n, rate), 1):n // 2 + 1] = True
    else:
        keep[bin_of(f - w / 2, n, rate):bin_of(f + w / 2, n, rate)] = True
    return np.fft.irfft(np.where(keep, X, 0), n)

rng = np.random.default_rng(186)

def trace(n, rate, baseline, slow, fast):
    t = np.arange(n) / rate
    x = baseline + slow * np.sin(2 * np.pi * 5 * t + 0.3) + fast * np.sin(2 * np.pi * 120 * t)
    return np.clip(np.round(x + 200 * rng.standard_normal(n)), -32768, 32767)

inputs = [
    # a trace at -60 mV (-12000 counts) with a 5 Hz and a 120 Hz component, even and odd lengths
    (trace(1000, 1000.0, -12000, 3000, 1500), [(0, 20, 0), (1, 50, 0), (2, 120, 40)]),
    (trace(999, 1000.0, -12000, 3000, 1500), [(0, 20, 0), (1, 50, 0), (2, 120, 40)]),
    # a high baseline with a slow sine: within the range, and past its end (held at 32767)
    (trace(800, 1000.0, 20000, 5000, 0), [(0, 20, 0)]),
    (trace(800, 1000.0, 30000, 5000, 0), [(0, 20, 0)]),
]
for x, cases in inputs:
    print("input 1000")
    print(" ".join("%d" % v for v in x))
    for pas, f, w in cases:
        print("case %d %g %g" % (pas, f, w))
        print(" ".join("%.10g" % v for v in response(x, 1000.0, pas, f, w)))

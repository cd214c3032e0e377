# Reference magnitude spectra: reads little-endian int16 traces (one per file
# named on the command line) and prints, per file, one line of the N/2 values
# 2|X[j]| (bin 0 times sqrt 2) of the Hann-windowed first N samples, N the
# largest power of two not above the sample count.
import sys
import numpy as np

for path in sys.argv[1:]:
    x = np.fromfile(path, dtype="<i2").astype(np.float64)
    n = 1 << (len(x).bit_length() - 1)
    m = np.arange(n)
    w = 0.5 * (1.0 - np.cos(2.0 * np.pi * m / n))
    s = 2.0 * np.abs(np.fft.rfft(x[:n] * w))[: n // 2]
    s[0] *= np.sqrt(2.0)
    print(" ".join(repr(float(v)) for v in s))

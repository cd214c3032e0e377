#!/usr/bin/python3
# Makes histogram_reference.txt: two small planes and their bin counts by
# numpy.histogram, the reference of the histogram plot's binning. Run once; the
# test reads the text, so the build needs no numpy.
#   plane NAME COUNT v0 v1 ...
#   counts NAME BINS LOW HIGH c0 c1 ...
import numpy as np

rng = np.random.default_rng(7)
out = ["# numpy %s, numpy.histogram(plane, bins, range=(low, high))" % np.__version__]

# A 16-bit plane of 24 x 24 pixels, partly beyond the binned range 0 ... 100. numpy
# closes its last bin on the right, the plot does not: no pixel holds exactly 100.
u16 = rng.integers(0, 120, size=(24, 24)).astype(np.uint16)
u16[u16 == 100] = 101
# A float plane of 20 x 20 pixels around 0 ... 1, binned in 32 bins of 1/32.
f32 = rng.uniform(-0.1, 1.1, size=(20, 20)).astype(np.float32)

for name, plane, bins, low, high in (("u16", u16, 100, 0.0, 100.0), ("f32", f32, 32, 0.0, 1.0)):
    flat = plane.ravel()
    out.append("plane %s %d %s" % (name, flat.size, " ".join(repr(float(v)) for v in flat)))
    counts, _ = np.histogram(flat.astype(np.float64), bins=bins, range=(low, high))
    out.append("counts %s %d %r %r %s" % (name, bins, low, high, " ".join(str(int(c)) for c in counts)))

with open(__file__.replace(".py", ".txt"), "w") as f:
    f.write("\n".join(out) + "\n")

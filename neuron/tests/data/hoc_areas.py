# Loads a HOC file, or an SWC file through NEURON's own Import3d, and prints
# one line per section: its kind (the name without its index: soma, dend,
# apic, axon), its number of 3-D points, its length and its membrane area
# (the sum of its segments' areas), the lines sorted.
import sys

from neuron import h

path = sys.argv[1]
if path.lower().endswith(".swc"):
    h.load_file("stdlib.hoc")
    h.load_file("import3d.hoc")
    reader = h.Import3d_SWC_read()
    reader.input(path)
    h.Import3d_GUI(reader, 0).instantiate(None)
else:
    h.load_file(path)
lines = []
for s in h.allsec():
    kind = s.name().split("[")[0]
    lines.append("%s %d %.3f %.3f" % (kind, s.n3d(), s.L, sum(seg.area() for seg in s)))
print("\n".join(sorted(lines)))

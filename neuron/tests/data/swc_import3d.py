# Loads an SWC file into NEURON through a cell template whose init reads it
# with Import3d (argument 1 the template file, 2 the SWC file) and prints the
# cell's section count and total length.
import sys

from neuron import h

h.load_file("stdlib.hoc")
h.load_file("import3d.hoc")
h.load_file(sys.argv[1])
cell = h.Biophys1(sys.argv[2])
sections = list(cell.all)
print("sections", len(sections))
print("length %.3f" % sum(s.L for s in sections))

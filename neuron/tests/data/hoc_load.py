# Loads a HOC file into NEURON and prints its section count, the total
# length of the sections whose names start with the dendrite name, and
# the number of sections in each section list the file made.
import sys

from neuron import h

h.load_file(sys.argv[1])
dend = sys.argv[2]
sections = list(h.allsec())
total = sum(s.L for s in sections if s.name().startswith(dend))
print("sections", len(sections))
print("length %.4f" % total)
for name in sys.argv[3:]:
    lists = getattr(h, name)
    try:
        count = sum(len(list(lists[i])) for i in range(100))
    except (IndexError, TypeError):
        count = len(list(lists))
    print(name, count)

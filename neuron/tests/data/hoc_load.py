# Loads a HOC file into NEURON and prints its section count, the names of
# its sections in NEURON's order, the total length of the sections whose
# names start with one of the comma-separated prefixes given, and the number
# of sections in each section list the file made.
import sys

from neuron import h

h.load_file(sys.argv[1])
prefixes = tuple(sys.argv[2].split(","))
sections = list(h.allsec())
total = sum(s.L for s in sections if s.name().startswith(prefixes))
print("sections", len(sections))
print("names", ",".join(s.name() for s in sections))
print("length %.4f" % total)
for name in sys.argv[3:]:
    lists = getattr(h, name)
    try:
        count = sum(len(list(lists[i])) for i in range(100))
    except (IndexError, TypeError):
        count = len(list(lists))
    print(name, count)

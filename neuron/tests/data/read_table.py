# Reads a result table of the tracing window with numpy: a header line of
# column names, then one row of numbers per line; fixed-width columns or, with
# "csv", comma-separated ones. Prints the column names, then the number of rows
# and columns of the numbers, then the first row.
import sys

import numpy

path, kind = sys.argv[1], sys.argv[2]
delimiter = "," if kind == "csv" else None
with open(path, encoding="ascii") as f:
    header = f.readline()
names = [n.strip() for n in (header.split(",") if delimiter else header.split())]
data = numpy.loadtxt(path, delimiter=delimiter, skiprows=1, ndmin=2)
print(" ".join(names))
print(data.shape[0], data.shape[1])
print(" ".join("%g" % v for v in data[0]))

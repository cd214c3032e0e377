# Reads a result table of the tracing window with numpy: a header line of
# column names, then one row per line; fixed-width columns or, with "csv",
# comma-separated ones ("tab": tab-separated, as the clipboard takes them);
# text columns (a spine's type, whether it was found automatically) are
# allowed. Prints the column names, then the number of rows and columns, then
# the first row's numbers.
import sys

import numpy

path, kind = sys.argv[1], sys.argv[2]
delimiter = {"csv": ",", "tab": "\t"}.get(kind)
data = numpy.genfromtxt(path, delimiter=delimiter, names=True, dtype=None, encoding="ascii")
data = numpy.atleast_1d(data)
names = data.dtype.names
print(" ".join(names))
print(len(data), len(names))
print(" ".join("%g" % data[0][n] for n in names if data.dtype[n].kind in "if"))

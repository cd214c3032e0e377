# Reads a samples table: a header and tab-separated lines of the id (width 6)
# and the width, x, y, z and length (width 10, 6 decimals). Prints each
# sample as "id radius x y z length", the radius half the width.
import sys

with open(sys.argv[1], encoding="ascii") as f:
    lines = f.read().split("\n")
header = lines[0].split("\t")
assert [h.strip() for h in header] == ["ID", "WIDTH", "X", "Y", "Z", "LENGTH"], header
assert [len(h) for h in header] == [6, 10, 10, 10, 10, 10], header
assert lines[-1] == ""
for line in lines[1:-1]:
    fields = line.split("\t")
    assert [len(x) for x in fields] == [6, 10, 10, 10, 10, 10], fields
    ident = int(fields[0])
    width, x, y, z, length = (float(v) for v in fields[1:])
    print("%d %g %g %g %g %g" % (ident, width / 2, x, y, z, length))

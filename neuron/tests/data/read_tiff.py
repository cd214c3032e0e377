# Reads a TIFF file with tifffile and prints its pages' shape and data type,
# then every value of the stack, one line.
import sys

import tifffile

with tifffile.TiffFile(sys.argv[1]) as tif:
    data = tif.asarray()
    page = tif.pages[0]
    print(len(tif.pages), page.shape[0], page.shape[1], page.bitspersample, data.dtype)
    print(" ".join(str(v) for v in data.reshape(-1)))

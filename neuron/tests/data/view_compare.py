# Compares a grab of a display view (PNG) with its reference picture, with a
# tolerance for where the two renderers may differ (scaling that samples the
# neighbouring voxel, antialiased edges, another font's glyphs):
#   view_compare.py GRAB REFERENCE [BASE BOX...]   BOX = x0,y0,x1,y1
# Both pictures are compared on the reference's size, as grey levels. Outside
# the boxes a pixel matches when a pixel of the other picture within one pixel
# differs by at most 40 levels, checked both ways; prints
# "mismatch <fraction>" and "mean <mean absolute difference>". Inside each box
# the overlay's ink is the difference from BASE (the reference without the
# overlay); prints "ink <box> <grab ink / reference ink> <centroid distance>".
import sys

import numpy as np
from PIL import Image


def grey(path, size=None):
    im = Image.open(path).convert("L")
    a = np.asarray(im, np.int32)
    if size is not None:
        a = a[: size[0], : size[1]]
    return a


def near_match(a, b, tol, keep):
    h, w = a.shape
    best = np.full(a.shape, 1 << 20, np.int32)
    pad = np.pad(b, 1, mode="edge")
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            shifted = pad[1 + dy : 1 + dy + h, 1 + dx : 1 + dx + w]
            best = np.minimum(best, np.abs(a - shifted))
    return (best > tol) & keep


ref = grey(sys.argv[2])
grab = grey(sys.argv[1], ref.shape)
if grab.shape != ref.shape:
    sys.exit("the grab is smaller than the reference: %s < %s" % (grab.shape, ref.shape))
keep = np.ones(ref.shape, bool)
boxes = []
base = None
if len(sys.argv) > 3:
    base = grey(sys.argv[3], ref.shape)
    for text in sys.argv[4:]:
        x0, y0, x1, y1 = (int(v) for v in text.split(","))
        boxes.append((text, x0, y0, x1, y1))
        keep[y0:y1, x0:x1] = False
bad = near_match(grab, ref, 40, keep) | near_match(ref, grab, 40, keep)
print("mismatch %.5f" % (bad.sum() / keep.sum()))
print("mean %.3f" % np.abs(grab - ref)[keep].mean())
for text, x0, y0, x1, y1 in boxes:
    ys, xs = np.mgrid[y0:y1, x0:x1]
    ink_g = np.abs(grab[y0:y1, x0:x1] - base[y0:y1, x0:x1]).astype(np.float64)
    ink_r = np.abs(ref[y0:y1, x0:x1] - base[y0:y1, x0:x1]).astype(np.float64)
    if ink_r.sum() == 0:
        print("ink %s %.3f %.3f" % (text, 0.0 if ink_g.sum() == 0 else 99.0, 0.0))
        continue
    if ink_g.sum() == 0:
        print("ink %s 0.000 99.000" % text)
        continue
    cg = ((xs * ink_g).sum() / ink_g.sum(), (ys * ink_g).sum() / ink_g.sum())
    cr = ((xs * ink_r).sum() / ink_r.sum(), (ys * ink_r).sum() / ink_r.sum())
    print("ink %s %.3f %.3f" % (text, ink_g.sum() / ink_r.sum(), np.hypot(cg[0] - cr[0], cg[1] - cr[1])))

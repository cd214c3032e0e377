#!/usr/bin/python3
"""Rectangle ROI means of a TIFF file, computed with numpy.

usage: roi_means.py FILE PLANES ROI...
PLANES is the output of `kdprobe --planes FILE`; each of its plane lines names
a frame, plane and channel and the digest of the plane's samples. Each page of
the file that tifffile reads is matched to those planes by the same digest, so
the means follow the program's own numbering of frames and channels. ROI is
X,Y,W,H in pixels. Prints, for each ROI, frame (z plane 0) and channel:
    roi <k> frame <f> channel <c> mean <value>
"""
import hashlib
import sys

import numpy as np
import tifffile


def main():
    path, planes_file, *rois = sys.argv[1:]
    with tifffile.TiffFile(path) as tif:
        pages = [p.asarray() for p in tif.pages]
    by_digest = {}
    for page in pages:
        little = page.astype(page.dtype.newbyteorder("<"), copy=False)
        by_digest.setdefault(hashlib.sha256(np.ascontiguousarray(little).tobytes()).hexdigest(), page)
    planes = {}
    for line in open(planes_file):
        w = line.split()
        if w and w[0] == "plane" and int(w[5]) == 0:
            planes[(int(w[3]), int(w[7]))] = by_digest[w[9]]
    frames = sorted({t for t, _ in planes})
    channels = sorted({c for _, c in planes})
    for k, roi in enumerate(rois):
        x, y, width, height = (int(v) for v in roi.split(","))
        for t in frames:
            for c in channels:
                region = planes[(t, c)][y:y + height, x:x + width].astype(np.float64)
                print("roi %d frame %d channel %d mean %.6g" % (k, t, c, region.mean()))


if __name__ == "__main__":
    main()

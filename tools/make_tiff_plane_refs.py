#!/usr/bin/python3
# Per-plane reference digests of TIFF files, in the convention kdprobe prints:
# one line per page and sample plane, the sha256 of the plane's samples, rows
# from the top, pixels from the left, each sample little-endian.
#
# Reference reader: tifffile 2023.2.3 (Debian package python3-tifffile), page
# by page; pages it cannot decode without the imagecodecs package (LZW,
# floating-point predictor) are first decompressed with libtiff's
# "tiffcp -c none" (libtiff-tools), as for the whole-array digests of the
# outside test files.
#
# Made with:
#   apt-get install python3-tifffile libtiff-tools
#   /usr/bin/python3 tools/make_tiff_plane_refs.py ../shared/testdata > tools/tests/data/tiff_planes.tsv
import hashlib, logging, os, signal, subprocess, sys, tempfile, warnings

import numpy as np
import tifffile

logging.disable(logging.WARNING)
warnings.simplefilter('ignore')

FOLDERS = ['tiff', 'tiff-vendor', 'imagej-tiff', 'ome-tiff']


def le(a):
    a = np.ascontiguousarray(a)
    if a.dtype.byteorder == '>' or (a.dtype.byteorder == '=' and sys.byteorder == 'big'):
        a = a.astype(a.dtype.newbyteorder('<'))
    return np.ascontiguousarray(a)


def pages(path):
    with tifffile.TiffFile(path) as t:
        out = []
        for p in t.pages:
            a = p.asarray()
            planar = p.planarconfig == 2 and p.samplesperpixel > 1
            out.append((a, planar, p.samplesperpixel))
        return out


def planes_of(path):
    try:
        return pages(path)
    except Exception as e:
        if 'imagecodecs' not in str(e) or 'JPEG' in str(e):
            raise
        fd, tmp = tempfile.mkstemp(suffix='.tif')
        os.close(fd)
        try:
            subprocess.run(['tiffcp', '-c', 'none', path, tmp], check=True, capture_output=True)
            return pages(tmp)
        finally:
            os.unlink(tmp)


def timeout(signum, frame):
    raise TimeoutError('no end of the directory chain')


signal.signal(signal.SIGALRM, timeout)
root = sys.argv[1]
print('# file\tpage\tsample\tsha256  (tifffile %s, page by page)' % tifffile.__version__)
for folder in FOLDERS:
    d = os.path.join(root, folder)
    for name in sorted(os.listdir(d)):
        if not name.lower().endswith(('.tif', '.tiff')):
            continue
        try:
            signal.alarm(20)  # a looping directory chain
            ps = planes_of(os.path.join(d, name))
            signal.alarm(0)
        except Exception as e:
            signal.alarm(0)
            print('%s/%s\tERROR\t%s' % (folder, name, type(e).__name__))
            continue
        for i, (a, planar, spp) in enumerate(ps):
            if a.dtype == bool:
                continue  # bilevel pages: the program does not read them
            if spp == 1:
                planes = [a]
            elif planar:
                planes = [a[k] for k in range(a.shape[0])]
            else:
                planes = [a[..., k] for k in range(a.shape[-1])]
            for k, pl in enumerate(planes):
                print('%s/%s\t%d\t%d\t%s' % (folder, name, i, k, hashlib.sha256(le(pl).tobytes()).hexdigest()))

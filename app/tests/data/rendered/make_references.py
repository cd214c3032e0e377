#!/usr/bin/python3
"""Makes the reference pictures of renderedFiles_test.cpp from the outside test data,
with other programs' readers: tifffile (files it cannot decode go through
`tiffcp -c none` first), Pillow, ffmpeg and numpy. Each picture is what the
program's image view should draw for the file when it opens:

- one panel per channel, stacked from the top, except three-channel images,
  which show as one RGB picture with each channel in its own colour;
- integer channels fitted to the minimum and maximum of the first frame (first
  time point, first z plane), single-page float TIFFs at their nominal range
  -10..10, RGB pictures of 8-bit samples as they are, palette pictures through
  their palette, pictures stored white-is-zero inverted;
- a value v in the range lo..hi becomes the level (v - lo) * 256 // (hi - lo + 1)
  for integers and trunc((v - lo) * 256 / (hi - lo)) for floats, clamped to 0..255,
  shown through a grey ramp (or the channel's red, green or blue ramp);
- movies show their first frame as ffmpeg decodes it.

Pictures larger than 160 pixels are stored as means of f x f blocks, f the
smallest whole factor that brings the longer side to 160 or less; the test
reduces what the view drew the same way. Run by hand when a case is added:

    app/tests/data/rendered/make_references.py ../shared/testdata app/tests/data/rendered
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile
from PIL import Image

LIMIT = 160


def levels_int(a, lo, hi):
    a = a.astype(np.int64)
    rng = int(hi - lo + 1)
    out = (a - int(lo)) * 256 // rng
    out = np.where(a <= int(lo), 0, out)
    out = np.where(a >= int(hi), 255, out)
    return np.clip(out, 0, 255).astype(np.uint8)


def levels_float(a, lo, hi):
    a = a.astype(np.float32)
    out = np.trunc((a - np.float32(lo)) * np.float32(256.0 / (hi - lo)))
    out = np.nan_to_num(out, nan=0.0)
    return np.clip(out, 0, 255).astype(np.uint8)


def fitted(a):
    if a.dtype.kind == 'f':
        lo, hi = float(a.min()), float(a.max())
        if lo == hi:
            hi = lo + 1
        return levels_float(a, lo, hi)
    lo, hi = int(a.min()), int(a.max())
    if lo == hi:
        hi = lo + 1
    return levels_int(a, lo, hi)


def grey(level):
    return np.stack([level] * 3, axis=-1)


def composite(levels):
    """Three channels as red, green and blue."""
    return np.stack(levels[:3], axis=-1)


def panels(levels):
    if len(levels) == 3:
        return composite(levels)
    return np.concatenate([grey(l) for l in levels], axis=0)


def readable(path, tmp):
    """A copy tifffile can decode: LZW and other codecs it lacks go through tiffcp."""
    try:
        with tifffile.TiffFile(path) as t:
            t.pages[0].asarray()
        return path
    except ValueError:
        out = os.path.join(tmp, os.path.basename(path))
        subprocess.run(['tiffcp', '-c', 'none', path, out], check=True, capture_output=True)
        return out


def plain_tiff(path, tmp):
    with tifffile.TiffFile(readable(path, tmp)) as t:
        page = t.pages[0]
        a = page.asarray()
        if a.dtype == bool:
            a = a.astype(np.uint8)
        if page.samplesperpixel == 3:
            if page.planarconfig == 2 or (a.ndim == 3 and a.shape[0] == 3):
                a = np.moveaxis(a, 0, -1)
            return a.astype(np.uint8)
        if page.photometric == tifffile.PHOTOMETRIC.PALETTE:
            lut = (page.colormap.T >> 8).astype(np.uint8)
            return lut[fitted(a)]
        if a.dtype.kind == 'f':
            return grey(levels_float(a, -10.0, 10.0))
        if page.photometric == tifffile.PHOTOMETRIC.MINISWHITE:
            return grey(255 - fitted(a))
        return grey(fitted(a))


def series_first_frame(path, tmp):
    """Channels of the first time point and z plane of a hyperstack or OME series."""
    with tifffile.TiffFile(readable(path, tmp)) as t:
        s = t.series[0]
        a = s.asarray()
        axes = s.axes
    for ax in 'TZ':
        if ax in axes:
            a = np.take(a, 0, axis=axes.index(ax))
            axes = axes.replace(ax, '')
    if 'C' not in axes:
        return [a]
    return [np.take(a, c, axis=axes.index('C')) for c in range(a.shape[axes.index('C')])]


def hyperstack(path, tmp):
    return panels([fitted(c) for c in series_first_frame(path, tmp)])


def pillow(path, tmp):
    return np.asarray(Image.open(path).convert('RGB'))


def metaimage(path, tmp):
    header = {}
    for line in open(path):
        if '=' in line:
            k, v = line.split('=', 1)
            header[k.strip()] = v.strip()
    dims = [int(x) for x in header['DimSize'].split()]
    types = {'MET_UCHAR': np.uint8, 'MET_CHAR': np.int8, 'MET_USHORT': np.uint16, 'MET_SHORT': np.int16,
             'MET_INT': np.int32, 'MET_FLOAT': np.float32}
    dtype = np.dtype(types[header['ElementType']])
    if header.get('BinaryDataByteOrderMSB', 'False') == 'True':
        dtype = dtype.newbyteorder('>')
    data = os.path.join(os.path.dirname(path), header['ElementDataFile'])
    n = int(header.get('ElementNumberOfChannels', '1'))
    a = np.fromfile(data, dtype=dtype, count=dims[0] * dims[1] * n).reshape(dims[1], dims[0], n)
    return panels([fitted(a[:, :, c]) for c in range(n)])


def movie(path, tmp):
    probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                            'stream=width,height', '-of', 'csv=p=0', path], check=True, capture_output=True,
                           text=True).stdout.split(',')
    w, h = int(probe[0]), int(probe[1])
    raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt',
                          'rgb24', '-'], check=True, capture_output=True).stdout
    return np.frombuffer(raw[:w * h * 3], dtype=np.uint8).reshape(h, w, 3)


CASES = {
    'tiff/minisblack-1c-8b.tiff': plain_tiff,
    'tiff/minisblack-1c-16b.tiff': plain_tiff,
    'tiff/g16_lzw_pred2_le.tif': plain_tiff,
    'tiff/g8_packbits_tiled16.tif': plain_tiff,
    'tiff/bigtiff_g8_deflate_strips.tif': plain_tiff,
    'tiff/video-001-gray-16bit.tiff': plain_tiff,
    'tiff/palette-1c-8b.tiff': plain_tiff,
    'tiff/hopper.tif': plain_tiff,
    'tiff/tiff_adobe_deflate.tif': plain_tiff,
    'tiff/tiff_tiled_planar_lzw.tiff': plain_tiff,
    'tiff/video-001-strip-64.tiff': plain_tiff,
    'tiff/quad-lzw-compat.tiff': plain_tiff,
    'tiff/10ct_32bit_128.tiff': plain_tiff,
    'tiff/f32_lzw_pred3.tif': plain_tiff,
    'tiff/bw-packbits.tiff': plain_tiff,
    'tiff/bw-deflate.tiff': plain_tiff,
    'tiff-vendor/optical_Zeiss_AxioVision_BW.tif': plain_tiff,
    'imagej-tiff/imagej_hyperstack_c3z2t5_8bit_composite.tif': hyperstack,
    'imagej-tiff/bigtiff_24p_g16_lzw_pred2_tiled16.tif': hyperstack,
    'imagej-tiff/imagej_zstack4_float32.tif': hyperstack,
    'imagej-tiff/_blobs_3d_fiji_skeleton.tif': hyperstack,
    'imagej-tiff/test_loading_image_saved_with_imageJ_stack.tif': hyperstack,
    'ome-tiff/ome_tczyx_3x2x4_u16.ome.tif': hyperstack,
    'ome-tiff/multifile_set_part1.ome.tif': hyperstack,
    'pcx/horse.pcx': pillow,
    'metaimage/BayesianClassifierInitializerMemberships.mhd': metaimage,
    'movies/anim-1.mov': movie,
    'movies/realshort.mp4': movie,
}


def reduced(rgb):
    h, w = rgb.shape[:2]
    f = max(1, math.ceil(max(w, h) / LIMIT))
    if f == 1:
        return rgb
    h2, w2 = h // f, w // f
    blocks = rgb[:h2 * f, :w2 * f].reshape(h2, f, w2, f, 3).astype(np.float64)
    return np.round(blocks.mean(axis=(1, 3))).astype(np.uint8)


def main():
    data, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, make in CASES.items():
            rgb = make(os.path.join(data, name), tmp)
            Image.fromarray(reduced(np.ascontiguousarray(rgb))).save(
                os.path.join(out, name.replace('/', '_') + '.png'), optimize=True)
            print(name, rgb.shape)


if __name__ == '__main__':
    main()

#!/usr/bin/python3
"""Makes the reference pictures of the display's views, once, from the stack of
view_stack.py, with numpy and Pillow: a 200 x 200 black client area on which a
view shows its projection at a zoom from a corner (client pixel c shows image
pixel corner + floor(c / zoom)); with the projection axes, the arrows from
(16, 14) and the two axis letters at (51, 14) and (24, 41) in DejaVu Sans of
12 pixels, all in white composited by exclusion (the pixel is inverted by the
drawing's coverage); those cases also keep the picture without the overlay
("_base"). Run by hand when a case is added:

    neuron/tests/data/view_references.py neuron/tests/data/views
"""
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import view_stack  # noqa: E402

SIZE = 200
# name, view, zoom, corner x, corner y, axes
CASES = [
    ("xy_zoom1", "xy", 1.0, 0, 0, False),
    ("xy_zoom2", "xy", 2.0, 0, 0, False),
    ("xy_zoom_half", "xy", 0.5, 0, 0, False),
    ("xy_zoom3_corner", "xy", 3.0, 20, 10, False),
    ("zy_zoom4_axes", "zy", 4.0, 0, 0, True),
    ("xz_zoom4_axes", "xz", 4.0, 0, 0, True),
]
LETTERS = {"xy": ("x", "y"), "zy": ("z", "y"), "xz": ("x", "z")}
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def view_picture(proj, zoom, cx, cy):
    out = np.zeros((SIZE, SIZE), np.uint8)
    h, w = proj.shape
    for py in range(SIZE):
        iy = cy + math.floor(py / zoom)
        if not 0 <= iy < h:
            continue
        for px in range(SIZE):
            ix = cx + math.floor(px / zoom)
            if 0 <= ix < w:
                out[py, px] = proj[iy, ix]
    return out


def axes_coverage(view):
    mask = Image.new("L", (SIZE, SIZE), 0)
    d = ImageDraw.Draw(mask)
    d.line([(16, 14), (46, 14)], fill=255)
    d.line([(16, 14), (16, 38)], fill=255)
    d.polygon([(50, 14), (44, 11), (44, 17)], fill=255)
    d.polygon([(16, 42), (13, 36), (19, 36)], fill=255)
    font = ImageFont.truetype(FONT, 12)
    h, v = LETTERS[view]
    d.text((51, 14), h, font=font, fill=255, anchor="la")
    d.text((24, 41), v, font=font, fill=255, anchor="la")
    return np.asarray(mask, np.float64) / 255.0


def main():
    folder = sys.argv[1]
    vol = view_stack.stack()
    for name, view, zoom, cx, cy, axes in CASES:
        pic = view_picture(view_stack.projection(vol, view), zoom, cx, cy).astype(np.float64)
        if axes:
            # The picture under the overlay, which the comparison measures the overlay's ink against.
            save(pic, os.path.join(folder, name + "_base.png"))
            a = axes_coverage(view)
            pic = pic * (1 - a) + (255 - pic) * a
        save(pic, os.path.join(folder, name + ".png"))


def save(pic, path):
    Image.fromarray(np.clip(np.rint(pic), 0, 255).astype(np.uint8), "L").save(path)


if __name__ == "__main__":
    main()

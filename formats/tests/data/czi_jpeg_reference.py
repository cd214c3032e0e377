#!/usr/bin/python3
"""Makes the JPEG planes of the CZI JPEG test and Pillow's decode of them.

czi_jpeg_gray.jpg: 37 x 19 grey, czi_jpeg_bgr.jpg: 37 x 19 colour with 4:2:0
chroma; each .raw beside it is Pillow's decode of those very bytes (colour as
blue, green, red), the pixels the CZI reader must give.
"""
import io
import numpy as np
from PIL import Image

w, h = 37, 19
y, x = np.mgrid[0:h, 0:w]
gray = ((x * 7 + y * 11) % 256).astype(np.uint8)
gray[5:12, 10:25] = 240
rgb = np.stack([(x * 6) % 256, (y * 13) % 256, ((x + y) * 5) % 256], axis=-1).astype(np.uint8)
for name, pixels, mode in (("gray", gray, "L"), ("bgr", rgb, "RGB")):
    out = io.BytesIO()
    Image.fromarray(pixels, mode).save(out, "JPEG", quality=80)
    data = out.getvalue()
    open(f"czi_jpeg_{name}.jpg", "wb").write(data)
    decoded = np.asarray(Image.open(io.BytesIO(data)))
    if mode == "RGB":
        decoded = decoded[:, :, ::-1]
    open(f"czi_jpeg_{name}.raw", "wb").write(np.ascontiguousarray(decoded).tobytes())

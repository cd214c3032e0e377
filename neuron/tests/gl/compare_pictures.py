#!/usr/bin/python3
"""Compares a picture with its reference within a tolerance.

Usage: compare_pictures.py REFERENCE ACTUAL

Software OpenGL may round a few edge pixels differently from one build to the
next, so the pictures need not be equal: they match when they have the same
size, at most 1 % of the pixels differ by more than 48 in some channel, and
the mean difference over all channels stays below 2.  Exits 0 when they match,
1 with the figures when they do not, 2 when a picture cannot be read.
"""
import sys

import numpy as np
from PIL import Image


def load(path):
    try:
        return np.asarray(Image.open(path).convert("RGB"), dtype=np.int16)
    except OSError as e:
        print(f"cannot read {path}: {e}")
        sys.exit(2)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    reference, actual = load(sys.argv[1]), load(sys.argv[2])
    if reference.shape != actual.shape:
        print(f"sizes differ: {reference.shape} against {actual.shape}")
        return 1
    diff = np.abs(reference - actual)
    changed = float(np.mean(diff.max(axis=2) > 48))
    mean = float(diff.mean())
    if changed > 0.01 or mean >= 2.0:
        print(f"pictures differ: {changed * 100:.2f} % of the pixels, mean difference {mean:.3f}")
        return 1
    print(f"match: {changed * 100:.2f} % of the pixels differ, mean difference {mean:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

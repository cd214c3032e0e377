#!/usr/bin/python3
# Writes contour_reference.txt: a small mask of shapes (a filled block, a ring
# with an island inside, a single pixel, blobs meeting at a corner, a blob on
# the edge) and OpenCV's findContours of it (RETR_TREE, CHAIN_APPROX_NONE):
# the same border following, so the same contours, point by point, and the
# same nesting. Run once with Debian's python3-opencv; the border-following
# test reads the output.
import cv2
import numpy as np

rows = [
    "........................",
    ".###.......#########....",
    ".###.......#.......#....",
    ".###.......#..###..#....",
    "...........#..#.#..#....",
    "......#....#..###..#....",
    "...........#.......#....",
    "..##.......#########....",
    "..##....................",
    "....##..............####",
    "....##..............####",
    "....................####",
    "........#####...........",
    "........#...#...........",
    "........#####.......#...",
    "....................##..",
    "#...................#...",
    "##......................",
    "###.....................",
    "####....................",
]
mask = np.array([[1 if c == "#" else 0 for c in r] for r in rows], dtype=np.uint8)
found = cv2.findContours(mask.copy(), cv2.RETR_TREE, cv2.CHAIN_APPROX_NONE)
contours, hierarchy = found[-2], found[-1]
h, w = mask.shape

def depth(k):
    d = 0
    while hierarchy[0][k][3] >= 0:
        k = hierarchy[0][k][3]
        d += 1
    return d

with open("contour_reference.txt", "w") as f:
    f.write(f"{w} {h}\n")
    for r in rows:
        f.write(r + "\n")
    f.write(f"{len(contours)}\n")
    for k, c in enumerate(contours):
        pts = c.reshape(-1, 2)
        f.write(f"{int(hierarchy[0][k][3])} {depth(k) % 2} {len(pts)}")
        for x, y in pts:
            f.write(f" {x} {y}")
        f.write("\n")

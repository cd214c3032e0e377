#!/usr/bin/python3
# Writes ellipse_reference.txt: arc lengths of ellipses between polar angles,
# from scipy.special.ellipeinc (the incomplete elliptic integral of the second
# kind) on the parametric form x = a cos t, y = b sin t, as lines
# "a b theta1 theta2 length". Run once with Debian's python3-scipy; the arc
# length test reads the output.
import math
from scipy.special import ellipeinc

def arc(a, b, t1, t2):
    # eccentric angle of a polar angle, continuous over any span
    def ecc(th):
        return math.atan2(a * math.sin(th), b * math.cos(th)) + 2 * math.pi * math.floor((th + math.pi) / (2 * math.pi))
    u1, u2 = sorted((ecc(t1), ecc(t2)))
    # arc length of x = a cos u, y = b sin u from u1 to u2: with the major
    # semi-axis A along y, A E(u | m); along x, shift by pi/2
    if b >= a:
        A, m, shift = b, 1 - (a / b) ** 2, 0.0
    else:
        A, m, shift = a, 1 - (b / a) ** 2, math.pi / 2
    return A * (ellipeinc(u2 + shift, m) - ellipeinc(u1 + shift, m))

cases = [(2, 1, -0.3, 0.9), (2, 1, -math.pi / 2, 3 * math.pi / 2), (1, 3, 0.2, 2.5), (5, 2, 1.0, 4.0),
         (3, 3, 0.0, 1.0), (2, 1, -1.2, 6.0), (1.5, 4, -0.7, 0.1), (4, 1, 2.0, 8.5)]
with open("ellipse_reference.txt", "w") as f:
    for a, b, t1, t2 in cases:
        f.write(f"{a!r} {b!r} {t1!r} {t2!r} {arc(a, b, t1, t2)!r}\n")

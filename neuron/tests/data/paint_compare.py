# Compares a painted view (PNG) with the picture PIL draws from the shapes on
# the command line, in order:
#   ellipse X0 Y0 X1 Y1 R G B OR OG OB    filled ellipse with an outline colour
#   rect X Y W H R G B                     filled rectangle
#   polygon R G B X1 Y1 X2 Y2 ...          filled polygon
# For every colour drawn, prints the overlap (intersection over union) of the
# pixels nearest to that colour in the two pictures and how far the centre of
# those pixels in the painted picture lies from the drawn one, one line
# "R,G,B IOU DX DY".
import sys

from PIL import Image, ImageDraw

painted = Image.open(sys.argv[1]).convert("RGB")
expected = Image.new("RGB", painted.size, (0, 0, 0))
draw = ImageDraw.Draw(expected)
args = sys.argv[2:]
colours = []
i = 0
while i < len(args):
    kind = args[i]
    if kind == "ellipse":
        x0, y0, x1, y1, r, g, b, orr, og, ob = (int(v) for v in args[i + 1:i + 11])
        # The painter's coordinates are pixel edges, PIL's pixel centres.
        draw.ellipse([x0 - 0.5, y0 - 0.5, x1 - 0.5, y1 - 0.5], fill=(r, g, b), outline=(orr, og, ob))
        colours += [(r, g, b)]
        i += 11
    elif kind == "rect":
        x, y, w, h, r, g, b = (int(v) for v in args[i + 1:i + 8])
        draw.rectangle([x, y, x + w - 1, y + h - 1], fill=(r, g, b))
        colours += [(r, g, b)]
        i += 8
    elif kind == "polygon":
        r, g, b = (int(v) for v in args[i + 1:i + 4])
        j = i + 4
        points = []
        while j + 1 < len(args) and args[j] not in ("ellipse", "rect", "polygon"):
            points.append((int(args[j]) - 0.5, int(args[j + 1]) - 0.5))
            j += 2
        draw.polygon(points, fill=(r, g, b))
        colours += [(r, g, b)]
        i = j
    else:
        sys.exit("unknown shape " + kind)


def mask(image, colour):
    # Pixels whose nearest colour among black and the drawn ones is this one.
    palette = [(0, 0, 0)] + sorted(set(colours))
    out = set()
    for y in range(image.size[1]):
        for x in range(image.size[0]):
            p = image.getpixel((x, y))
            best = min(palette, key=lambda c: sum((a - b) ** 2 for a, b in zip(p, c)))
            if best == colour:
                out.add((x, y))
    return out


def centre(pixels):
    if not pixels:
        return (0.0, 0.0)
    return (sum(p[0] for p in pixels) / len(pixels), sum(p[1] for p in pixels) / len(pixels))


for colour in sorted(set(colours)):
    a, b = mask(painted, colour), mask(expected, colour)
    union = len(a | b)
    (ax, ay), (bx, by) = centre(a), centre(b)
    print("%d,%d,%d %.3f %.3f %.3f" % (colour + ((len(a & b) / union) if union else 1.0, ax - bx, ay - by)))

#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files.

    make_icons.py OUT_DIR

app.ico (group 17): a rolled sheet of paper with a green and a red curved
arrow that together form a circle at its lower right, 16, 24, 32, 48 and
256 pixels square, each at 4-bit, 8-bit and 32-bit colour. The toolbar and
job-state icons (groups 19 to 35): one 16 by 16 image at 32-bit colour each.
Shapes are drawn in a unit square and sampled several times per pixel.
"""
import math
import os
import struct
import sys

# Shapes: each is a test (x, y) -> bool in the unit square (y down) and a
# colour (r, g, b, a); later shapes paint over earlier ones.


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def frame(x0, y0, x1, y1, w):
    inner = rect(x0 + w, y0 + w, x1 - w, y1 - w)
    outer = rect(x0, y0, x1, y1)
    return lambda x, y: outer(x, y) and not inner(x, y)


def dashed_frame(x0, y0, x1, y1, w, dash):
    f = frame(x0, y0, x1, y1, w)
    return lambda x, y: f(x, y) and int((x + y) / dash) % 2 == 0


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring_arc(cx, cy, r, w, a0, a1):
    """A ring between angles a0 and a1 (degrees, clockwise from east)."""
    def test(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > w / 2:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return (a - a0) % 360 <= (a1 - a0) % 360
    return test


def triangle(p0, p1, p2):
    def side(a, b, x, y):
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])

    def test(x, y):
        s0, s1, s2 = side(p0, p1, x, y), side(p1, p2, x, y), side(p2, p0, x, y)
        return (s0 >= 0 and s1 >= 0 and s2 >= 0) or (s0 <= 0 and s1 <= 0 and s2 <= 0)
    return test


def polygon(points):
    def test(x, y):
        inside = False
        n = len(points)
        for i in range(n):
            (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
            if (y0 > y) != (y1 > y) and x < (x1 - x0) * (y - y0) / (y1 - y0) + x0:
                inside = not inside
        return inside
    return test


def thick_line(p0, p1, w):
    (x0, y0), (x1, y1) = p0, p1
    length = math.hypot(x1 - x0, y1 - y0)

    def test(x, y):
        t = ((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / (length * length)
        if t < 0 or t > 1:
            return False
        px, py = x0 + t * (x1 - x0), y0 + t * (y1 - y0)
        return math.hypot(x - px, y - py) <= w / 2
    return test


def arrow_head(cx, cy, r, angle, size, clockwise=True):
    """A triangle at the end of an arc, pointing along the circle."""
    a = math.radians(angle)
    px, py = cx + r * math.cos(a), cy + r * math.sin(a)
    # Tangent in the drawing direction.
    tx, ty = (-math.sin(a), math.cos(a)) if clockwise else (math.sin(a), -math.cos(a))
    nx, ny = math.cos(a), math.sin(a)
    tip = (px + tx * size, py + ty * size)
    return triangle(tip, (px + nx * size * 0.9, py + ny * size * 0.9), (px - nx * size * 0.9, py - ny * size * 0.9))


BLUE = (40, 100, 200, 255)
BLUE_DARK = (20, 60, 140, 255)
BLUE_LIGHT = (110, 170, 240, 255)
WHITE = (255, 255, 255, 255)
GREEN = (40, 160, 60, 255)
GREEN_DARK = (20, 100, 35, 255)
RED = (210, 40, 40, 255)
RED_DARK = (140, 20, 20, 255)
GREY = (120, 120, 120, 255)
GREY_LIGHT = (190, 190, 190, 255)
PAPER = (250, 246, 228, 255)
PAPER_EDGE = (170, 150, 100, 255)
PAPER_ROLL = (225, 210, 170, 255)
YELLOW = (240, 200, 40, 255)
DARK = (50, 50, 50, 255)


def page():
    return [(rect(0.19, 0.06, 0.81, 0.94), WHITE), (dashed_frame(0.19, 0.06, 0.81, 0.94, 0.07, 0.16), GREY)]


def round_button(symbol):
    return [(disc(0.5, 0.5, 0.47), BLUE_DARK), (disc(0.5, 0.5, 0.41), BLUE),
            (disc(0.42, 0.38, 0.2), BLUE_LIGHT), (disc(0.5, 0.5, 0.36), BLUE)] + symbol


def window(badge):
    return [(rect(0.03, 0.1, 0.85, 0.8), WHITE), (frame(0.03, 0.1, 0.85, 0.8, 0.07), BLUE_DARK),
            (rect(0.03, 0.1, 0.85, 0.28), BLUE)] + badge


def plus(color, edge):
    return [(disc(0.72, 0.72, 0.27), edge), (disc(0.72, 0.72, 0.21), color),
            (rect(0.6, 0.68, 0.84, 0.76), WHITE), (rect(0.68, 0.6, 0.76, 0.84), WHITE)]


def minus(color, edge):
    return [(disc(0.72, 0.72, 0.27), edge), (disc(0.72, 0.72, 0.21), color), (rect(0.59, 0.67, 0.85, 0.77), WHITE)]


def pencil():
    return [(thick_line((0.45, 0.95), (0.95, 0.45), 0.2), DARK), (thick_line((0.5, 0.9), (0.92, 0.48), 0.12), YELLOW),
            (triangle((0.36, 0.99), (0.42, 0.8), (0.55, 0.93)), DARK)]


def arrow(down):
    pts = [(0.36, 0.06), (0.64, 0.06), (0.64, 0.5), (0.9, 0.5), (0.5, 0.94), (0.1, 0.5), (0.36, 0.5)]
    if not down:
        pts = [(x, 1 - y) for x, y in pts]
    inner = [(0.5 + (x - 0.5) * 0.78, 0.5 + (y - 0.5) * 0.84) for x, y in pts]
    return [(polygon(pts), GREEN_DARK), (polygon(inner), GREEN)]


def scroll(x0, y0, x1, y1, lines=True):
    """A sheet of paper rolled at its top and bottom."""
    h = (y1 - y0) * 0.1
    shapes = [(rect(x0, y0 + h / 2, x1, y1 - h / 2), PAPER_EDGE),
              (rect(x0 + 0.03 * (x1 - x0) + 0.01, y0 + h / 2, x1 - 0.03 * (x1 - x0) - 0.01, y1 - h / 2), PAPER)]
    for cy in (y0 + h / 2, y1 - h / 2):
        shapes.append((rect(x0 - 0.02, cy - h / 2, x1 + 0.02, cy + h / 2), PAPER_EDGE))
        shapes.append((rect(x0 - 0.01, cy - h / 2 + 0.015, x1 + 0.01, cy + h / 2 - 0.015), PAPER_ROLL))
    if lines:
        n = 5
        for i in range(n):
            ly = y0 + h * 1.6 + i * (y1 - y0 - h * 3.2) / n
            shapes.append((rect(x0 + 0.1 * (x1 - x0), ly, x1 - 0.15 * (x1 - x0), ly + (y1 - y0) * 0.035), GREY_LIGHT))
    return shapes


def app_icon():
    cx, cy, r, w = 0.68, 0.68, 0.2, 0.08
    shapes = scroll(0.1, 0.04, 0.72, 0.9)
    shapes += [(disc(cx, cy, r + w), (255, 255, 255, 230))]
    # Two halves of one circle, each ending in a head that points into the
    # start of the other.
    shapes += [(ring_arc(cx, cy, r, w, 190, 330), GREEN), (arrow_head(cx, cy, r, 330, 0.1), GREEN),
               (ring_arc(cx, cy, r, w, 10, 150), RED), (arrow_head(cx, cy, r, 150, 0.1), RED)]
    return shapes


ICONS = {
    19: page(),
    21: round_button([(triangle((0.38, 0.28), (0.38, 0.72), (0.74, 0.5)), WHITE)]),
    23: round_button([(rect(0.32, 0.32, 0.68, 0.68), WHITE)]),
    25: window(plus(GREEN, GREEN_DARK)),
    27: window(pencil()),
    29: window(minus(RED, RED_DARK)),
    31: arrow(True),
    33: arrow(False),
    35: scroll(0.08, 0.04, 0.7, 0.9) + minus(RED, RED_DARK),
}


def render(shapes, size, samples):
    """RGBA rows, top row first."""
    pixels = []
    step = 1.0 / (size * samples)
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px * samples + sx + 0.5) * step
                    y = (py * samples + sy + 0.5) * step
                    color = None
                    for test, c in reversed(shapes):
                        if test(x, y):
                            color = c
                            break
                    if color is not None:
                        a = color[3] / 255.0
                        acc[0] += color[0] * a
                        acc[1] += color[1] * a
                        acc[2] += color[2] * a
                        acc[3] += a
            n = samples * samples
            a = acc[3] / n
            if a > 0:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
       (0, 255, 255), (255, 255, 255)]
CUBE = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)] + [(0, 0, 0)] * 40


def nearest_vga(c):
    return min(range(16), key=lambda i: sum((c[k] - VGA[i][k]) ** 2 for k in range(3)))


def nearest_cube(c):
    r, g, b = (min(5, round(v / 51)) for v in c[:3])
    return r * 36 + g * 6 + b


def dib(pixels, bpp):
    """The image of one icon entry: header, palette, colour rows, mask rows."""
    size = len(pixels)
    head = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    rows = []
    for row in reversed(pixels):  # bottom-up
        if bpp == 32:
            data = b"".join(struct.pack("BBBB", b, g, r, a) for r, g, b, a in row)
        elif bpp == 8:
            data = bytes(nearest_cube(p) if p[3] >= 128 else 0 for p in row)
        else:
            idx = [nearest_vga(p) if p[3] >= 128 else 0 for p in row]
            idx += [0] * (len(idx) % 2)
            data = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, len(idx), 2))
        rows.append(data + b"\0" * (-len(data) % 4))
    mask = []
    for row in reversed(pixels):
        bits = bytearray((size + 7) // 8)
        for x, p in enumerate(row):
            if p[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask.append(bytes(bits) + b"\0" * (-len(bits) % 4))
    palette = b""
    if bpp == 4:
        palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in VGA)
    elif bpp == 8:
        palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in CUBE)
    return head + palette + b"".join(rows) + b"".join(mask)


def write_ico(path, images):
    """images: list of (pixels, bpp)."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for pixels, bpp in images:
        blob = dib(pixels, bpp)
        size = len(pixels)
        colors = 16 if bpp == 4 else 0
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, colors, 0, 1, bpp, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    with open(path + ".tmp", "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        f.write(b"".join(entries))
        f.write(b"".join(blobs))
    os.replace(path + ".tmp", path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for ident, shapes in ICONS.items():
        write_ico(os.path.join(out, "icon%d.ico" % ident), [(render(shapes, 16, 4), 32)])
    images = []
    for size in (16, 24, 32, 48, 256):
        pixels = render(app_icon(), size, 4 if size <= 48 else 2)
        images += [(pixels, 4), (pixels, 8), (pixels, 32)]
    write_ico(os.path.join(out, "app.ico"), images)


if __name__ == "__main__":
    main()

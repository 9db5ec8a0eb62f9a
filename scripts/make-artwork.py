#!/usr/bin/env python3
"""Draws the shell's artwork from its vector shapes and writes every image file that uses it.

    scripts/make-artwork.py            # rewrites assets/, icons/ in the source tree
    scripts/make-artwork.py --out DIR  # writes DIR/assets/..., DIR/icons/... instead

Writes
  assets/icon.png, assets/icon-error.png   512 px tray images (green / red tick)
  icons/icon.png                           512 px bundle icon (normal state)
  icons/hicolor/<N>x<N>/apps/dev.malvek.desktop.png   sizes 16 ... 512 for the Linux icon theme
  icons/icon.ico                           16, 24, 32, 48, 64, 128, 256 px, 32-bpp bitmaps (icotool -c)
  icons/window-icon.rgba                   the ICO's 16 px image as raw RGBA, read back from the ICO

Only the standard library and icotool (icoutils) are needed. Shapes are rasterised through their
signed distance: a pixel's coverage is how far its centre lies inside the edge, in pixels, which
gives an even anti-aliased edge at every size. Small sizes use a simplified drawing (bigger shield,
thicker strokes, straight line instead of the waveform) so that the icon stays legible in a tray.
"""
import math
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent

WHITE = (255, 255, 255)
BORDER = (0xE5, 0xE7, 0xEB)
NAVY = (0x11, 0x26, 0x39)
GREEN = (0x16, 0xA3, 0x4A)
RED = (0xDC, 0x26, 0x26)

ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]
THEME_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
DESIGN = 512.0  # all coordinates below are in units of a 512 px canvas


# ---------------------------------------------------------------- shapes (signed distance, units)

class RoundedRect:
    def __init__(self, x0, y0, x1, y1, r):
        self.cx, self.cy = (x0 + x1) / 2, (y0 + y1) / 2
        self.hx, self.hy = (x1 - x0) / 2, (y1 - y0) / 2
        self.r = r
        self.bbox = (x0, y0, x1, y1)

    def distance(self, x, y):
        qx = abs(x - self.cx) - self.hx + self.r
        qy = abs(y - self.cy) - self.hy + self.r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - self.r


class Polygon:
    def __init__(self, points):
        self.points = points
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.bbox = (min(xs), min(ys), max(xs), max(ys))
        self.edges = [(points[i], points[(i + 1) % len(points)]) for i in range(len(points))]

    def distance(self, x, y):
        best = float("inf")
        inside = False
        for (ax, ay), (bx, by) in self.edges:
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = (wx * ex + wy * ey) / (ex * ex + ey * ey)
            t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
            dx, dy = wx - ex * t, wy - ey * t
            d = dx * dx + dy * dy
            if d < best:
                best = d
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        d = math.sqrt(best)
        return -d if inside else d


class Stroke:
    """A polyline of the given width with round joins and caps."""

    def __init__(self, points, width):
        self.points = points
        self.half = width / 2
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.bbox = (min(xs) - self.half, min(ys) - self.half, max(xs) + self.half, max(ys) + self.half)
        self.segments = list(zip(points, points[1:]))

    def distance(self, x, y):
        best = float("inf")
        for (ax, ay), (bx, by) in self.segments:
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = (wx * ex + wy * ey) / (ex * ex + ey * ey)
            t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
            dx, dy = wx - ex * t, wy - ey * t
            d = dx * dx + dy * dy
            if d < best:
                best = d
        return math.sqrt(best) - self.half


class Inset:
    """A shape grown (negative) or shrunk (positive) by a fixed amount."""

    def __init__(self, shape, amount):
        self.shape, self.amount = shape, amount
        x0, y0, x1, y1 = shape.bbox
        self.bbox = (x0 + amount, y0 + amount, x1 - amount, y1 - amount)

    def distance(self, x, y):
        return self.shape.distance(x, y) + self.amount


def cubic(p0, p1, p2, p3, steps):
    out = []
    for i in range(1, steps + 1):
        t = i / steps
        u = 1 - t
        out.append((u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                    u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1]))
    return out


# ---------------------------------------------------------------- the drawing

def shield_outline(left, right, top, merlon_top, shoulder, tip, merlons, gap_share=0.6):
    """A shield whose top edge carries `merlons` battlements and whose sides curve into a point."""
    mid = (left + right) / 2
    pts = []
    # Battlements, left to right: `merlons` of them, each gap `gap_share` of a merlon's width.
    n = merlons
    unit = (right - left) / (n + (n - 1) * gap_share)
    x = left
    for i in range(n):
        pts += [(x, merlon_top), (x + unit, merlon_top)]
        x += unit
        if i < n - 1:
            pts += [(x, top), (x + unit * gap_share, top)]
            x += unit * gap_share
    pts[-1] = (right, merlon_top)
    # Right side down, curving into the tip, then back up the left side.
    pts.append((right, shoulder))
    pts += cubic((right, shoulder), (right, shoulder + (tip - shoulder) * 0.5),
                 (mid + (right - mid) * 0.45, tip - (tip - shoulder) * 0.12), (mid, tip), 24)
    pts += cubic((mid, tip), (mid - (right - mid) * 0.45, tip - (tip - shoulder) * 0.12),
                 (left, shoulder + (tip - shoulder) * 0.5), (left, shoulder), 24)
    return Polygon(pts)


def layers(size, tick_colour):
    """The drawing for one pixel size, as (shape, colour) layers painted bottom to top."""
    px = DESIGN / size  # units per pixel
    if size <= 24:
        # Tray size, drawn on a 16-cell grid: the tile fills the canvas, the shield fills the tile,
        # battlements and the straight line sit on whole cells, the tick is bold.
        u = DESIGN / 16
        tile = RoundedRect(0, 0, DESIGN, DESIGN, 3.2 * u)
        border = px
        shield = shield_outline(3 * u, 13 * u, 4 * u, 2 * u, 9 * u, 15 * u, 3, gap_share=1.0)
        line = Stroke([(4.5 * u, 9 * u), (8 * u, 9 * u)], 2 * u)
        tick = Stroke([(8 * u, 9 * u), (9.7 * u, 10.7 * u), (13.6 * u, 5.6 * u)], 2 * u)
        halo = 0.7 * u
    else:
        small = size <= 48
        tile = RoundedRect(16, 16, 496, 496, 104)
        border = max(10.0, 1.0 * px)
        shield = shield_outline(132, 380, 150, 104, 292, 440, 3)
        if small:
            # One clear spike rather than the fine waveform.
            wave = [(164, 282), (216, 282), (238, 222), (262, 338), (284, 282), (300, 282)]
        else:
            wave = [(162, 282), (204, 282), (220, 258), (236, 306), (254, 208),
                    (272, 344), (288, 282), (300, 282)]
        line = Stroke(wave, max(22.0, 1.6 * px))
        tick = Stroke([(300, 282), (328, 312), (404, 212)], max(34.0, 2.0 * px))
        halo = max(14.0, 1.0 * px)
    return [
        (tile, BORDER),
        (Inset(tile, border), WHITE),
        (shield, NAVY),
        (line, WHITE),
        (Inset(tick, -halo), WHITE),
        (tick, tick_colour),
    ]


def coverage(shape, size):
    """Coverage of each pixel, 0..1, as a dict row -> list, only inside the shape's bounding box."""
    px = DESIGN / size
    x0, y0, x1, y1 = shape.bbox
    c0, c1 = max(0, int(x0 / px) - 1), min(size, int(x1 / px) + 2)
    r0, r1 = max(0, int(y0 / px) - 1), min(size, int(y1 / px) + 2)
    rows = {}
    for row in range(r0, r1):
        y = (row + 0.5) * px
        values = [0.0] * size
        for col in range(c0, c1):
            d = shape.distance((col + 0.5) * px, y) / px
            values[col] = 0.0 if d >= 0.5 else 1.0 if d <= -0.5 else 0.5 - d
        rows[row] = values
    return rows


def render(size, tick_colours):
    """One RGBA image per tick colour; the layers below the tick are drawn once for all of them."""
    drawing = layers(size, None)
    covers = [coverage(shape, size) for shape, _ in drawing]
    images = []
    for tick_colour in tick_colours:
        # Premultiplied accumulation, then back to straight 8-bit RGBA.
        pr = [0.0] * (size * size)
        pg = [0.0] * (size * size)
        pb = [0.0] * (size * size)
        pa = [0.0] * (size * size)
        for (shape, colour), cover in zip(drawing, covers):
            r, g, b = colour if colour is not None else tick_colour
            for row, values in cover.items():
                base = row * size
                for col, a in enumerate(values):
                    if a == 0.0:
                        continue
                    i = base + col
                    keep = 1.0 - a
                    pr[i] = r * a + pr[i] * keep
                    pg[i] = g * a + pg[i] * keep
                    pb[i] = b * a + pb[i] * keep
                    pa[i] = a + pa[i] * keep
        out = bytearray(size * size * 4)
        for i in range(size * size):
            a = pa[i]
            if a <= 0.0:
                continue
            alpha = round(a * 255)
            if alpha == 0:
                continue
            out[4 * i] = min(255, round(pr[i] / a))
            out[4 * i + 1] = min(255, round(pg[i] / a))
            out[4 * i + 2] = min(255, round(pb[i] / a))
            out[4 * i + 3] = alpha
        images.append(bytes(out))
    return images


# ---------------------------------------------------------------- PNG

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def filtered_rows(rgba, size):
    """Each row with the PNG filter that leaves the smallest sum of magnitudes."""
    stride = size * 4
    previous = bytes(stride)
    out = bytearray()
    for row in range(size):
        line = rgba[row * stride:(row + 1) * stride]
        candidates = []
        none = bytes(line)
        sub = bytes((line[i] - (line[i - 4] if i >= 4 else 0)) & 0xFF for i in range(stride))
        up = bytes((line[i] - previous[i]) & 0xFF for i in range(stride))
        avg = bytes((line[i] - (((line[i - 4] if i >= 4 else 0) + previous[i]) >> 1)) & 0xFF for i in range(stride))
        paeth = bytearray(stride)
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            paeth[i] = (line[i] - pred) & 0xFF
        for kind, data in enumerate((none, sub, up, avg, bytes(paeth))):
            candidates.append((sum(v if v < 128 else 256 - v for v in data), kind, data))
        _, kind, data = min(candidates)
        out.append(kind)
        out += data
        previous = line
    return bytes(out)


def encode_png(rgba, size):
    """8-bit RGBA, not interlaced; chunks IHDR, bKGD (white), IDAT in 8 KiB pieces, IEND."""
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    bkgd = struct.pack(">HHH", 255, 255, 255)
    stream = zlib.compress(filtered_rows(rgba, size), 9)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"bKGD", bkgd)
    for i in range(0, len(stream), 8192):
        out += png_chunk(b"IDAT", stream[i:i + 8192])
    return out + png_chunk(b"IEND", b"")


# ---------------------------------------------------------------- ICO

def ico_first_image_rgba(ico):
    """The first entry of an ICO file (a 32-bpp bitmap) as top-down RGBA bytes."""
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if reserved != 0 or kind != 1 or count < 1:
        raise ValueError("not an icon file")
    width, height, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", ico, 6)
    width = width or 256
    height = height or 256
    image = ico[offset:offset + size]
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        raise ValueError("first icon entry is stored as PNG")
    header_size, bw, bh, planes, bits = struct.unpack_from("<IiiHH", image, 0)
    if bits != 32 or bw != width or bh != 2 * height:
        raise ValueError("first icon entry is not a 32-bpp bitmap of its size")
    pixels = image[header_size:header_size + width * height * 4]
    out = bytearray()
    for row in range(height - 1, -1, -1):  # bitmaps are stored bottom-up, BGRA
        for col in range(width):
            b, g, r, a = pixels[(row * width + col) * 4:(row * width + col) * 4 + 4]
            out += bytes((r, g, b, a))
    return bytes(out)


def main():
    global ROOT
    if len(sys.argv) == 3 and sys.argv[1] == "--out":
        ROOT = pathlib.Path(sys.argv[2]).resolve()
    elif len(sys.argv) != 1:
        sys.exit("usage: make-artwork.py [--out DIR]")
    if shutil.which("icotool") is None:
        sys.exit("icotool (Debian package icoutils) is needed")
    normal, error = render(512, [GREEN, RED])
    big_png = encode_png(normal, 512)
    (ROOT / "assets").mkdir(parents=True, exist_ok=True)
    (ROOT / "assets" / "icon.png").write_bytes(big_png)
    (ROOT / "assets" / "icon-error.png").write_bytes(encode_png(error, 512))
    (ROOT / "icons").mkdir(exist_ok=True)
    (ROOT / "icons" / "icon.png").write_bytes(big_png)

    pngs = {512: big_png}
    for size in THEME_SIZES:
        if size not in pngs:
            pngs[size] = encode_png(render(size, [GREEN])[0], size)
        theme_dir = ROOT / "icons" / "hicolor" / f"{size}x{size}" / "apps"
        theme_dir.mkdir(parents=True, exist_ok=True)
        (theme_dir / "dev.malvek.desktop.png").write_bytes(pngs[size])

    with tempfile.TemporaryDirectory() as tmp:
        inputs = []
        for size in ICO_SIZES:
            path = os.path.join(tmp, f"{size}.png")
            pathlib.Path(path).write_bytes(pngs[size])
            inputs.append(path)
        ico_path = ROOT / "icons" / "icon.ico"
        subprocess.run(["icotool", "-c", "-o", str(ico_path), *inputs], check=True)
    (ROOT / "icons" / "window-icon.rgba").write_bytes(ico_first_image_rgba((ROOT / "icons" / "icon.ico").read_bytes()))


if __name__ == "__main__":
    main()

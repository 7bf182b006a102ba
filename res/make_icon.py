#!/usr/bin/env python3
"""Draws Kelvora's icon, a globe with its grid of fields and one square lit
up, and writes icon group 101's nine images into kelvora.ico:

  16 colours:   32x32, 16x16
  256 colours:  48x48, 32x32, 16x16
  32 bits:      256x256 (stored as PNG), 48x48, 32x32, 16x16

Only the standard library: every image is drawn from the same scene with
supersampling, the palettes are cut from the image's own colours (median cut),
and the file is packed by hand as Microsoft's ICO format has it (ICONDIR,
ICONDIRENTRY, then a BITMAPINFOHEADER image with its AND mask, or a PNG).
The output is the same byte for byte on every run.

  python3 res/make_icon.py [OUTPUT.ico] [--png DIR]   (default: res/kelvora.ico)
  python3 res/make_icon.py --favicon [OUTPUT.ico]     (default: res/favicon.ico)

--png also writes each 32-bit image as a PNG into DIR, to look at.
--favicon writes the map page's icon instead: the same scene at 16, 32 and 48
pixels, each stored as PNG (which every browser reads inside an ICO), some
5 KB where the program's nine images take 55 KB.
"""

import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The scene, in icon coordinates: x to the right, y upwards, the icon from -1 to 1.
OUTLINE = 0.055                   # width of the globe's rim
TILT = math.radians(24)           # the north pole leans towards the viewer
TURN = math.radians(-18)          # the globe turned a little to the west
LIGHT = (-0.45, 0.55, 0.70)       # from the upper left, in front
# The lit square and the grid's spacing, in degrees: small icons get a coarser
# grid and a larger square, so that both still read at 16 pixels.
FINE = {"square": (0.0, 30.0, 20.0, 40.0), "step": (30.0, 20.0), "line": 1.0, "grid": 0.55, "radius": 0.94}
COARSE = {"square": (0.0, 45.0, 0.0, 30.0), "step": (45.0, 30.0), "line": 1.0, "grid": 0.40, "radius": 0.97}

OCEAN = (32, 116, 214)
OCEAN_DEEP = (14, 52, 128)
RIM = (10, 34, 86)
GRID = (225, 238, 255)
SQUARE = (255, 118, 28)
SQUARE_EDGE = (196, 72, 8)


def normalised(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


LIGHT_DIRECTION = normalised(LIGHT)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def scene(x, y, pixel, detail):
    """The colour (r, g, b, a), in 0..1 floats, at one point. `pixel` is the
    size of one pixel in icon units; `detail` is FINE or COARSE."""
    GLOBE_RADIUS = detail["radius"]
    r = math.hypot(x, y)
    if r > GLOBE_RADIUS:
        return (0.0, 0.0, 0.0, 0.0)
    # The point on the sphere under (x, y), seen from the front (orthographic).
    z = math.sqrt(max(0.0, 1.0 - (r / GLOBE_RADIUS) ** 2))
    px, py, pz = x / GLOBE_RADIUS, y / GLOBE_RADIUS, z
    # Undo the tilt about the x axis, then the turn about the y axis.
    qy = py * math.cos(TILT) + pz * math.sin(TILT)
    qz = -py * math.sin(TILT) + pz * math.cos(TILT)
    qx = px * math.cos(TURN) - qz * math.sin(TURN)
    qz = px * math.sin(TURN) + qz * math.cos(TURN)
    latitude = math.degrees(math.asin(max(-1.0, min(1.0, qy))))
    longitude = math.degrees(math.atan2(qx, qz))

    shade = max(0.0, px * LIGHT_DIRECTION[0] + py * LIGHT_DIRECTION[1] + pz * LIGHT_DIRECTION[2])
    colour = mix(OCEAN_DEEP, OCEAN, 0.25 + 0.75 * shade)

    # Grid lines a constant width on screen: the width in degrees grows where
    # the sphere turns away (small z).
    step_lon, step_lat = detail["step"]
    line = detail["line"] * pixel / GLOBE_RADIUS
    lon_width = math.degrees(line / max(0.05, math.sqrt(max(1e-9, 1 - qy * qy)) * max(0.15, z)))
    lat_width = math.degrees(line / max(0.15, z))
    west, east, south, north = detail["square"]
    if west <= longitude <= east and south <= latitude <= north:
        colour = mix(SQUARE, (255, 190, 90), 0.6 * shade)
        edge = min(longitude - west, east - longitude) < 0.5 * lon_width or \
            min(latitude - south, north - latitude) < 0.5 * lat_width
        if edge and pixel < 0.05:  # an outline only where it is more than a pixel or two of the square
            colour = SQUARE_EDGE
    else:
        d_lon = abs((longitude + step_lon / 2) % step_lon - step_lon / 2)
        d_lat = abs((latitude + step_lat / 2) % step_lat - step_lat / 2)
        if d_lon < lon_width / 2 or d_lat < lat_width / 2:
            colour = mix(colour, GRID, detail["grid"] + 0.35 * shade)

    # A soft highlight, then the rim.
    glint = max(0.0, 1.0 - math.hypot(x + 0.38, y - 0.42) / 0.42)
    colour = mix(colour, (255, 255, 255), (0.35 if pixel < 0.05 else 0.15) * glint * glint)
    if r > GLOBE_RADIUS - OUTLINE * max(1.0, pixel / 0.06):
        colour = RIM
    return tuple(c / 255.0 for c in colour) + (1.0,)


def render(size):
    """RGBA bytes of the icon at size x size, top row first."""
    samples = 4 if size >= 128 else 6
    pixel = 2.0 / size
    detail = FINE if size >= 32 else COARSE
    out = bytearray()
    for row in range(size):
        for column in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = -1.0 + (column + (sx + 0.5) / samples) * pixel
                    y = 1.0 - (row + (sy + 0.5) / samples) * pixel
                    r, g, b, a = scene(x, y, pixel, detail)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [min(255, int(round(255 * c / acc[3]))) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            out += bytes(rgb + [int(round(255 * alpha))])
    return bytes(out)


def png(size, rgba):
    """A PNG of RGBA pixels (colour type 6, no interlace, filter 0 rows)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + rgba[4 * size * y:4 * size * (y + 1)] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def median_cut(colours, count):
    """A palette of at most `count` colours for the (r, g, b) list, by
    splitting the box with the widest channel at its median."""
    boxes = [sorted(set(colours))]
    while len(boxes) < count:
        widest, channel, spread = None, 0, -1
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            for c in range(3):
                values = [p[c] for p in box]
                if max(values) - min(values) > spread:
                    widest, channel, spread = i, c, max(values) - min(values)
        if widest is None:
            break
        box = sorted(boxes.pop(widest), key=lambda p: p[channel])
        half = len(box) // 2
        boxes += [box[:half], box[half:]]
    weights = {}
    for p in colours:
        weights[p] = weights.get(p, 0) + 1
    palette = []
    for box in boxes:
        total = sum(weights.get(p, 0) for p in box) or len(box)
        palette.append(tuple(int(round(sum(p[c] * weights.get(p, 1) for p in box) / total)) for c in range(3)))
    return sorted(set(palette))


def nearest(palette, colour, cache):
    if colour not in cache:
        cache[colour] = min(range(len(palette)),
                            key=lambda i: sum((a - b) ** 2 for a, b in zip(palette[i], colour)))
    return cache[colour]


def and_mask(size, opaque):
    """The 1-bit AND mask, bottom row first, rows padded to 32 bits: 1 = transparent."""
    stride = (size + 31) // 32 * 4
    out = bytearray()
    for row in reversed(range(size)):
        line = bytearray(stride)
        for column in range(size):
            if not opaque[row * size + column]:
                line[column // 8] |= 0x80 >> (column % 8)
        out += line
    return bytes(out)


def bitmap_image(size, rgba, bits):
    """An icon image as a BITMAPINFOHEADER, a palette for 4 and 8 bits, the
    colour bits bottom row first, then the AND mask."""
    pixels = [tuple(rgba[4 * i:4 * i + 4]) for i in range(size * size)]
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    if bits == 32:
        opaque = [p[3] > 0 for p in pixels]
        body = bytearray()
        for row in reversed(range(size)):
            for r, g, b, a in pixels[row * size:(row + 1) * size]:
                body += bytes((b, g, r, a))
        return header + bytes(body) + and_mask(size, opaque)
    # Without an alpha channel a pixel is either drawn or not: half cover or more draws it.
    opaque = [p[3] >= 128 for p in pixels]
    shown = [p[:3] for p, o in zip(pixels, opaque) if o]
    palette = median_cut(shown, 1 << bits)
    entries = 1 << bits
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette) + b"\0\0\0\0" * (entries - len(palette))
    cache = {}
    stride = (size * bits + 31) // 32 * 4
    body = bytearray()
    for row in reversed(range(size)):
        line = bytearray(stride)
        for column in range(size):
            p = pixels[row * size + column]
            index = nearest(palette, p[:3], cache) if opaque[row * size + column] else 0
            if bits == 8:
                line[column] = index
            else:
                line[column // 2] |= index << (4 if column % 2 == 0 else 0)
        body += line
    return header + table + bytes(body) + and_mask(size, opaque)


# The nine images in the group's order: (size, bits per pixel).
IMAGES = [(32, 4), (16, 4), (48, 8), (32, 8), (16, 8), (256, 32), (48, 32), (32, 32), (16, 32)]
FAVICON_IMAGES = [(16, 32), (32, 32), (48, 32)]


def main(argv):
    favicon = "--favicon" in argv
    output = os.path.join(HERE, "favicon.ico" if favicon else "kelvora.ico")
    png_dir = None
    args = [a for a in argv if a != "--favicon"]
    while args:
        a = args.pop(0)
        if a == "--png":
            png_dir = args.pop(0)
        else:
            output = a
    wanted = FAVICON_IMAGES if favicon else IMAGES
    drawn = {size: render(size) for size in sorted({s for s, _ in wanted})}
    images = []
    for size, bits in wanted:
        as_png = favicon or size == 256
        data = png(size, drawn[size]) if as_png else bitmap_image(size, drawn[size], bits)
        images.append((size, bits, data))
    if png_dir:
        os.makedirs(png_dir, exist_ok=True)
        for size, rgba in drawn.items():
            with open(os.path.join(png_dir, "kelvora-%d.png" % size), "wb") as f:
                f.write(png(size, rgba))

    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, bits, data in images:
        side = 0 if size == 256 else size  # 0 stands for 256 in the one-byte fields
        entries += struct.pack("<BBBBHHII", side, side, 16 if bits == 4 else 0, 0, 1, bits, len(data), offset)
        blobs += data
        offset += len(data)
    with open(output, "wb") as f:
        f.write(directory + entries + blobs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Draws the product's images.

Without arguments: the three images of the local settings page into webui/assets/.
Those PNGs are committed, so a build never runs this mode. Run it again only when
the artwork changes:  /usr/bin/python3 tools/draw_assets.py
It needs fonts-dejavu-core besides python3-pil.

  draw_assets.py --icons DIR --sizes 16 32 ... --window-icon-source FILE.cpp

The build runs this mode: the application icon as a hicolor theme under DIR (the
scalable SVG and one PNG per size, each drawn at its own size rather than scaled
from a larger one) and the 32 x 32 window icon, the same pixels as the 32 x 32
PNG, as raw RGBA bytes in a C++ source file.

Needs Debian's python3-pil. The output is deterministic (fixed seed, no
timestamps), so an unchanged drawing gives unchanged files.
"""

import argparse
import math
import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

ROOT = Path(__file__).resolve().parent.parent
ASSETS = ROOT / "webui" / "assets"

# Everything is drawn this many times larger and scaled down once, which gives
# smooth edges without relying on the drawing library's anti-aliasing.
SCALE = 4

NIGHT = (11, 40, 84, 255)        # the brand column's night blue
PRIMARY = (56, 116, 255, 255)
ORANGE = (255, 128, 28, 255)
WHITE = (255, 255, 255, 255)
STRIPES = [
    (11, 40, 84, 255),     # dark blue
    (37, 150, 72, 255),    # green
    (246, 196, 36, 255),   # yellow
    (222, 52, 40, 255),    # red
]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# The mark's geometry on a 256 grid: the stroke's cubic Bézier and width, the dot.
MARK_CURVE = [(46, 206), (70, 96), (156, 232), (186, 98)]
MARK_WIDTH = 34
MARK_DOT = (196, 50)
MARK_DOT_RADIUS = 22
# The app icon: a rounded night-blue square with the mark in white, shrunk towards the centre.
ICON_MARGIN = 8
ICON_RADIUS = 56
ICON_INSET = 0.3

ICON_NAME = "zano-desktop"
WINDOW_ICON_SIZE = 32


def bezier(points, t):
    """A point of the Bézier curve of any degree given by its control points."""
    while len(points) > 1:
        points = [
            (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t)
            for a, b in zip(points, points[1:])
        ]
    return points[0]


def stroke(draw, control, width, colour, steps=400):
    """A round-capped stroke along a Bézier curve, drawn as overlapping discs."""
    r = width / 2
    for i in range(steps + 1):
        x, y = bezier(control, i / steps)
        draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)


def finish(big, size):
    return big.resize(size, Image.LANCZOS)


def draw_mark(size, stroke_colour, dot_colour, inset=0.0):
    """The product mark: one curved stroke rising to the right, an orange dot above it.

    `inset` shrinks the drawing towards the centre (used inside the app icon)."""
    s = size * SCALE
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)

    def p(x, y):
        # Coordinates are given on a 256 grid.
        k = s / 256
        c = 128
        return ((c + (x - c) * (1 - inset)) * k, (c + (y - c) * (1 - inset)) * k)

    control = [p(x, y) for x, y in MARK_CURVE]
    width = MARK_WIDTH * (s / 256) * (1 - inset)
    stroke(d, control, width, stroke_colour)
    cx, cy = p(*MARK_DOT)
    r = MARK_DOT_RADIUS * (s / 256) * (1 - inset)
    d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=dot_colour)
    return finish(img, (size, size))


def draw_app_icon(size=256):
    s = size * SCALE
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    k = s / 256
    margin = ICON_MARGIN * k
    d.rounded_rectangle((margin, margin, s - margin, s - margin), radius=ICON_RADIUS * k, fill=NIGHT)
    icon = finish(img, (size, size))
    mark = draw_mark(size, WHITE, WHITE, inset=ICON_INSET)
    icon.alpha_composite(mark)
    return icon


def app_icon_svg():
    """The app icon as SVG, from the same geometry as draw_app_icon."""
    def colour(c):
        return "#%02x%02x%02x" % c[:3]

    (x0, y0), (x1, y1), (x2, y2), (x3, y3) = MARK_CURVE
    side = 256 - 2 * ICON_MARGIN
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n'
        f'  <rect x="{ICON_MARGIN}" y="{ICON_MARGIN}" width="{side}" height="{side}" '
        f'rx="{ICON_RADIUS}" fill="{colour(NIGHT)}"/>\n'
        f'  <g transform="translate(128 128) scale({1 - ICON_INSET:g}) translate(-128 -128)" fill="{colour(WHITE)}">\n'
        f'    <path d="M{x0} {y0} C{x1} {y1} {x2} {y2} {x3} {y3}" fill="none" stroke="{colour(WHITE)}" '
        f'stroke-width="{MARK_WIDTH}" stroke-linecap="round"/>\n'
        f'    <circle cx="{MARK_DOT[0]}" cy="{MARK_DOT[1]}" r="{MARK_DOT_RADIUS}"/>\n'
        '  </g>\n'
        '</svg>\n'
    )


def write_icon_theme(root, sizes):
    """The hicolor layout: scalable/apps/NAME.svg and NxN/apps/NAME.png. Returns the images by size."""
    images = {}
    scalable = root / "hicolor" / "scalable" / "apps"
    scalable.mkdir(parents=True, exist_ok=True)
    (scalable / f"{ICON_NAME}.svg").write_text(app_icon_svg(), encoding="utf-8")
    for size in sizes:
        folder = root / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        images[size] = draw_app_icon(size)
        images[size].save(folder / f"{ICON_NAME}.png", optimize=True)
    return images


def write_window_icon_source(path, image):
    """The window icon as raw RGBA (straight alpha, rows top to bottom) in a C++ table."""
    rgba = image.convert("RGBA").tobytes()
    assert len(rgba) == WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4
    rows = ",\n".join(
        "    " + ", ".join(str(b) for b in rgba[i:i + 16]) for i in range(0, len(rgba), 16))
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(
        "// Generated by tools/draw_assets.py: the application icon at 32 x 32, raw RGBA.\n"
        '#include "config/embedded.hpp"\n\n'
        "namespace zano::config {\n\n"
        "namespace {\n"
        f"const unsigned char kWindowIcon[{len(rgba)}] = {{\n{rows}\n}};\n"
        "}  // namespace\n\n"
        "std::span<const unsigned char> default_window_icon() { return kWindowIcon; }\n\n"
        "}  // namespace zano::config\n",
        encoding="utf-8")


def draw_velmora(width=504, height=360):
    """The maker's logo: a round emblem of loose diagonal stripes, the name beneath."""
    w, h = width * SCALE, height * SCALE
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))

    radius = 118 * SCALE
    cx, cy = w // 2, 136 * SCALE

    stripes = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(stripes)
    rng = random.Random(1789)
    band = 30 * SCALE
    # Diagonal bands from the lower left to the upper right; each edge wobbles a
    # little so the emblem looks drawn by hand rather than ruled.
    for i, offset in enumerate(range(-2 * radius, 2 * radius, band)):
        colour = STRIPES[i % len(STRIPES)]
        thickness = band * rng.uniform(0.62, 0.78)
        pts_a, pts_b = [], []
        for j in range(41):
            t = j / 40
            along = -1.6 * radius + 3.2 * radius * t
            wob_a = rng.uniform(-1.6, 1.6) * SCALE + 3 * SCALE * math.sin(t * 7 + i)
            wob_b = rng.uniform(-1.6, 1.6) * SCALE + 3 * SCALE * math.sin(t * 5 + i * 2)
            base_x = cx + along * math.cos(math.radians(-45))
            base_y = cy + along * math.sin(math.radians(-45))
            nx, ny = math.cos(math.radians(45)), math.sin(math.radians(45))
            pts_a.append((base_x + nx * (offset + wob_a), base_y + ny * (offset + wob_a)))
            pts_b.append((base_x + nx * (offset + thickness + wob_b),
                          base_y + ny * (offset + thickness + wob_b)))
        d.polygon(pts_a + pts_b[::-1], fill=colour)

    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).ellipse((cx - radius, cy - radius, cx + radius, cy + radius), fill=255)
    img.paste(stripes, (0, 0), mask)

    ring = ImageDraw.Draw(img)
    ring.ellipse((cx - radius, cy - radius, cx + radius, cy + radius),
                 outline=NIGHT, width=6 * SCALE)

    font = ImageFont.truetype(FONT, 64 * SCALE)
    text = "Velmora"
    box = ring.textbbox((0, 0), text, font=font)
    tx = (w - (box[2] - box[0])) // 2 - box[0]
    ty = 282 * SCALE - box[1]
    ring.text((tx, ty), text, font=font, fill=NIGHT)
    return finish(img, (width, height))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--icons", type=Path, help="folder that receives the hicolor icon theme")
    parser.add_argument("--sizes", type=int, nargs="+", help="the PNG sizes of the icon theme")
    parser.add_argument("--window-icon-source", type=Path, help="C++ file that receives the 32 x 32 window icon")
    args = parser.parse_args()
    if args.icons or args.window_icon_source or args.sizes:
        if not (args.icons and args.window_icon_source and args.sizes):
            parser.error("--icons, --sizes and --window-icon-source go together")
        if WINDOW_ICON_SIZE not in args.sizes:
            parser.error(f"--sizes must hold {WINDOW_ICON_SIZE}: the window icon is that PNG")
        images = write_icon_theme(args.icons, args.sizes)
        write_window_icon_source(args.window_icon_source, images[WINDOW_ICON_SIZE])
        return

    if not Path(FONT).exists():
        sys.exit(f"missing font {FONT}: apt-get install fonts-dejavu-core")
    ASSETS.mkdir(parents=True, exist_ok=True)
    outputs = {
        "zano-mark.png": draw_mark(256, NIGHT, ORANGE),
        "velmora.png": draw_velmora(),
        "app-icon.png": draw_app_icon(),
    }
    for name, image in outputs.items():
        image.save(ASSETS / name, optimize=True)
        print(f"{ASSETS / name}: {image.size[0]}x{image.size[1]}")


if __name__ == "__main__":
    main()

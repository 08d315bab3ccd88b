#!/usr/bin/python3
"""Draws the three images of the local settings page into webui/assets/.

The PNGs are committed, so a build never runs this. Run it again only when the
artwork changes:  /usr/bin/python3 tools/draw_assets.py
Needs Debian's python3-pil and fonts-dejavu-core. The output is deterministic
(fixed seed, no timestamps), so an unchanged drawing gives unchanged files.
"""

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

    control = [p(46, 206), p(70, 96), p(156, 232), p(186, 98)]
    width = 34 * (s / 256) * (1 - inset)
    stroke(d, control, width, stroke_colour)
    cx, cy = p(196, 50)
    r = 22 * (s / 256) * (1 - inset)
    d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=dot_colour)
    return finish(img, (size, size))


def draw_app_icon(size=256):
    s = size * SCALE
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    margin = 8 * SCALE
    d.rounded_rectangle((margin, margin, s - margin, s - margin), radius=56 * SCALE, fill=NIGHT)
    icon = finish(img, (size, size))
    mark = draw_mark(size, WHITE, WHITE, inset=0.3)
    icon.alpha_composite(mark)
    return icon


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

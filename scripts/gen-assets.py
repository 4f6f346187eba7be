#!/usr/bin/env python3
"""Draws Nerolan's pictures and sounds. Deterministic: the same bytes on every run.

Writes:
  context/icons/icon.ico                       7 PNG images, 16 to 256 px, 32-bit RGBA
  frontend/src/assets/logo.png                 the icon's 256 px image, byte for byte
  frontend/src/assets/nerolan-cosmos-bg.png    1672 x 941 RGB, main layout background
  frontend/src/assets/auth-cosmos-bg.png       1586 x 992 RGB, sign-in background
  frontend/src/assets/security-shield.png      1254 x 1254 RGBA, security page picture
  frontend/src/assets/nerolan-connect.wav      mono 16-bit 44100 Hz, 22665 samples
  frontend/src/assets/nerolan-disconnect.wav   mono 16-bit 44100 Hz, 20901 samples

Only the Python standard library is used. Run: python3 scripts/gen-assets.py
"""

import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "frontend", "src", "assets")
ICONS = os.path.join(ROOT, "context", "icons")

NEAR_BLACK = (0x08, 0x0A, 0x12)
ACCENT = (0xAC, 0x63, 0xFF)
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


# ---------------------------------------------------------------- file formats

def png_bytes(width, height, rows, alpha):
    """rows: a list of bytes objects, one per line, RGB or RGBA."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if alpha else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    raw = b"".join(b"\x01" + sub_filter(row, 4 if alpha else 3) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def sub_filter(row, bpp):
    out = bytearray(row)
    for i in range(len(row) - 1, bpp - 1, -1):
        out[i] = (row[i] - row[i - bpp]) & 0xFF
    return bytes(out)


def ico_bytes(images):
    """images: list of (size, png bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        blobs += png
    return header + entries + blobs


def wav_bytes(samples):
    data = b"".join(struct.pack("<h", s) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, 44100, 44100 * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" +
            b"fmt " + struct.pack("<I", len(fmt)) + fmt +
            b"data" + struct.pack("<I", len(data)) + data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{os.path.relpath(path, ROOT)}: {len(data)} bytes")


# ---------------------------------------------------------------- drawing helpers

def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def to_byte(v):
    return int(clamp(v, 0.0, 255.0) + 0.5)


def star_field(width, height, count, seed):
    """A deterministic list of (x, y, brightness) from a linear congruential generator."""
    state = seed
    stars = {}
    for _ in range(count):
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        x = (state >> 33) % width
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        y = (state >> 33) % height
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        stars[(x, y)] = 0.35 + ((state >> 40) % 1000) / 1540.0
    return stars


def shield_half_width(v):
    """Half width (0..1) of the shield at height v (0 top, 1 bottom point)."""
    if v < 0.0 or v > 1.0:
        return -1.0
    if v < 0.42:
        return 1.0 - 0.06 * (0.42 - v) / 0.42
    t = (v - 0.42) / 0.58
    return max(0.0, math.cos(t * math.pi / 2)) ** 0.9


def shield_coverage(u, v, px):
    """Soft coverage of the shield outline; u in -1..1, v in 0..1, px: one pixel in those units."""
    top = 0.06 * u * u
    if v < top - px or v > 1.0 + px:
        return 0.0
    edge = (shield_half_width(clamp(v)) - abs(u)) / px
    top_edge = (v - top) / px
    return clamp(min(edge, top_edge) + 0.5)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def check_coverage(u, v, px, width):
    d = min(segment_distance(u, v, -0.42, 0.47, -0.1, 0.72),
            segment_distance(u, v, -0.1, 0.72, 0.46, 0.26))
    return clamp((width - d) / px + 0.5)


# ---------------------------------------------------------------- the icon

def icon_rows(size):
    """A violet shield mark on an opaque near-black square, 4x4 supersampled."""
    rows = []
    n = 4
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    fx = (x + (sx + 0.5) / n) / size
                    fy = (y + (sy + 0.5) / n) / size
                    colour = icon_sample(fx, fy, 1.0 / (size * 0.62))
                    for i in range(3):
                        acc[i] += colour[i]
            row += bytes(to_byte(c / (n * n)) for c in acc) + b"\xff"
        rows.append(bytes(row))
    return rows


def icon_sample(fx, fy, px):
    u = (fx - 0.5) / 0.31
    v = (fy - 0.17) / 0.68
    cover = shield_coverage(u, v, px)
    if cover <= 0.0:
        return NEAR_BLACK
    shade = 0.78 + 0.22 * (1.0 - v) - 0.1 * u
    body = tuple(c * shade for c in ACCENT)
    colour = mix(NEAR_BLACK, body, cover)
    tick = check_coverage(u, v, px * 1.2, 0.11) * cover
    return mix(colour, NEAR_BLACK, tick)


# ---------------------------------------------------------------- backgrounds

def sky_rows(width, height, nebulae, planet, stars, base_top, base_bottom):
    """nebulae: (cx, cy, radius, colour, strength) in relative units;
    planet: (cx, cy, radius, rim colour) in pixels; answers RGB rows."""
    rows = []
    pcx, pcy, pr, rim = planet
    for y in range(height):
        fy = y / (height - 1)
        base = mix(base_top, base_bottom, fy)
        row = bytearray()
        for x in range(width):
            fx = x / (width - 1)
            r, g, b = base
            for cx, cy, radius, colour, strength in nebulae:
                d2 = ((fx - cx) ** 2 + ((fy - cy) * height / width) ** 2) / (radius * radius)
                if d2 < 9.0:
                    w = strength * math.exp(-d2)
                    r += colour[0] * w
                    g += colour[1] * w
                    b += colour[2] * w
            star = stars.get((x, y))
            if star:
                r, g, b = r + 255 * star, g + 245 * star, b + 255 * star
            dist = math.hypot(x - pcx, y - pcy)
            if dist < pr:
                inside = (pr - dist) / pr
                shade = 0.35 * math.exp(-inside * 40.0)
                r = 6 + rim[0] * shade
                g = 7 + rim[1] * shade
                b = 12 + rim[2] * shade
            else:
                glow = math.exp(-(dist - pr) / (pr * 0.035))
                r += rim[0] * glow
                g += rim[1] * glow
                b += rim[2] * glow
            row += bytes((to_byte(r), to_byte(g), to_byte(b)))
        rows.append(bytes(row))
    return rows


def main_background():
    w, h = 1672, 941
    nebulae = [
        (0.25, 0.3, 0.22, (90, 40, 150), 0.55),
        (0.62, 0.18, 0.16, (120, 60, 200), 0.35),
        (0.45, 0.62, 0.3, (60, 30, 110), 0.4),
    ]
    planet = (w * 1.05, h * 1.55, h * 0.95, (200, 130, 255))
    return png_bytes(w, h, sky_rows(w, h, nebulae, planet, star_field(w, h, 1400, 7),
                                    (10, 10, 24), (16, 10, 30)), alpha=False)


def auth_background():
    w, h = 1586, 992
    nebulae = [
        (0.3, 0.25, 0.2, (60, 30, 110), 0.35),
        (0.75, 0.4, 0.18, (80, 40, 150), 0.25),
    ]
    planet = (w * 0.78, h * 2.1, h * 1.2, (190, 110, 255))
    return png_bytes(w, h, sky_rows(w, h, nebulae, planet, star_field(w, h, 900, 11),
                                    (5, 5, 12), (10, 7, 20)), alpha=False)


# ---------------------------------------------------------------- shield picture

def shield_picture():
    size = 1254
    px = 1.0 / (size * 0.3)
    rows = []
    for y in range(size):
        row = bytearray()
        fy = y / size
        for x in range(size):
            fx = x / size
            row += bytes(shield_pixel(fx, fy, px))
        rows.append(bytes(row))
    return png_bytes(size, size, rows, alpha=True)


def ring_coverage(fx, fy):
    """An orbit ring: a tilted ellipse around the shield."""
    dx, dy = fx - 0.5, fy - 0.54
    angle = -0.35
    rx = dx * math.cos(angle) - dy * math.sin(angle)
    ry = dx * math.sin(angle) + dy * math.cos(angle)
    r = math.hypot(rx / 0.46, ry / 0.16)
    return clamp((0.03 - abs(r - 1.0)) / 0.012), ry


def shield_pixel(fx, fy, px):
    u = (fx - 0.5) / 0.3
    v = (fy - 0.16) / 0.7
    cover = shield_coverage(u, v, px)
    ring, ring_y = ring_coverage(fx, fy)
    ring_colour = (200, 150, 255)
    out = (0.0, 0.0, 0.0)
    alpha = 0.0
    if ring > 0 and ring_y < 0:  # the far side of the ring, behind the shield
        out, alpha = ring_colour, ring
    if cover > 0:
        gloss = clamp(1.0 - math.hypot(u + 0.35, v - 0.2) * 1.1)
        shade = 0.55 + 0.45 * (1.0 - v) - 0.15 * u
        body = mix(tuple(c * shade for c in ACCENT), (255, 235, 255), gloss * 0.55)
        tick = check_coverage(u, v, px, 0.09)
        body = mix(body, (250, 245, 255), tick)
        out = mix(out, body, cover) if alpha > 0 else body
        alpha = cover + alpha * (1 - cover)
    if ring > 0 and ring_y >= 0:  # the near side, in front
        out = mix(out, ring_colour, ring) if alpha > 0 else ring_colour
        alpha = ring + alpha * (1 - ring)
    return (to_byte(out[0]), to_byte(out[1]), to_byte(out[2]), to_byte(alpha * 255))


# ---------------------------------------------------------------- sounds

def chime(count, notes):
    """notes: (start s, frequency Hz, length s); a soft sine chime with a short fade."""
    samples = []
    for n in range(count):
        t = n / 44100.0
        value = 0.0
        for start, freq, length in notes:
            local = t - start
            if 0.0 <= local < length:
                envelope = min(1.0, local / 0.008) * math.exp(-local * 6.0 / length)
                value += math.sin(2 * math.pi * freq * local) * envelope
        fade = min(1.0, (count - n) / 441.0)
        samples.append(int(round(clamp(value * 0.35 * fade, -1.0, 1.0) * 32767)))
    return samples


def main():
    icons = [(size, png_bytes(size, size, icon_rows(size), alpha=True)) for size in ICON_SIZES]
    write(os.path.join(ICONS, "icon.ico"), ico_bytes(icons))
    write(os.path.join(ASSETS, "logo.png"), icons[-1][1])
    write(os.path.join(ASSETS, "nerolan-connect.wav"),
          wav_bytes(chime(22665, [(0.0, 660.0, 0.25), (0.12, 880.0, 0.39)])))
    write(os.path.join(ASSETS, "nerolan-disconnect.wav"),
          wav_bytes(chime(20901, [(0.0, 784.0, 0.24), (0.11, 523.25, 0.36)])))
    write(os.path.join(ASSETS, "security-shield.png"), shield_picture())
    write(os.path.join(ASSETS, "nerolan-cosmos-bg.png"), main_background())
    write(os.path.join(ASSETS, "auth-cosmos-bg.png"), auth_background())


if __name__ == "__main__":
    main()

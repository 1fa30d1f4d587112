#!/usr/bin/python3
"""Makes the animations that knobs and sliders show while the automatic control drives them:
resources/knob_disabled.gif (120 frames of 205 x 160) and resources/slider_disabled.gif
(120 frames of 322 x 60).

Each frame is a full-size image over one global palette (a ramp from the editor's dark
ground through its accent blue to a pale highlight), no transparency, so every frame can be
drawn alone. The knob shows two comets circling the disc (the widget draws the frame with
the point (102.5, 76) on the disc's centre and a disc diameter of 128 frame pixels); the
slider shows soft bands of light running along its pill (centre (161, 30), 292.7 frame
pixels long). Both loop seamlessly.

The file is written by this script itself (LZW and all), so the bytes depend on nothing but
the code: run it again and the same files come out.  tools/assets/make_filmstrips.py
"""
import math
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RESOURCES = os.path.join(ROOT, "resources")
# Where the files go: resources/, or another folder (the test that checks the committed files
# against a fresh run).
OUT = os.environ.get("TAVRIX_ASSET_OUT", RESOURCES)
FRAMES = 120
LEVELS = 64          # distinct intensities actually used: smooth enough, and compresses well
DELAY_CS = 7         # 70 ms, close to the editor's 71 ms animation timer

GROUND = (0x1d, 0x22, 0x29)
ACCENT = (0x47, 0x82, 0xc8)
HIGHLIGHT = (0xd8, 0xe8, 0xff)


def palette():
    """256 colours: index i is intensity i / 255 along ground -> accent -> highlight."""
    colours = []
    for i in range(256):
        t = i / 255
        if t < 0.7:
            a, b, u = GROUND, ACCENT, t / 0.7
        else:
            a, b, u = ACCENT, HIGHLIGHT, (t - 0.7) / 0.3
        colours.append(tuple(round(a[k] + (b[k] - a[k]) * u) for k in range(3)))
    return colours


def index_of(intensity):
    t = min(max(intensity, 0.0), 1.0)
    level = round(t * (LEVELS - 1))
    return round(level * 255 / (LEVELS - 1))


# ---- Pictures -------------------------------------------------------------------------------

def knob_frames(width=205, height=160, cx=102.5, cy=76.0, radius=64.0):
    # Per pixel, once: polar position about the disc centre (pixel centres).
    polar = []
    for y in range(height):
        for x in range(width):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            polar.append((math.hypot(dx, dy), math.atan2(dy, dx)))
    ring_r, ring_w = radius * 0.80, radius * 0.09
    frames = []
    for f in range(FRAMES):
        phase = 2 * math.pi * f / FRAMES
        pulse = 0.5 + 0.5 * math.cos(2 * math.pi * 2 * f / FRAMES)
        pixels = bytearray(width * height)
        for i, (r, a) in enumerate(polar):
            if r > radius + 1:
                pixels[i] = 0
                continue
            # Two comets, half a turn apart: bright head, tail fading over a third of a turn.
            behind = (phase - a) % math.pi           # angle behind the nearer head
            tail = math.exp(-behind / 0.9)
            across = math.exp(-((r - ring_r) / ring_w) ** 2)
            comet = tail * across
            # A faint breathing glow in the middle.
            core = 0.18 * (0.6 + 0.4 * pulse) * math.exp(-(r / (radius * 0.45)) ** 2)
            # A thin, dim rim ring.
            rim = 0.12 * math.exp(-((r - radius * 0.95) / (radius * 0.03)) ** 2)
            pixels[i] = index_of(comet + core + rim)
        frames.append(bytes(pixels))
    return width, height, frames


def slider_frames(width=322, height=60, cx=161.0, cy=30.0, length=292.7):
    half = length / 2
    bands = 3                                   # evenly spaced bands running to the right
    spacing = length / bands
    frames = []
    for f in range(FRAMES):
        offset = spacing * f / FRAMES           # one spacing per loop: seamless
        pixels = bytearray(width * height)
        for y in range(height):
            vy = (y + 0.5 - cy) / (height * 0.5)
            across = math.exp(-(vy / 0.95) ** 2)
            row = y * width
            for x in range(width):
                u = x + 0.5 - cx
                if abs(u) > half + 1:
                    continue
                # distance to the nearest band centre, on a circle of the band spacing
                d = (u + half - offset) % spacing
                d = min(d, spacing - d)
                band = math.exp(-(d / (spacing * 0.11)) ** 2)
                edge = min(1.0, (half + 1 - abs(u)) / 12)   # fade at the pill's ends
                pixels[row + x] = index_of((0.85 * band + 0.08) * across * edge)
        frames.append(bytes(pixels))
    return width, height, frames


# ---- GIF writer -----------------------------------------------------------------------------

def lzw(pixels, min_code_size=8):
    """GIF LZW: codes packed least significant bit first; the table is cleared when full."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    acc = bits = 0

    def emit(code, width):
        nonlocal acc, bits
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8

    width = min_code_size + 1
    table = {}
    next_code = end + 1
    emit(clear, width)
    prefix = pixels[0]
    for p in pixels[1:]:
        key = (prefix << 8) | p
        code = table.get(key)
        if code is not None:
            prefix = code
            continue
        emit(prefix, width)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table.clear()
            next_code = end + 1
            width = min_code_size + 1
        prefix = p
    emit(prefix, width)
    emit(end, width)
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def write_gif(file_name, width, height, frames):
    colours = palette()
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF7, 0, 0)   # global table of 256
    for c in colours:
        out += bytes(c)
    out += b"!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"          # loop for ever
    for pixels in frames:
        out += b"!\xf9\x04" + struct.pack("<BHBB", 0x04, DELAY_CS, 0, 0)  # keep, no transparency
        out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out += bytes([8]) + sub_blocks(lzw(pixels))
    out += b";"
    with open(os.path.join(OUT, file_name), "wb") as f:
        f.write(out)
    print(f"wrote {file_name}: {len(frames)} frames of {width} x {height}, {len(out)} bytes")


def main():
    write_gif("knob_disabled.gif", *knob_frames())
    write_gif("slider_disabled.gif", *slider_frames())


if __name__ == "__main__":
    main()

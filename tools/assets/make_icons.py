#!/usr/bin/python3
"""Makes the editor's SVG icons and logos in resources/.

Icons are glyph outlines of Font Awesome 4.7 (Debian's fonts-font-awesome), the wordmarks
("TAVRIX", "QOR AUDIO" and the captions of the credit screen's links) outlines of the
embedded Figtree Bold (resources/Figtree-Bold.ttf, made by make_fonts.py). Every file is a
single-colour drawing made of <path> elements only: the editor keeps only the outline and
fills it in its own colours, and its SVG reader ignores <text>.

The outputs are committed; run this again only to change them:  tools/assets/make_icons.py
Needs python3-fonttools (Debian). Deterministic.
"""
import math
import os
import shutil

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RESOURCES = os.path.join(ROOT, "resources")
# Where the files go: resources/, or another folder (the test that checks the committed files
# against a fresh run).
OUT = os.environ.get("TAVRIX_ASSET_OUT", RESOURCES)
LICENSES = os.path.join(OUT, "licenses")
AWESOME = "/usr/share/fonts-font-awesome/fonts/fontawesome-webfont.ttf"
FIGTREE = os.path.join(RESOURCES, "Figtree-Bold.ttf")

WHITE = "#ffffff"
BLUE = "#4782c8"
GREY = "#6d7481"


def number(v):
    text = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


class Outline:
    """Path data in SVG units (y down) gathered from glyphs and simple shapes."""

    def __init__(self):
        self.parts = []  # (d, bounds)

    def add_glyph(self, font, glyph_name, x, baseline, scale):
        glyphs = font.getGlyphSet()
        pen = SVGPathPen(glyphs, ntos=number)
        glyphs[glyph_name].draw(TransformPen(pen, (scale, 0, 0, -scale, x, baseline)))
        bounds = BoundsPen(glyphs)
        glyphs[glyph_name].draw(TransformPen(bounds, (scale, 0, 0, -scale, x, baseline)))
        if bounds.bounds:
            self.parts.append((pen.getCommands(), bounds.bounds))

    def add_ring(self, cx, cy, r_outer, r_inner):
        # Outer circle one way round, inner the other: a hole under the non-zero rule.
        def circle(r, clockwise):
            sweep = 1 if clockwise else 0
            return (f"M{number(cx - r)} {number(cy)}"
                    f"A{number(r)} {number(r)} 0 1 {sweep} {number(cx + r)} {number(cy)}"
                    f"A{number(r)} {number(r)} 0 1 {sweep} {number(cx - r)} {number(cy)}Z")
        d = circle(r_outer, True) + circle(r_inner, False)
        self.parts.append((d, (cx - r_outer, cy - r_outer, cx + r_outer, cy + r_outer)))

    def bounds(self):
        xs0, ys0, xs1, ys1 = zip(*(b for _, b in self.parts))
        return min(xs0), min(ys0), max(xs1), max(ys1)

    def data(self):
        return "".join(d for d, _ in self.parts)


def awesome_font():
    return TTFont(AWESOME, lazy=True)


def figtree_font():
    return TTFont(FIGTREE, lazy=True)


def glyph_for(font, code_point):
    return font.getBestCmap()[code_point]


def add_awesome(outline, font, code_point, x, y, height):
    """A Font Awesome glyph with its em box's top-left at (x, y), em height `height`."""
    upm = font["head"].unitsPerEm
    ascent = font["hhea"].ascent
    scale = height / upm
    outline.add_glyph(font, glyph_for(font, code_point), x, y + ascent * scale, scale)


def text_width(font, text, cap_height, tracking):
    scale = cap_height / font["OS/2"].sCapHeight
    cmap = font.getBestCmap()
    metrics = font["hmtx"]
    advances = [metrics[cmap[ord(c)]][0] * scale for c in text]
    return sum(advances) + tracking * cap_height * (len(text) - 1), scale


def add_text(outline, font, text, x, baseline, cap_height, tracking=0.0, only=None):
    """Figtree outlines of `text`, left edge at x; `tracking` in cap heights between letters.
    With `only`, just the letters at those indices are drawn (the others keep their room)."""
    _, scale = text_width(font, text, cap_height, tracking)
    cmap = font.getBestCmap()
    metrics = font["hmtx"]
    for i, c in enumerate(text):
        name = cmap[ord(c)]
        if only is None or i in only:
            outline.add_glyph(font, name, x, baseline, scale)
        x += metrics[name][0] * scale + tracking * cap_height


def write_svg(file_name, layers, view=None, pad=0.0):
    """layers: list of (outline, colour). The view box is the first layer's bounds (or the
    given one) grown by `pad` on every side."""
    x0, y0, x1, y1 = view if view else layers[0][0].bounds()
    x0, y0, x1, y1 = x0 - pad, y0 - pad, x1 + pad, y1 + pad
    w, h = x1 - x0, y1 - y0
    paths = "".join(f'\n  <path fill="{colour}" d="{outline.data()}"/>' for outline, colour in layers)
    text = (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{number(w)}" height="{number(h)}" '
            f'viewBox="{number(x0)} {number(y0)} {number(w)} {number(h)}">{paths}\n</svg>\n')
    with open(os.path.join(OUT, file_name), "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


# ---- Icons ----------------------------------------------------------------------------------

# Single glyphs: file name -> Font Awesome code point.
GLYPH_ICONS = {
    "Undo Icon_v2.svg": 0xF0E2,         # rotate-left
    "undo_icon.svg": 0xF0E2,
    "undo_enabled_icon.svg": 0xF0E2,
    "Redo Icon_v2.svg": 0xF01E,         # rotate-right
    "redo_icon.svg": 0xF01E,
    "redo_enabled_icon.svg": 0xF01E,
    "save_icon.svg": 0xF0C7,            # floppy disk
    "trash_icon.svg": 0xF1F8,           # bin
    "folder_icon.svg": 0xF07B,          # folder
    "back_arrow.svg": 0xF060,           # arrow left
    "prev_icon.svg": 0xF053,            # chevron left
    "next_icon.svg": 0xF054,            # chevron right
    "next_enabled_icon.svg": 0xF054,
    "close_icon.svg": 0xF00D,           # cross
    "power.svg": 0xF011,                # power symbol
    "tooltips_icon.svg": 0xF0E5,        # speech bubble, outlined
    "tooltips_enabled_icon.svg": 0xF075,  # speech bubble, filled
    "thick_tooltips_enabled_icon.svg": 0xF27A,  # speech bubble with dots
    "check_for_updates.svg": 0xF0ED,    # download from cloud
    "re_analyze_button.svg": 0xF021,    # two circling arrows
}


def make_glyph_icons(awesome):
    for file_name, code_point in GLYPH_ICONS.items():
        outline = Outline()
        add_awesome(outline, awesome, code_point, 0, 0, 100)
        write_svg(file_name, [(outline, WHITE)], pad=2)


def rotated_awesome(outline, font, code_point, cx, cy, height, degrees):
    """A Font Awesome glyph of em height `height` centred on (cx, cy), turned clockwise."""
    upm = font["head"].unitsPerEm
    scale = height / upm
    glyphs = font.getGlyphSet()
    name = glyph_for(font, code_point)
    probe = BoundsPen(glyphs)
    glyphs[name].draw(probe)
    gx = (probe.bounds[0] + probe.bounds[2]) / 2
    gy = (probe.bounds[1] + probe.bounds[3]) / 2
    a = math.radians(degrees)
    # font units (y up) about the glyph's centre -> SVG units (y down), turned by a
    xx, xy = scale * math.cos(a), scale * math.sin(a)
    yx, yy = scale * math.sin(a), -scale * math.cos(a)
    dx = cx - (xx * gx + yx * gy)
    dy = cy - (xy * gx + yy * gy)
    matrix = (xx, xy, yx, yy, dx, dy)
    pen = SVGPathPen(glyphs, ntos=number)
    glyphs[name].draw(TransformPen(pen, matrix))
    bounds = BoundsPen(glyphs)
    glyphs[name].draw(TransformPen(bounds, matrix))
    outline.parts.append((pen.getCommands(), bounds.bounds))


def make_pressed_and_switch_icons(awesome):
    # Widgets fit an icon's outline to their box, so a pressed look must differ in shape, not
    # only in size: the re-analyse arrows are drawn a little further round.
    pressed = Outline()
    rotated_awesome(pressed, awesome, 0xF021, 50, 50, 100, 30)
    write_svg("re_analyze_button_pressed.svg", [(pressed, WHITE)], pad=2)

    # Module on/off switches: the power symbol, in a thick ring while active and a thin one
    # while an inactive switch is held; held switches draw the symbol smaller in the ring.
    for file_name, ring_width, symbol in [("module_on_off_active.svg", 8, 72),
                                          ("module_on_off_pressed.svg", 8, 60),
                                          ("module_on_off_inactive.svg", 0, 72),
                                          ("module_on_off_inactive_pressed.svg", 3, 60)]:
        outline = Outline()
        if ring_width:
            outline.add_ring(60, 60, 60, 60 - ring_width)
        add_awesome(outline, awesome, 0xF011, 60 - symbol * 0.43, 60 - symbol * 0.5 - symbol / 12, symbol)
        write_svg(file_name, [(outline, WHITE)], view=(0, 0, 120, 120), pad=2)


def make_link_icons(awesome, figtree):
    # The credit screen's link buttons: a glyph above its caption, one outline.
    for file_name, code_point, caption in [("support_icon.svg", 0xF1CD, "SUPPORT"),
                                           ("user_guide_icon.svg", 0xF02D, "USER GUIDE"),
                                           ("updates_icon.svg", 0xF1DA, "UPDATES")]:
        outline = Outline()
        width, _ = text_width(figtree, caption, 20, 0.12)
        add_awesome(outline, awesome, code_point, width / 2 - 28, 0, 56)
        add_text(outline, figtree, caption, 0, 86, 20, 0.12)
        write_svg(file_name, [(outline, WHITE)], pad=2)


# ---- Logos ----------------------------------------------------------------------------------

def make_logos(figtree):
    # Product wordmark: white letters with the "V" in the accent colour as its own layer, so
    # that the editor can give the accent a glow. Both files share one view box.
    word = "TAVRIX"
    white = Outline()
    add_text(white, figtree, word, 0, 100, 100, 0.16, only={0, 1, 3, 4, 5})
    accent = Outline()
    add_text(accent, figtree, word, 0, 100, 100, 0.16, only={2})
    view = white.bounds()
    write_svg("product_logo.svg", [(white, WHITE)], view=view, pad=2)
    write_svg("product_logo_l2.svg", [(accent, BLUE)], view=view, pad=2)

    # Maker's marks: "QOR" (small and large) and "QOR AUDIO".
    qor = Outline()
    add_text(qor, figtree, "QOR", 0, 100, 100, 0.06)
    write_svg("qor_logo.svg", [(qor, WHITE)], pad=2)
    large = Outline()
    add_text(large, figtree, "QOR", 0, 200, 200, 0.06)
    write_svg("qor_logo_large.svg", [(large, WHITE)], pad=4)
    full = Outline()
    add_text(full, figtree, "QOR AUDIO", 0, 100, 100, 0.2)
    write_svg("qor_full_logo.svg", [(full, WHITE)], pad=2)


def main():
    os.makedirs(LICENSES, exist_ok=True)
    awesome = awesome_font()
    figtree = figtree_font()
    make_glyph_icons(awesome)
    make_pressed_and_switch_icons(awesome)
    make_link_icons(awesome, figtree)
    make_logos(figtree)
    shutil.copyfile("/usr/share/doc/fonts-font-awesome/copyright",
                    os.path.join(LICENSES, "FontAwesome-copyright.txt"))
    print("icons and logos written")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the editor's embedded fonts in resources/.

Figtree Medium and Bold come from the npm package @fontsource/figtree (web fonts, latin
subset); they are unpacked from its woff2 (or woff) files into plain TrueType files with
fontTools, and their naming is made uniform so that FreeType reports family "Figtree" with
style "Medium" or "Bold". "Arial" is drawn with Liberation Sans from Debian's fonts-liberation2,
cut down to the Latin-1 characters the editor shows.

The outputs are committed; run this again only to refresh them:
    tools/assets/make_fonts.py [path of the unpacked npm package]
Without a path the package is fetched with `npm pack` into a temporary folder.
Needs python3-fonttools and python3-brotli (Debian), npm for the fetch.
The output is deterministic: no time stamps are recalculated.
"""
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RESOURCES = os.path.join(ROOT, "resources")
LICENSES = os.path.join(RESOURCES, "licenses")
LIBERATION = "/usr/share/fonts/truetype/liberation2"

FIGTREE = [  # (weight, style, output file)
    (500, "Medium", "Figtree-Medium.ttf"),
    (700, "Bold", "Figtree-Bold.ttf"),
]
LIBERATION_FONTS = [("LiberationSans-Regular.ttf", "Regular"), ("LiberationSans-Bold.ttf", "Bold")]
# Printable ASCII, Latin-1, and the dashes, quotes, ellipsis and bullet of UI text.
LATIN1 = list(range(0x20, 0x7F)) + list(range(0xA0, 0x100)) + [
    0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x2212]


def fetch_package(work):
    subprocess.run(["npm", "pack", "--silent", "@fontsource/figtree"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    tarball = [f for f in os.listdir(work) if f.endswith(".tgz")][0]
    with tarfile.open(os.path.join(work, tarball)) as tar:
        tar.extractall(work)
    return os.path.join(work, "package")


def set_names(font, family, style):
    """Writes the name records FreeType and the OS read, Windows and Mac platforms alike."""
    ribbi = style in ("Regular", "Bold")
    full = family if style == "Regular" else f"{family} {style}"
    post_script = f"{family}-{style}"
    version = font["name"].getDebugName(5) or "Version 1.0"
    copyright_text = font["name"].getDebugName(0) or ""
    records = {
        0: copyright_text,
        1: family if ribbi else full,
        2: style if ribbi else "Regular",
        3: f"{version.replace('Version ', '')};{post_script}",
        4: full,
        5: version,
        6: post_script,
        13: "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
        14: "https://openfontlicense.org",
        16: family,
        17: style,
    }
    name = font["name"]
    name.names = [r for r in name.names if r.nameID >= 256]
    for name_id, text in records.items():
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)


def make_figtree(package):
    files = os.path.join(package, "files")
    for weight, style, out in FIGTREE:
        source = None
        for ext in ("woff2", "woff"):
            candidate = os.path.join(files, f"figtree-latin-{weight}-normal.{ext}")
            if os.path.exists(candidate):
                source = candidate
                break
        if source is None:
            sys.exit(f"make_fonts: no latin {weight} web font in {files}")
        font = TTFont(source, recalcTimestamp=False)
        font.flavor = None
        set_names(font, "Figtree", style)
        font.save(os.path.join(RESOURCES, out), reorderTables=True)
        print("wrote", out, "from", os.path.basename(source))
    shutil.copyfile(os.path.join(package, "LICENSE"), os.path.join(LICENSES, "Figtree-OFL.txt"))


def make_liberation():
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.recalc_timestamp = False
    options.hinting = True
    for file_name, style in LIBERATION_FONTS:
        font = subset.load_font(os.path.join(LIBERATION, file_name), options, dontLoadGlyphNames=False)
        font.recalcTimestamp = False
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=LATIN1)
        subsetter.subset(font)
        subset.save_font(font, os.path.join(RESOURCES, file_name), options)
        print("wrote", file_name, "(subset of", style + ")")
    doc = "/usr/share/doc/fonts-liberation2/copyright"
    shutil.copyfile(doc, os.path.join(LICENSES, "LiberationSans-copyright.txt"))


def main():
    os.makedirs(LICENSES, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        package = sys.argv[1] if len(sys.argv) > 1 else fetch_package(work)
        make_figtree(package)
    make_liberation()


if __name__ == "__main__":
    main()

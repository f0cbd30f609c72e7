"""Derives the cheque page's serif family, whose default digits are lining figures.

Usage: derive_lining.py REGULAR.ttf ITALIC.ttf BOLD.ttf OUTPUT_FOLDER

EB Garamond sets old-style figures by default, so an account number reads as
a row of small letters. Regular and Italic carry lining digits ("zero.lnum" ..
"nine.lnum"): the digits' outlines are replaced by them. Bold has none: its
digits are drawn from Regular's lining outlines, thickened by the union of the
outline shifted about its stem difference, and scaled to Bold's own advance
widths. Every glyph the faces had keeps its advance width, so text measures
and aligns as it did.

Bold covers only Basic Latin and the Latin-1 signs, so fontconfig, which
ranks the languages a face covers before its weight, would answer a bold
request with Regular. The derived Bold also gets every character of Regular
it lacks, emboldened the same way, so the four members cover the same
languages and differ only in weight and slant.

The font's licence reserves the name "EB Garamond": the derived family is
named "Voq73 Cheque Serif" in every name entry but the copyright and licence
ones, which are kept as they are.
"""
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import ttProgram

FAMILY = "Voq73 Cheque Serif"
RESERVED = "Garamond"
DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
# Bold's stems are about this much wider than Regular's, in font units.
BOLD_GROWTH = 55
# Copyright, licence and licence address: kept as the font's authors wrote them.
KEPT_NAMES = (0, 13, 14)
# Typographic family and style, WWS family and style, variations prefix: a
# static family of four needs none of them.
DROPPED_NAMES = (16, 17, 21, 22, 25)
STYLES = {"Regular": (400, False), "Italic": (400, True), "Bold": (700, False)}


def rename(font, style):
    """Names every entry after the derived family and sets the style's bits."""
    full = f"{FAMILY} {style}" if style != "Regular" else FAMILY
    ps = FAMILY.replace(" ", "") + "-" + style
    values = {1: FAMILY, 2: style, 3: f"{ps};derived", 4: full, 6: ps, 18: full}
    table = font["name"]
    table.names = [r for r in table.names if r.nameID not in DROPPED_NAMES]
    for record in table.names:
        if record.nameID in values:
            record.string = values[record.nameID]
    stray = [
        r.nameID
        for r in table.names
        if r.nameID not in KEPT_NAMES and RESERVED.lower() in r.toUnicode().lower()
    ]
    if stray:
        sys.exit(f"derive_lining: name entries {sorted(set(stray))} still carry the reserved name")
    weight, italic = STYLES[style]
    os2, head = font["OS/2"], font["head"]
    os2.usWeightClass = weight
    # fsSelection: bit 0 italic, bit 5 bold, bit 6 regular; macStyle: bit 0 bold, bit 1 italic.
    os2.fsSelection &= ~0b1100001
    os2.fsSelection |= (1 if italic else 0) | (1 << 5 if weight >= 700 else 0)
    if not italic and weight < 700:
        os2.fsSelection |= 1 << 6
    head.macStyle = (1 if weight >= 700 else 0) | (2 if italic else 0)


def keep_width(font, name, glyph, advance):
    """Sets `name`'s outline to `glyph` with the advance width `advance`."""
    glyf = font["glyf"]
    glyf[name] = glyph
    glyph.recalcBounds(glyf)
    font["hmtx"][name] = (advance, getattr(glyph, "xMin", 0))


def flat(glyph_set, name):
    """The glyph's contours, its components drawn in."""
    recording = DecomposingRecordingPen(glyph_set)
    glyph_set[name].draw(recording)
    return recording


def outline(glyph_set, name, transform):
    """The glyph's outline through `transform`, as a TrueType glyph."""
    pen = TTGlyphPen(None)
    flat(glyph_set, name).replay(TransformPen(pen, transform))
    return pen.glyph()


def emboldened(glyph_set, name, x_scale):
    """Regular's `name` thickened by BOLD_GROWTH: the union of the outline at
    the corners of a rectangle of the growth (overlapping contours fill as one
    under the non-zero rule), its width scaled by `x_scale` first."""
    pen = TTGlyphPen(None)
    shape = flat(glyph_set, name)
    for dx, dy in ((0, 0), (BOLD_GROWTH, 0), (0, BOLD_GROWTH / 2), (BOLD_GROWTH, BOLD_GROWTH / 2)):
        shape.replay(TransformPen(pen, (x_scale, 0, 0, 1, dx, dy - BOLD_GROWTH / 4)))
    return pen.glyph()


def lining_in_place(font):
    """Regular and Italic: each digit drawn as its lining glyph, in its own width."""
    hmtx, glyph_set = font["hmtx"], font.getGlyphSet()
    for d in DIGITS:
        lining = d + ".lnum"
        shift = (hmtx[d][0] - hmtx[lining][0]) / 2
        keep_width(font, d, outline(glyph_set, lining, (1, 0, 0, 1, shift, 0)), hmtx[d][0])


def lining_bold(bold, regular):
    """Bold: Regular's lining digits thickened and fitted to Bold's advances."""
    glyph_set = regular.getGlyphSet()
    for d in DIGITS:
        lining = d + ".lnum"
        target = bold["hmtx"][d][0]
        scale = (target - BOLD_GROWTH) / regular["hmtx"][lining][0]
        keep_width(bold, d, emboldened(glyph_set, lining, scale), target)


def complete_bold(bold, regular):
    """Bold: every character of Regular's it lacks, emboldened from Regular."""
    glyph_set = regular.getGlyphSet()
    regular_map, bold_map = regular.getBestCmap(), bold.getBestCmap()
    order = list(bold.getGlyphOrder())
    known = set(order)
    added = {}
    for code, name in sorted(regular_map.items()):
        if code in bold_map or code > 0xFFFF:
            continue
        if name not in known:
            advance = regular["hmtx"][name][0] + BOLD_GROWTH if regular["hmtx"][name][0] else 0
            order.append(name)
            known.add(name)
            added[name] = advance
        for table in bold["cmap"].tables:
            if table.isUnicode() and table.format in (4, 12):
                table.cmap[code] = name
    bold.setGlyphOrder(order)
    bold["glyf"].glyphOrder = order
    for name, advance in added.items():
        keep_width(bold, name, emboldened(glyph_set, name, 1), advance)
    # The code-page and Unicode-range bits say what the face covers.
    for field in ("ulUnicodeRange1", "ulUnicodeRange2", "ulUnicodeRange3", "ulUnicodeRange4",
                  "ulCodePageRange1", "ulCodePageRange2"):
        setattr(bold["OS/2"], field, getattr(regular["OS/2"], field))


def drop_hinting(font, names):
    """The instructions of these glyphs were written for other outlines."""
    for name in names:
        program = ttProgram.Program()
        program.fromBytecode(b"")
        font["glyf"][name].program = program


def main(regular_path, italic_path, bold_path, out):
    regular = TTFont(regular_path)
    for path, style in ((regular_path, "Regular"), (italic_path, "Italic")):
        font = TTFont(path)
        lining_in_place(font)
        drop_hinting(font, DIGITS)
        rename(font, style)
        font.save(f"{out}/Voq73ChequeSerif-{style}.ttf")
    bold = TTFont(bold_path)
    before = set(bold.getGlyphOrder())
    lining_bold(bold, regular)
    complete_bold(bold, regular)
    drop_hinting(bold, DIGITS + [n for n in bold.getGlyphOrder() if n not in before])
    rename(bold, "Bold")
    bold.save(f"{out}/Voq73ChequeSerif-Bold.ttf")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.split("\n\n")[1])
    main(*sys.argv[1:5])

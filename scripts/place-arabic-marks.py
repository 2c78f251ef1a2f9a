#!/usr/bin/env python3
"""Places the Arabic marks of the Cairo fonts through glyph substitution.

Cairo puts its vowel marks (damma, shadda, tanween...) over and under their
letters with GPOS mark anchors. WebKitGTK's Skia text drawing keeps the glyph
advances HarfBuzz returns but drops their offsets, so in the desktop program
every such mark sits at its bare position, and a run that starts with a mark
is drawn shifted as a whole. This script adds, for each (letter, mark) pair
the anchors join, a copy of the mark already moved to where the anchors put
it, and a contextual substitution (in the required 'rlig' feature, after the
letter forms and ligatures) that picks that copy after that letter. The moved
copies have no offset left to lose, so WebKit and Chromium draw them alike;
marks the substitution does not reach keep the font's own anchors.

Usage: place-arabic-marks.py FONT.woff2 [...]   (rewrites each file in place)
"""
import sys

from fontTools.otlLib import builder
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables as ot
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

ARG_1_AND_2_ARE_WORDS = 0x0001
ARGS_ARE_XY_VALUES = 0x0002
MARK_CLASS = 3


def anchor_point(anchor):
    return (anchor.XCoordinate, anchor.YCoordinate)


def mark_attachments(gpos):
    """(marks by class with their anchors, [(class, anchor, [base glyphs])]) of the 'mark' feature."""
    indices = set()
    for record in gpos.FeatureList.FeatureRecord:
        if record.FeatureTag == 'mark':
            indices.update(record.Feature.LookupListIndex)
    marks = {}
    groups = {}
    for index in sorted(indices):
        lookup = gpos.LookupList.Lookup[index]
        for subtable in lookup.SubTable:
            if lookup.LookupType == 9:
                subtable = subtable.ExtSubTable
            if subtable.LookupType not in (4, 5):
                continue
            for mark, record in zip(subtable.MarkCoverage.glyphs, subtable.MarkArray.MarkRecord):
                marks.setdefault(record.Class, {}).setdefault(mark, anchor_point(record.MarkAnchor))
            if subtable.LookupType == 4:
                pairs = [(base, record.BaseAnchor)
                         for base, record in zip(subtable.BaseCoverage.glyphs, subtable.BaseArray.BaseRecord)]
            else:
                # A mark after a ligature belongs to its last part.
                pairs = [(lig, attach.ComponentRecord[-1].LigatureAnchor)
                         for lig, attach in zip(subtable.LigatureCoverage.glyphs,
                                                subtable.LigatureArray.LigatureAttach)]
            for base, anchors in pairs:
                for mark_class, anchor in enumerate(anchors or []):
                    if anchor is not None:
                        groups.setdefault((mark_class, anchor_point(anchor)), set()).add(base)
    return marks, groups


def moved_mark(font, mark, dx, dy, made):
    name = made.get((mark, dx, dy))
    if name:
        return name
    name = f'{mark}.at{dx}_{dy}'.replace('-', 'm')
    component = GlyphComponent()
    component.glyphName = mark
    component.x, component.y = dx, dy
    component.flags = ARG_1_AND_2_ARE_WORDS | ARGS_ARE_XY_VALUES
    glyph = Glyph()
    glyph.numberOfContours = -1
    glyph.components = [component]
    font['glyf'][name] = glyph
    font['hmtx'][name] = (0, 0)
    made[(mark, dx, dy)] = name
    return name


def place_marks(path):
    font = TTFont(path)
    if 'GPOS' not in font or 'GSUB' not in font or 'glyf' not in font:
        return 0
    gsub = font['GSUB'].table
    marks, groups = mark_attachments(font['GPOS'].table)
    if not groups:
        return 0

    order = list(font.getGlyphOrder())
    made = {}
    substitutions = []  # (bases, marks of the class, {mark: moved copy})
    for (mark_class, (bx, by)), bases in sorted(groups.items()):
        mapping = {}
        for mark, (mx, my) in sorted(marks.get(mark_class, {}).items()):
            mapping[mark] = moved_mark(font, mark, bx - mx, by - my, made)
        if mapping:
            substitutions.append((sorted(bases), sorted(mapping), mapping))
    order.extend(sorted(made.values(), key=lambda name: name))
    font.setGlyphOrder(order)
    font['glyf'].glyphOrder = order
    glyph_map = font.getReverseGlyphMap(rebuild=True)
    for name in made.values():
        font['glyf'][name].recalcBounds(font['glyf'])
        font['hmtx'][name] = (0, font['glyf'][name].xMin)

    lookups = gsub.LookupList.Lookup
    chain = []
    for bases, covered, mapping in substitutions:
        single = builder.buildLookup([builder.buildSingleSubstSubtable(mapping)])
        lookups.append(single)
        rule = ot.ChainContextSubst()
        rule.Format = 3
        rule.BacktrackCoverage = [builder.buildCoverage(bases, glyph_map)]
        rule.InputCoverage = [builder.buildCoverage(covered, glyph_map)]
        rule.LookAheadCoverage = []
        rule.BacktrackGlyphCount, rule.InputGlyphCount, rule.LookAheadGlyphCount = 1, 1, 0
        record = ot.SubstLookupRecord()
        record.SequenceIndex, record.LookupListIndex = 0, len(lookups) - 1
        rule.SubstLookupRecord = [record]
        rule.SubstCount = 1
        chain.append(rule)
    chain_lookup = builder.buildLookup(chain)
    lookups.append(chain_lookup)
    gsub.LookupList.LookupCount = len(lookups)
    chain_index = len(lookups) - 1
    features = [record for record in gsub.FeatureList.FeatureRecord if record.FeatureTag == 'rlig']
    if not features:
        raise SystemExit(f'{path}: no rlig feature to carry the mark substitution')
    for record in features:
        record.Feature.LookupListIndex.append(chain_index)
        record.Feature.LookupCount = len(record.Feature.LookupListIndex)

    classes = font['GDEF'].table.GlyphClassDef.classDefs
    for name in made.values():
        classes[name] = MARK_CLASS
    # Nothing reads the glyph names, and the moved copies would double their size.
    font['post'].formatType = 3.0
    font.save(path)
    return len(made)


def main(paths):
    for path in paths:
        count = place_marks(path)
        print(f'{path}: {count} placed marks')


if __name__ == '__main__':
    main(sys.argv[1:])

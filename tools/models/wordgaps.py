"""Word grouping on traced lines: where the page's word groups (a port of `wordGroups` in
canvas/recognition/ink_geometry.cpp) merge two written words or split one. The training side
(training fonts and books) is for finding a rule; the held-out lines only check it.

Usage: FONTCONFIG_FILE=... /usr/bin/python3 tools/models/wordgaps.py [train|heldout] [lines a font]
"""
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "router"))
import corpus  # noqa: E402
import fonthand  # noqa: E402
import fontink  # noqa: E402
import pathlines  # noqa: E402

WORD_GAP = 12.0


def boxes_of(strokes, width=1.0):
    return [(s[:, 0].min() - width, s[:, 1].min() - width, s[:, 0].max() + width, s[:, 1].max() + width)
            for s in strokes]


def word_gap(gaps, height, always_share=0.5, typical_times=3.0, least_share=0.15, jump_share=0.08, ratio=1.5):
    s = sorted(gaps)
    typical = max(s[len(s) // 2], 0.05 * height) if s else 0.0
    always = max(WORD_GAP, always_share * height)
    best, threshold = 0.0, always
    for i in range(len(s) - 1):
        if s[i + 1] > always:
            break
        below, above = max(s[i], 0.0), s[i + 1]
        jump = above - below
        if above < least_share * height or above < ratio * max(below, 0.05 * height) or above < typical_times * typical or \
                jump < jump_share * height:
            continue
        if jump > best:
            best, threshold = jump, (below + above) / 2
    return threshold


def word_groups(boxes, **rule):
    """Groups of box positions, as the app's wordGroups."""
    order = sorted(range(len(boxes)), key=lambda i: boxes[i][0])
    gaps, reach = [], boxes[order[0]][2]
    for k in order[1:]:
        gaps.append(boxes[k][0] - reach)
        reach = max(reach, boxes[k][2])
    height = max(b[3] for b in boxes) - min(b[1] for b in boxes)
    gap = word_gap(gaps, height, **rule)
    groups = [[order[0]]]
    for k in range(1, len(order)):
        if gaps[k - 1] > gap:
            groups.append([])
        groups[-1].append(order[k])
    # A dot or an accent set apart joins the nearer neighbour.
    spans = [span(boxes, g) for g in groups]
    g = 0
    while g < len(groups) and len(groups) > 1:
        x0, y0, x1, y1 = spans[g]
        if x1 - x0 >= 0.3 * height or y1 - y0 >= 0.3 * height:
            g += 1
            continue
        left = x0 - spans[g - 1][2] if g > 0 else np.inf
        right = spans[g + 1][0] - x1 if g + 1 < len(groups) else np.inf
        into = g - 1 if left <= right else g + 1
        groups[into] += groups[g]
        spans[into] = span(boxes, groups[into])
        del groups[g], spans[g]
    return groups


def span(boxes, group):
    b = [boxes[i] for i in group]
    return min(x[0] for x in b), min(x[1] for x in b), max(x[2] for x in b), max(x[3] for x in b)


def traced_words(text, family, rng):
    """The line's strokes scaled as pathlines.py scales them, and each stroke's word index."""
    strokes = pathlines.traced(text, family, rng)
    # Word of a stroke: by its centre against the line's own word spans (the ink's x range of each
    # word traced alone, laid where Pango puts it).
    k_units = fontink.UNITS / fontink.PX
    raw = fontink.trace(text, family, random.Random(0))
    left = np.concatenate(raw)[:, 0].min()
    ref = np.concatenate(fontink.trace("dhl", family, random.Random(0)))
    k = pathlines.HEIGHT / max(np.ptp(ref[:, 1]), 1.0)
    starts, at = [], 0
    for w in text.split(" "):
        starts.append(at)
        at += len(w) + 1
    edges = [prefix_width(text[:s], family) * k_units for s in starts[1:]]
    edges = [(e + fontink.PX * k_units - left) * k + 40 for e in edges]
    owner = [int(np.searchsorted(edges, (s[:, 0].min() + s[:, 0].max()) / 2)) for s in strokes]
    return strokes, owner


def prefix_width(text, family):
    import cairo
    from gi.repository import Pango, PangoCairo
    layout = PangoCairo.create_layout(cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, 8, 8)))
    layout.set_font_description(Pango.FontDescription.from_string(f"{family} {fontink.PX}px"))
    layout.set_text(text, -1)
    return layout.get_pixel_extents()[1].width


def score(lines, groups_of=word_groups, show=False):
    merged_lines = merged_words = split_words = 0
    for text, family, strokes, owner in lines:
        groups = groups_of(boxes_of(strokes))
        words = len(text.split(" "))
        merges = sum(len({owner[i] for i in g}) - 1 for g in groups)
        splits = sum(len({tuple(sorted(i for i in g if owner[i] == w)) for g in groups} - {()}) - 1
                     for w in range(words))
        merged_lines += merges > 0
        merged_words += merges
        split_words += splits
        if show and (merges or splits):
            print(f"  {family}: {text!r}: {merges} merged, {splits} split")
    return merged_lines, merged_words, split_words


def training_lines(per_font, seed=11):
    """Lines of the training books in each training font (the DejaVu faces are no handwriting)."""
    sentences, _ = corpus.training_text()
    fonts = [f for f in fonthand.TRAIN_FONTS if not f.startswith("DejaVu")]
    all_texts = pathlines.texts(per_font * len(fonts), seed, sentences)
    rng = random.Random(seed)
    out = []
    for i, family in enumerate(fonts):
        for text in all_texts[i * per_font:(i + 1) * per_font]:
            strokes, owner = traced_words(text, family, rng)
            out.append((text, family, strokes, owner))
    return out


def heldout_lines():
    texts = pathlines.texts(pathlines.PER_FONT * len(pathlines.FONTS), pathlines.SEED)
    rng = random.Random(pathlines.SEED)
    out = []
    for i, family in enumerate(pathlines.FONTS):
        for text in texts[i * pathlines.PER_FONT:(i + 1) * pathlines.PER_FONT]:
            strokes, owner = traced_words(text, family, rng)
            out.append((text, family, strokes, owner))
    return out


def main():
    which = sys.argv[1] if len(sys.argv) > 1 else "train"
    lines = training_lines(int(sys.argv[2]) if len(sys.argv) > 2 else 8) if which == "train" else heldout_lines()
    m, w, s = score(lines, show=True)
    print(f"{which}: {len(lines)} lines; {m} with merged words ({w} words lost), {s} words split")


if __name__ == "__main__":
    main()

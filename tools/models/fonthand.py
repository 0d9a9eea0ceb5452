"""Training ink from handwriting fonts: text set in an OFL font (the fontsource packages of the npm
registry), thinned to pen paths by the router's skeleton tracer, then augmented as the Hershey ink
is. The fonts the held-out lines use (`pathlines.FONTS`) never appear here.

The fonts: `npm pack @fontsource/<name>` for each of TRAIN_FONTS in a temporary folder, the
latin-400 woff turned into TTF with python3-fonttools, and FONTCONFIG_FILE naming that folder.
"""
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "router"))
import fontink  # noqa: E402
import hershey  # noqa: E402

TRAIN_FONTS = ["Annie Use Your Telescope", "Architects Daughter", "Comic Neue", "Coming Soon", "Covered By Your Grace",
               "Delius", "Gaegu", "Gloria Hallelujah", "Gochi Hand", "Handlee", "Itim", "Just Another Hand", "Mali",
               "Mansalva", "Neucha", "Nothing You Could Do", "Pangolin", "Reenie Beanie", "Satisfy", "Schoolbell",
               "Shadows Into Light", "Short Stack", "Sriracha", "Sue Ellen Francisco", "DejaVu Sans", "DejaVu Serif"]


def render(family, text, rng):
    """Augmented pen paths of `text` in `family` (page units, y down); the skeleton's stroke order
    is left to right, as the tracer finds the strokes."""
    strokes = fontink.trace(text, family, random.Random(int(rng.integers(1 << 30))))
    if not strokes:
        return []
    return hershey.augment(strokes, rng)


_print_faces = {}


def print_face(family):
    """`family`'s letters traced one by one, each written from its top as print is (a t's stem, then
    its bar; a d's stem, then its bowl), as a Hershey face {char: (left, right, strokes)}."""
    if family not in _print_faces:
        import corpus
        rng = random.Random(family)
        face = {ch: fontink.glyph(ch, family, rng, top_first=True) for ch in corpus.CHARSET + "?"}
        _print_faces[family] = face
    return _print_faces[family]


def render_print(family, text, rng):
    """Augmented pen paths of `text` printed letter by letter in `family`: no stroke runs from one
    letter into the next, and each letter varies (its size, slant, its strokes' order) as in
    `hershey.layout`."""
    glyph_rng = np.random.default_rng(int(rng.integers(1 << 30)))
    return hershey.render(print_face(family), text, rng, glyph_rng=glyph_rng)

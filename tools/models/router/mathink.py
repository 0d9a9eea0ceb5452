"""Handwritten-looking mathematics from Hershey glyphs: numbers, variables, operators, powers,
stacked fractions, roots, sums and integrals, laid out as boxes and written stroke by stroke.

Boxes are (strokes, width, top, bottom) in glyph units, y down, the baseline at y = 9.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import hershey  # noqa: E402

# Symbols the text faces lack, in the mathlow face's slots.
MATHLOW = {"±": "!", "×": "#", "·": "$", "≤": "&", "≥": "'", "Σ": ";", "∏": ":", "∫": "p", "∞": "_",
           "∂": "m", "→": "i"}
BASE = 9.0
_faces = {}


class FontFace(dict):
    """A handwriting font's glyphs, traced the first time each is asked for (per process)."""

    def __init__(self, family):
        super().__init__()
        self.family = family

    def __missing__(self, ch):
        import random
        import fontink
        self[ch] = fontink.glyph(ch, self.family, random.Random(ord(ch)))
        return self[ch]

    def get(self, ch, default=None):
        return self[ch]


def face(name):
    """A Hershey face by its name, or a font as "font:Family"."""
    if name not in _faces:
        _faces[name] = FontFace(name[5:]) if name.startswith("font:") else hershey.load_face(name)
    return _faces[name]


def glyph(fc, ch):
    if ch in MATHLOW and MATHLOW[ch]:
        left, right, strokes = face("mathlow")[MATHLOW[ch]]
    else:
        left, right, strokes = fc.get(ch, fc["?"])
    return ([s - np.array([left, 0.0]) for s in strokes], float(right - left), -12.0, 9.0)


def shift(box, dx, dy):
    strokes, w, top, bot = box
    return ([s + np.array([dx, dy]) for s in strokes], w, top + dy, bot + dy)


def row(boxes, rng, gap=(0.0, 3.0)):
    strokes, x, top, bot = [], 0.0, 0.0, 0.0
    for b in boxes:
        s, w, t, bo = shift(b, x, 0.0)
        strokes += s
        x += w + rng.uniform(*gap)
        top, bot = min(top, t), max(bot, bo)
    return strokes, x, top, bot


def scaled(box, k, raise_by):
    strokes, w, top, bot = box
    f = lambda y: (y - BASE) * k + BASE - raise_by  # noqa: E731
    return ([np.stack([s[:, 0] * k, f(s[:, 1])], 1) for s in strokes], w * k, f(top), f(bot))


def text(fc, s, rng):
    return row([glyph(fc, c) for c in s], rng, (-0.5, 1.0))


def frac(num, den, rng):
    w = max(num[1], den[1]) + rng.uniform(2, 8)
    bar = -2.0 + rng.uniform(-1, 1)
    n = shift(num, (w - num[1]) / 2, bar - 3 - num[3])
    d = shift(den, (w - den[1]) / 2, bar + 3 - den[2])
    line = np.array([[0.0, bar], [w, bar + rng.uniform(-1, 1)]])
    return n[0] + d[0] + [line], w, n[2], d[3]


def sqrt(inner, rng):
    s, w, top, bot = shift(inner, 10.0, 0.0)
    hook = np.array([[0.0, 2.0], [2.5, 0.0], [5.5, bot], [9.0, top - 3], [10 + w + 2, top - 3 + rng.uniform(-1, 1)]])
    return [hook] + s, w + 12, top - 3, bot


def number(rng):
    n = int(rng.choice([1, 1, 1, 2, 2, 3]))
    s = str(rng.integers(1 if n > 1 else 0, 10)) + "".join(str(rng.integers(0, 10)) for _ in range(n - 1))
    if rng.random() < 0.08:
        s += "." + str(rng.integers(0, 10))
    return s


VARS = "xyzabnkt"


def term(fc, rng, depth=0):
    r = rng.random()
    if depth < 2 and r < 0.12:
        return frac(expr(fc, rng, depth + 1, 2), expr(fc, rng, depth + 1, 2), rng)
    if depth < 2 and r < 0.18:
        return sqrt(term(fc, rng, depth + 1), rng)
    if depth < 2 and r < 0.25:
        return row([glyph(fc, "("), expr(fc, rng, depth + 1, 3), glyph(fc, ")")], rng)
    parts = []
    if r < 0.6:
        parts.append(text(fc, number(rng), rng))
    if r >= 0.45 or not parts:
        parts.append(glyph(fc, VARS[rng.integers(len(VARS))]))
        if rng.random() < 0.35:
            parts.append(scaled(text(fc, str(rng.integers(2, 5)) if rng.random() < 0.8 else "n", rng), 0.6, 9.0))
    return row(parts, rng, (-0.5, 1.5))


OPS = ["+", "+", "-", "-", "×", "·", "/", "=", "<", ">", "≤", "±"]


def expr(fc, rng, depth=0, most=4):
    boxes = [term(fc, rng, depth)]
    for _ in range(rng.integers(0, most)):
        boxes += [glyph(fc, OPS[rng.integers(len(OPS))]), term(fc, rng, depth)]
    return row(boxes, rng, (1.0, 5.0))


def statement(fc, rng):
    r = rng.random()
    if r < 0.45:
        box = row([expr(fc, rng), glyph(fc, "="), expr(fc, rng, 0, 2)], rng, (1.0, 5.0))
    elif r < 0.6:
        big = "∫" if rng.random() < 0.5 else "Σ"
        d = [text(fc, "d" + VARS[rng.integers(3)], rng)] if big == "∫" else []
        box = row([glyph(fc, big), expr(fc, rng, 1, 3)] + d, rng, (1.0, 4.0))
    elif r < 0.7:
        a = text(fc, "d" + "yf"[rng.integers(2)], rng)
        b = text(fc, "d" + "xt"[rng.integers(2)], rng)
        box = row([frac(a, b, rng), glyph(fc, "="), expr(fc, rng, 1, 3)], rng, (1.0, 5.0))
    else:
        box = expr(fc, rng)
    return box


def ink(face_name, rng):
    """Strokes (glyph units, y down) of one to three lines of mathematics in `face_name`."""
    fc = face(face_name)
    lines = int(rng.choice([1, 1, 1, 1, 2, 3]))
    strokes, y = [], 0.0
    for k in range(lines):
        s, w, top, bot = statement(fc, rng)
        if k:
            y += -top + rng.uniform(6, 14)
        strokes += [p + np.array([0.0, y]) for p in s]
        y += bot
    return strokes

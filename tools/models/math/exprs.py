"""School maths laid out as a student writes it, with the text the reader must give for it.

Numbers, variables a–z (but l and o), + − × ÷ = and the slash, brackets, powers (a small raised digit or letter,
read "x^2") and stacked fractions (read "a/2", or "(a+b)/2" when a side holds more than one term).
A layout is (strokes, width, top, bottom, text); strokes are (n, 2) arrays, y down.
"""
import numpy as np

from glyphs import BASE

OPS = ["+", "+", "-", "-", "×", "÷", "=", "/"]
# Variables: a–z but l and o, which students avoid in maths because they read as 1 and 0.
LETTERS = "abcdefghijkmnpqrstuvwxyz"
COMMON = "xyzabcnkt"


def shift(box, dx, dy):
    strokes, w, top, bot, text = box
    return [s + np.array([dx, dy]) for s in strokes], w, top + dy, bot + dy, text


def glyph(face, ch):
    strokes, w, top, bot = face.box(ch)
    return strokes, w, top, bot, ch


def row(boxes, rng, gap):
    strokes, x, top, bot, text = [], 0.0, 0.0, 0.0, ""
    for k, b in enumerate(boxes):
        if k:
            x += rng.uniform(*gap)
        s, w, t, bo, tx = shift(b, x, 0.0)
        strokes += s
        x += w
        top, bot, text = min(top, t), max(bot, bo), text + tx
    return strokes, x, top, bot, text


def chars(face, s, rng):
    return row([glyph(face, c) for c in s], rng, (-0.5, 1.5))


def raised(box, rng):
    """A power: the box at about 0.6 of its size with its baseline near the base's middle."""
    strokes, w, top, bot, text = box
    k = rng.uniform(0.5, 0.7)
    lift = rng.uniform(8.0, 12.0)
    f = lambda y: (y - BASE) * k + BASE - lift  # noqa: E731
    return ([np.stack([s[:, 0] * k, f(s[:, 1])], 1) for s in strokes], w * k, f(top), f(bot), "^" + text)


def frac(num, den, rng):
    w = max(num[1], den[1]) + rng.uniform(2, 8)
    bar = -2.0 + rng.uniform(-1, 1)
    n = shift(num, (w - num[1]) / 2 + rng.uniform(-1, 1), bar - rng.uniform(2, 4) - num[3])
    d = shift(den, (w - den[1]) / 2 + rng.uniform(-1, 1), bar + rng.uniform(2, 4) - den[2])
    line = np.array([[0.0, bar], [w, bar + rng.uniform(-1, 1)]])
    side = lambda t: t if t.isalnum() or (t.startswith("(") and t.endswith(")") and t.count("(") == 1) else "(" + t + ")"  # noqa: E731
    text = side(num[4]) + "/" + side(den[4])
    # The bar is written between the numerator and the denominator, as most students do.
    return n[0] + [line] + d[0], w, n[2], d[3], text


def number(rng):
    n = int(rng.choice([1, 1, 1, 2, 2, 2, 3]))
    return str(rng.integers(1 if n > 1 else 0, 10)) + "".join(str(rng.integers(0, 10)) for _ in range(n - 1))


def variable(rng):
    return COMMON[rng.integers(len(COMMON))] if rng.random() < 0.5 else LETTERS[rng.integers(len(LETTERS))]


def term(face, rng, depth=0):
    r = rng.random()
    if depth < 1 and r < 0.12:
        return frac(expr(face, rng, depth + 1, 2), expr(face, rng, depth + 1, 2), rng)
    if depth < 1 and r < 0.22:
        inner = row([glyph(face, "("), expr(face, rng, depth + 1, 2), glyph(face, ")")], rng, (0.0, 2.0))
        if rng.random() < 0.3:
            inner = row([inner, raised(chars(face, str(rng.integers(2, 4)), rng), rng)], rng, (-0.5, 1.0))
        return inner
    parts = []
    if r < 0.7:
        parts.append(chars(face, number(rng), rng))
    if r >= 0.5 or not parts:
        parts.append(glyph(face, variable(rng)))
    if rng.random() < 0.3:
        p = str(rng.integers(2, 10)) if rng.random() < 0.8 else variable(rng)
        parts.append(raised(chars(face, p, rng), rng))
    return row(parts, rng, (-0.5, 1.5))


def expr(face, rng, depth=0, most=3):
    boxes = [term(face, rng, depth)]
    for _ in range(rng.integers(0, most + 1)):
        op = OPS[rng.integers(len(OPS))]
        if op == "=":
            op = "+"
        boxes += [glyph(face, op), term(face, rng, depth)]
    return row(boxes, rng, (1.0, 5.0))


def statement(face, rng):
    r = rng.random()
    if r < 0.5:
        return row([expr(face, rng, 0, 2), glyph(face, "="), expr(face, rng, 0, 1)], rng, (1.0, 5.0))
    if r < 0.6:
        return row([chars(face, number(rng), rng)], rng, (1.0, 5.0))
    return expr(face, rng)


def parse(face, text, rng):
    """The layout of a plain expression text: "^c" raises one symbol, "(p)/(q)" or "a/b" right after a
    term stays inline (as written), so named test expressions come out as a student writes them."""
    boxes, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "^" and i + 1 < len(text):
            boxes.append(raised(chars(face, text[i + 1], rng), rng))
            i += 2
            continue
        boxes.append(glyph(face, c))
        i += 1
    return row(boxes, rng, (0.5, 3.5))


def sample(face, rng, max_tokens=20):
    while True:
        strokes, w, top, bot, text = statement(face, rng)
        if 0 < len(text) <= max_tokens:
            return strokes, text

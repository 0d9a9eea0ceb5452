"""Pen paths of the maths symbols, one glyph at a time, from two kinds of source:

- Hershey faces (pen strokes in writing order), the symbols a text face lacks from `mathlow`;
- outline fonts (Debian's TTFs and the OFL handwriting fonts of the fontsource npm packages, read
  from their .woff files with fontTools), drawn with Cairo, thinned and traced into strokes by the
  router's skeleton tracer (`router/fontink.py`).

A glyph box is (strokes, advance, top, bottom) in Hershey units: y down, baseline at 9, digits about
21 units tall, so `hershey.augment` applies with its usual amplitudes.
"""
import os
import pickle
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "router"))
import hershey  # noqa: E402

BASE = 9.0
DIGIT_HEIGHT = 21.0
SYMBOLS = "0123456789abcdefghijklmnopqrstuvwxyz+-×÷=()/."
# What a font draws for a symbol: the true minus sign where the font has one.
FONT_CHAR = {"-": "−"}
HERSHEY_MATHLOW = {"×": "#"}

FONT_DIR = os.environ.get("MATH_FONT_DIR", "/tmp/tessary-math-fonts")
DEBIAN_FONTS = {
    "dejavu-sans": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "dejavu-serif": "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "noto-sans": "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "noto-serif": "/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf",
}
# fontsource package name -> the latin subset's regular face inside it.
NPM_FONTS = ["caveat", "kalam", "indie-flower", "handlee", "schoolbell", "gochi-hand", "delius", "neucha",
             "architects-daughter", "short-stack", "itim", "shadows-into-light", "patrick-hand", "gloria-hallelujah"]
HERSHEY_FACES = ["futural", "futuram", "rowmans", "rowmand", "timesr", "timesi", "scripts", "scriptc", "cursive"]

# Whole fonts and faces never seen in training: the held-out figures and the engine tests use them.
HELDOUT = {"patrick-hand", "gloria-hallelujah", "noto-serif", "futuram"}


def font_path(name):
    if name in DEBIAN_FONTS:
        return DEBIAN_FONTS[name]
    return os.path.join(FONT_DIR, name, "package", "files", f"{name}-latin-400-normal.woff")


def all_faces():
    return ["h:" + f for f in HERSHEY_FACES] + ["f:" + f for f in [*DEBIAN_FONTS, *NPM_FONTS]
                                                   if os.path.exists(font_path(f))]


# ---- Hershey ----

_hershey = {}


def _hface(name):
    if name not in _hershey:
        _hershey[name] = hershey.load_face(name)
    return _hershey[name]


def _division_sign(width=16.0):
    bar = np.array([[0.0, 0.0], [width, 0.0]])
    dot = lambda y: np.array([[width / 2 - 0.6, y], [width / 2 + 0.6, y + 0.3]])  # noqa: E731
    return [dot(-5.0), bar, dot(5.0)]


def hershey_glyph(face_name, ch):
    if ch == "÷":
        return [s + np.array([2.0, 0.0]) for s in _division_sign()], 20.0, -8.0, 8.0
    if ch in HERSHEY_MATHLOW:
        left, right, strokes = _hface("mathlow")[HERSHEY_MATHLOW[ch]]
    else:
        left, right, strokes = _hface(face_name).get(ch, _hface(face_name)["?"])
    strokes = [s - np.array([left, 0.0]) for s in strokes]
    allp = np.concatenate(strokes) if strokes else np.zeros((1, 2))
    return strokes, float(right - left), float(allp[:, 1].min()), float(allp[:, 1].max())


# ---- outline fonts ----

PX = 64  # em size of the bitmap the skeleton is taken from


def _outline_bitmap(font, ch):
    """(bool ink array, pixel x of the origin, pixel y of the baseline, advance in px) or None."""
    import cairo
    from fontTools.pens.basePen import BasePen

    cmap = font.getBestCmap()
    name = cmap.get(ord(ch))
    if name is None:
        return None
    gs = font.getGlyphSet()
    upem = font["head"].unitsPerEm
    k = PX / upem
    w = int(gs[name].width * k) + 2 * PX
    h = 3 * PX
    ox, oy = PX, 2 * PX
    surface = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    ctx = cairo.Context(surface)

    class Pen(BasePen):
        def _moveTo(self, p):
            ctx.move_to(ox + p[0] * k, oy - p[1] * k)

        def _lineTo(self, p):
            ctx.line_to(ox + p[0] * k, oy - p[1] * k)

        def _curveToOne(self, a, b, c):
            ctx.curve_to(ox + a[0] * k, oy - a[1] * k, ox + b[0] * k, oy - b[1] * k, ox + c[0] * k, oy - c[1] * k)

        def _closePath(self):
            ctx.close_path()

    gs[name].draw(Pen(gs))
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    ctx.fill()
    surface.flush()
    a = np.ndarray((h, surface.get_stride()), dtype=np.uint8, buffer=surface.get_data())[:, :w]
    return a > 110, ox, oy, gs[name].width * k


def _trace_bitmap(ink, rng):
    """Ink bitmap -> strokes in pixel xy, with dots (components the tracer leaves out) as short dabs."""
    import fontink
    from skimage.measure import label
    from skimage.morphology import skeletonize

    skel = skeletonize(ink)
    paths, key = fontink._paths(skel)
    strokes = [fontink._smooth(p, 2.0) for p in fontink._chain(paths, key, rng)]
    strokes = [s for s in strokes if len(s) >= 2]
    comps = label(ink, connectivity=2)
    for c in range(1, comps.max() + 1):
        ys, xs = np.nonzero(comps == c)
        inside = any(((np.round(s[:, 1]).astype(int).clip(0, ink.shape[0] - 1) >= ys.min()) &
                      (np.round(s[:, 1]) <= ys.max()) & (s[:, 0] >= xs.min() - 1) & (s[:, 0] <= xs.max() + 1)).any()
                     for s in strokes)
        if not inside:
            cx, cy = xs.mean(), ys.mean()
            strokes.append(np.array([[cx - 0.8, cy - 0.4], [cx + 0.8, cy + 0.4]]))
    # Writing order: left to right by where a stroke starts.
    strokes.sort(key=lambda s: s[:, 0].min())
    return strokes


def font_glyphs(name):
    """{symbol: box} for an outline font, cached under FONT_DIR."""
    cache = os.path.join(FONT_DIR, "traced", name + ".pkl")
    if os.path.exists(cache):
        with open(cache, "rb") as f:
            return pickle.load(f)
    from fontTools.ttLib import TTFont
    font = TTFont(font_path(name))
    rng = np.random.default_rng(7)
    zero = _outline_bitmap(font, "0")
    ys = np.nonzero(zero[0])[0]
    scale = DIGIT_HEIGHT / max(1, ys.max() - ys.min() + 1)
    baseline = zero[2]
    boxes = {}
    for ch in SYMBOLS:
        got = _outline_bitmap(font, FONT_CHAR.get(ch, ch)) or _outline_bitmap(font, ch)
        if got is None:
            continue
        ink, ox, oy, adv = got
        strokes = _trace_bitmap(ink, rng)
        if not strokes:
            continue
        strokes = [np.stack([(s[:, 0] - ox) * scale, (s[:, 1] - baseline) * scale + BASE], 1) for s in strokes]
        allp = np.concatenate(strokes)
        left = min(0.0, float(allp[:, 0].min()))
        strokes = [s - np.array([left, 0.0]) for s in strokes]
        width = max(adv * scale - left, float(allp[:, 0].max() - left))
        boxes[ch] = (strokes, width, float(allp[:, 1].min()), float(allp[:, 1].max()))
    os.makedirs(os.path.dirname(cache), exist_ok=True)
    with open(cache, "wb") as f:
        pickle.dump(boxes, f)
    return boxes


class Face:
    """One ink source: `box(ch)` gives a fresh copy of the glyph box."""

    def __init__(self, spec):
        self.spec = spec
        kind, self.name = spec.split(":", 1)
        self._font = font_glyphs(self.name) if kind == "f" else None

    def box(self, ch):
        if self._font is not None:
            if ch == "÷" and ch not in self._font:
                return [s + np.array([2.0, 0.0]) for s in _division_sign()], 20.0, -8.0, 8.0
            strokes, w, top, bot = self._font.get(ch) or hershey_glyph("futural", ch)
            return [s.copy() for s in strokes], w, top, bot
        return hershey_glyph(self.name, ch)


if __name__ == "__main__":
    for spec in all_faces():
        face = Face(spec)
        print(spec, "ok", "" if face._font is None else f"{len(face._font)} symbols traced",
              "" if face._font is None else "missing " + "".join(c for c in SYMBOLS if c not in face._font))

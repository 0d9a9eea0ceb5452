"""Pen strokes from the Hershey vector fonts, with handwriting-like augmentation.

Glyph coordinates are in font units, y pointing down (screen coordinates, as the canvas stores ink).
"""
import math

import numpy as np

FONT_DIR = "/usr/share/hershey-fonts/"
TRAIN_FACES = ["futural", "futuram", "rowmans", "rowmand", "rowmant", "scripts", "scriptc", "cursive",
               "timesr", "timesi", "timesrb", "timesib"]
HELDOUT_FACE = "futural"  # the held-out set uses this face with seeds never used in training


def load_face(name):
    """Returns {char: (left, right, [stroke, ...])}, each stroke an (n, 2) float array."""
    with open(FONT_DIR + name + ".jhf", encoding="latin-1") as f:
        data = f.read().replace("\r", "").replace("\n", "")
    glyphs, pos, index = {}, 0, 0
    while pos + 8 <= len(data):
        count = int(data[pos + 5:pos + 8])
        body = data[pos + 8:pos + 8 + 2 * count]
        pos += 8 + 2 * count
        left, right = ord(body[0]) - ord("R"), ord(body[1]) - ord("R")
        strokes, cur = [], []
        for k in range(2, len(body) - 1, 2):
            pair = body[k:k + 2]
            if pair == " R":
                if cur:
                    strokes.append(np.array(cur, dtype=np.float64))
                cur = []
            else:
                cur.append((ord(pair[0]) - ord("R"), ord(pair[1]) - ord("R")))
        if cur:
            strokes.append(np.array(cur, dtype=np.float64))
        glyphs[chr(32 + index)] = (left, right, strokes)
        index += 1
    return glyphs


def layout(face, text, rng, aug=True, glyph_rng=None):
    """Places the glyphs of `text` along a line; returns a list of (n, 2) strokes.

    With `glyph_rng` each letter also gets its own size, baseline shift, slant, spacing and, now and
    then, a stroke drawn the other way, as no two letters of a hand come out alike; a separate
    generator leaves the draws of `rng` (and so the committed held-out ink) as they were."""
    strokes, x = [], 0.0
    spacing = rng.uniform(-1.5, 3.0) if aug else 0.0
    for ch in text:
        left, right, glyph = face.get(ch, face["?"])
        if glyph_rng is None:
            for s in glyph:
                strokes.append(s + np.array([x - left, 0.0]))
            x += right - left + spacing
        else:
            g = glyph_rng
            size, shift, lean = g.uniform(0.88, 1.12), g.normal(0, 0.8), g.normal(0, 0.06)
            letter = []
            for s in glyph:
                # Glyph y runs from about -12 (top) to 9 (below the baseline), 0 near the middle.
                p = np.stack([(s[:, 0] - left) * size - lean * s[:, 1] + x, s[:, 1] * size + shift], axis=1)
                if len(p) > 2 and g.random() < 0.08:
                    p = p[::-1].copy()
                letter.append(p)
            # Hands differ in the order of a letter's strokes (a "d" bowl first or stem first).
            if len(letter) > 1 and g.random() < 0.3:
                letter = [letter[i] for i in g.permutation(len(letter))]
            strokes += letter
            x += (right - left) * size + spacing + g.normal(0, 0.6)
        if ch == " " and aug:
            x += rng.uniform(0.0, 8.0)
    return strokes


def densify(stroke, step):
    """Samples a polyline at about `step` units, as a tablet samples a moving pen."""
    if len(stroke) == 1:
        return stroke.copy()
    out = [stroke[0]]
    for a, b in zip(stroke[:-1], stroke[1:]):
        n = max(1, int(math.ceil(np.hypot(*(b - a)) / step)))
        for k in range(1, n + 1):
            out.append(a + (b - a) * (k / n))
    return np.array(out)


def augment(strokes, rng):
    slant = rng.uniform(-0.35, 0.35)
    angle = rng.uniform(-0.08, 0.08)
    sx, sy = rng.uniform(0.8, 1.25), rng.uniform(0.85, 1.15)
    scale = rng.uniform(0.6, 2.5)
    step = rng.uniform(0.4, 2.5)  # sampling rate against pen speed
    jitter = rng.uniform(0.0, 0.35)
    drift_amp, drift_freq, drift_phase = rng.uniform(0, 2.0), rng.uniform(0.005, 0.03), rng.uniform(0, 6.3)
    warp = [(rng.uniform(0, 1.2), rng.uniform(0.03, 0.12), rng.uniform(0, 6.3), rng.uniform(0, 6.3)) for _ in range(2)]
    ca, sa = math.cos(angle), math.sin(angle)
    out = []
    for s in strokes:
        p = densify(s, step)
        x, y = p[:, 0].copy(), p[:, 1].copy()
        for amp, freq, ph1, ph2 in warp:  # elastic warp: smooth displacement field
            dx = amp * np.sin(freq * y + ph1) * np.cos(freq * x + ph2)
            dy = amp * np.cos(freq * x + ph1) * np.sin(freq * y + ph2)
            x, y = x + dx, y + dy
        y = y + drift_amp * np.sin(drift_freq * x + drift_phase)
        x = x - slant * y
        x, y = x * sx, y * sy
        x, y = ca * x - sa * y, sa * x + ca * y
        x = x + rng.normal(0, jitter, len(x))
        y = y + rng.normal(0, jitter, len(y))
        out.append(np.stack([x, y], axis=1) * scale)
    return out


def quantise(strokes, rng):
    """Points on a grid of up to 4 % of the ink's height, as a mouse or screen pixel grid gives them."""
    allp = np.concatenate(strokes)
    step = rng.uniform(0.0, 0.04) * max(float(np.ptp(allp[:, 1])), 1e-6)
    if step <= 0:
        return strokes
    out = []
    for s in strokes:
        q = np.round(s / step) * step
        keep = np.concatenate([[True], np.any(np.diff(q, axis=0) != 0, axis=1)])
        out.append(q[keep])
    return out


def render(face, text, rng, aug=True, glyph_rng=None):
    strokes = layout(face, text, rng, aug, glyph_rng)
    if aug:
        return augment(strokes, rng)
    return [densify(s, 1.0) for s in strokes]

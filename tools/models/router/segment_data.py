"""Ink for the segment router: handwritten text (English words) against mathematics (mathink.py),
both from Hershey faces and (a share of the training samples) from the handwriting fonts of
`fonthand.TRAIN_FONTS`, with the Hershey augmentation, turned into the engine's feature windows.

The face `scripts` is held out of training and writes the committed test set; the fonts the held-out
path lines use are never among the training fonts.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import hershey  # noqa: E402
import mathink  # noqa: E402
import scripts_text  # noqa: E402

CLASSES = ["text", "math"]  # the app's order: first score text, second maths
TRAIN_FACES = [f for f in hershey.TRAIN_FACES if f != "scripts"]
HELDOUT_FACES = ["scripts"]
WINDOW, STEP = 32, 16
FONT_SHARE = 0.4  # of training samples, when the fonts are installed (see fonts_installed)


def train_fonts():
    import fonthand
    return fonthand.TRAIN_FONTS


def fonts_installed():
    """Whether fontconfig knows every training font (FONTCONFIG_FILE naming their folder)."""
    import gi
    gi.require_version("PangoCairo", "1.0")
    from gi.repository import PangoCairo
    have = {f.get_name() for f in PangoCairo.FontMap.get_default().list_families()}
    return all(f in have for f in train_fonts())


def _text_ink(face_name, rng):
    fc = mathink.face(face_name)
    lines = int(rng.choice([1, 1, 1, 1, 2, 3]))
    strokes, y = [], 0.0
    for k in range(lines):
        words = [scripts_text.latin_word(rng) for _ in range(rng.integers(1, 5))]
        if rng.random() < 0.15:
            words[-1] += ".,;:!?"[rng.integers(6)]
        if isinstance(fc, mathink.FontFace):
            import random
            import fontink
            line = fontink.trace(" ".join(words), fc.family, random.Random(int(rng.integers(1 << 30))))
        else:
            line = hershey.layout(fc, " ".join(words), rng)
        strokes += [s + np.array([0.0, y]) for s in line]
        y += rng.uniform(30, 45)
    return strokes


def sample(kind, split, rng, font_share=0.0):
    faces = TRAIN_FACES if split == "train" else HELDOUT_FACES
    face_name = faces[rng.integers(len(faces))]
    if split == "train" and font_share and rng.random() < font_share:
        fonts = train_fonts()
        face_name = "font:" + fonts[rng.integers(len(fonts))]
    strokes = _text_ink(face_name, rng) if kind == "text" else mathink.ink(face_name, rng)
    return [s + np.array([100.0, 200.0]) for s in hershey.augment(strokes, rng)]


def windows(rows):
    """The engine's windows over K feature rows: one cyclic window for K <= 32, else starts every
    16 rows and one more flush with the end. Returns [n, 10, 32] float32 (feature-major)."""
    k = len(rows)
    if k == 0:
        return np.zeros((0, 10, WINDOW), dtype=np.float32)
    if k <= WINDOW:
        return rows[np.arange(WINDOW) % k].T[None].astype(np.float32)
    starts = list(range(0, k - WINDOW + 1, STEP))
    if starts[-1] + WINDOW < k:
        starts.append(k - WINDOW)
    return np.stack([rows[s:s + WINDOW].T for s in starts]).astype(np.float32)


def _job(args):
    import features
    kind, split, seed, n, font_share = args
    rng = np.random.default_rng(seed)
    out, owner = [], []
    for i in range(n):
        w = windows(features.encode(sample(kind, split, rng, font_share)))
        out.append(w)
        owner += [i] * len(w)
    return np.concatenate(out), np.array(owner)


def make(per_class, split, seed0, procs=3, chunk=500, font_share=0.0):
    """Windows [N, 10, 32], their labels and the sample each belongs to."""
    from multiprocessing import Pool
    jobs, labels = [], []
    for c, kind in enumerate(CLASSES):
        for j in range(0, per_class, chunk):
            jobs.append((kind, split, seed0 + 1000 * c + j // chunk, min(chunk, per_class - j), font_share))
            labels.append(c)
    with Pool(procs) as pool:
        parts = pool.map(_job, jobs)
    xs, ys, owners, base = [], [], [], 0
    for (w, owner), c in zip(parts, labels):
        xs.append(w)
        ys.append(np.full(len(w), c))
        owners.append(owner + base)
        base += owner.max() + 1
    return np.concatenate(xs), np.concatenate(ys).astype(np.int64), np.concatenate(owners)

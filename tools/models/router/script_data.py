"""Ink samples for the script router: Latin from Hershey faces and from font skeletons, Tamil and
Devanagari from font skeletons, all with the Hershey augmentation, and their router pictures.

Whole fonts are held out (HELDOUT): they never reach training and make the committed test set.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import fontink  # noqa: E402
import hershey  # noqa: E402
import scripts_text  # noqa: E402

CLASSES = ["latin", "tamil", "devanagari"]  # the engine's InkScript order

TRAIN = {
    "latin": {"hershey": [f for f in hershey.TRAIN_FACES if f != "scripts"],
              "fonts": ["DejaVu Sans", "DejaVu Serif", "Noto Sans", "Noto Serif", "Noto Sans Italic",
                        "Noto Serif Italic", "Noto Sans Bold"]},
    "tamil": {"fonts": ["Noto Sans Tamil", "Noto Serif Tamil", "Noto Serif Tamil Slanted", "Samyak Tamil",
                        "Noto Sans Tamil Bold"]},
    "devanagari": {"fonts": ["Noto Sans Devanagari", "Noto Serif Devanagari", "Samyak Devanagari",
                             "Noto Sans Devanagari Bold"]},
}
HELDOUT = {"latin": {"hershey": ["scripts"]}, "tamil": {"fonts": ["Lohit Tamil"]},
           "devanagari": {"fonts": ["Lohit Devanagari"]}}

_faces = {}


def _face(name):
    if name not in _faces:
        _faces[name] = hershey.load_face(name)
    return _faces[name]


def _hershey_ink(face, text, rng):
    strokes = []
    for k, line in enumerate(text.split("\n")):
        for s in hershey.layout(_face(face), line, rng):
            strokes.append(s + np.array([0.0, 40.0 * k]))
    return strokes


def _order_noise(strokes, rng):
    """Writers differ in stroke order and direction: reverse a few strokes, swap a few neighbours."""
    out = [s[::-1] if rng.random() < 0.1 else s for s in strokes]
    for i in range(len(out) - 1):
        if rng.random() < 0.08:
            out[i], out[i + 1] = out[i + 1], out[i]
    return out


def sample(script, split, rng):
    """(page strokes, y down) of one augmented phrase of `script` from the split's fonts."""
    src = (TRAIN if split == "train" else HELDOUT)[script]
    text = scripts_text.phrase(script, rng)
    use_hershey = "hershey" in src and ("fonts" not in src or rng.random() < 0.65)
    for _ in range(5):
        if use_hershey:
            face = src["hershey"][rng.integers(len(src["hershey"]))]
            strokes = _hershey_ink(face, text, rng)
        else:
            family = src["fonts"][rng.integers(len(src["fonts"]))]
            strokes = fontink.trace(text, family, rng, headline_last=script == "devanagari" and rng.random() < 0.7)
        if strokes:
            break
        text = scripts_text.phrase(script, rng)
    strokes = hershey.augment(_order_noise(strokes, rng), rng)
    return [s + np.array([100.0, 200.0]) for s in strokes]


def _job(args):
    import raster
    script, split, seed, n = args
    rng = np.random.default_rng(seed)
    imgs = np.zeros((n, 3, raster.H, raster.W), dtype=np.uint8)
    for i in range(n):
        imgs[i] = raster.render(sample(script, split, rng))
    return imgs


def make(per_class, split, seed0, procs=3, chunk=250):
    """Pictures and labels, `per_class` of each script, made in `procs` processes."""
    from multiprocessing import Pool
    jobs, labels = [], []
    for c, script in enumerate(CLASSES):
        for j in range(0, per_class, chunk):
            n = min(chunk, per_class - j)
            jobs.append((script, split, seed0 + 1000 * c + j // chunk, n))
            labels += [c] * n
    with Pool(procs) as pool:
        imgs = np.concatenate(pool.map(_job, jobs))
    return imgs, np.array(labels, dtype=np.int64)

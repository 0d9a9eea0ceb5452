"""Scores text models on held-out synthetic words with the engine's beam: the committed 300 of
`heldout.py`, a second draw of 900 made the same way (other words of the held-out books, seeds
1,000-1,899), and all 1,200. A 300-word figure spreads by about a point from draw to draw, so models
are compared on the 1,200. With the training fonts installed, also the single printed words (600, seeds
from 9,100,000) that the best path reads with a space inside.

Usage: /usr/bin/python3 tools/models/synthetic.py MODEL.onnx|MODEL.pt ...
"""
import multiprocessing
import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import random
import sys

import numpy as np
import torch

import calibrate
import features
import heldout
import hershey
import textgen
import train_ctc

FRESH = 900
FRESH_WORDS_SEED = 4242
FRESH_FIRST_SEED = 1000  # above the committed 300's seeds, below training's
PRINTED_FIRST_SEED = 9_100_000  # after the validation split's seeds


def committed():
    out = []
    with open(heldout.DEFAULT, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            word, *fields = line.rstrip("\n").split("\t")
            strokes = [np.array([[float(v) for v in p.split(",")] for p in s.split()]) for s in fields]
            out.append((word, features.encode(strokes)))
    return out


def fresh():
    face = hershey.load_face(hershey.HELDOUT_FACE)
    words = textgen.heldout_words(FRESH, FRESH_WORDS_SEED)
    return [(w, features.encode(hershey.render(face, w, np.random.default_rng(FRESH_FIRST_SEED + i))))
            for i, w in enumerate(words)]


def printed(n=600):
    """Single lower-case training words printed letter by letter in the training fonts, steadily."""
    import fonthand
    fonts = train_ctc._find_fonts()
    if not fonts:
        return []
    _, texts = train_ctc._sources()
    out = []
    for seed in range(PRINTED_FIRST_SEED, PRINTED_FIRST_SEED + n):
        prng = random.Random(seed)
        w = train_ctc.valid_word(prng, texts)
        strokes = train_ctc.smoothed(fonthand.render_print(prng.choice(fonts), w, np.random.default_rng(seed)))
        if prng.random() < 0.5:
            strokes = hershey.quantise(strokes, np.random.default_rng([seed, 2]))
        out.append((w, features.encode(strokes)))
    return out


def load(path):
    state = train_ctc.onnx_weights(path) if path.endswith(".onnx") else torch.load(path)
    state.pop("temperature", None)
    model = train_ctc.recogniser_for(state)
    model.load_state_dict(state)
    return model.eval()


def spaced(model, data):
    with torch.no_grad():
        return sum(" " in train_ctc.greedy(model(torch.from_numpy(f)[None])[0], len(f)).strip() for _, f in data)


def main():
    torch.set_num_threads(1)
    sets = [("committed 300", committed()), ("fresh 900", fresh())]
    words = printed()
    with multiprocessing.Pool(3) as pool:
        for path in sys.argv[1:]:
            model = load(path)
            print(path, flush=True)
            errors = chars = right = total = 0
            for name, data in sets:
                cer, acc = calibrate.score(model, data, pool)
                n = sum(len(w) for w, _ in data)
                errors, chars = errors + cer * n, chars + n
                right, total = right + acc * len(data), total + len(data)
                print(f"  {name}: words {100 * acc:.2f} %, CER {100 * cer:.2f} %", flush=True)
            print(f"  all {total}: words {100 * right / total:.2f} %, CER {100 * errors / chars:.2f} %", flush=True)
            if words:
                print(f"  printed words read with a space inside: {spaced(model, words)} of {len(words)}", flush=True)


if __name__ == "__main__":
    main()

"""Training pictures and the held-out ink of the maths reader.

Each sample is one expression (exprs.py) in one face (glyphs.py), augmented as handwriting
(hershey.augment) and drawn by the engine's own rasteriser (router/raster.py) from the points the
app hands the engine. Pictures go to OUT as one uint8 array [N, 3, H, W] per split with its texts.
Held-out ink (faces never trained on, the four named expressions first) is written as page strokes
to tests/engine/recognition/data/heldout-maths.txt, for the engine tests.

    /usr/bin/python3 tools/models/math/make_data.py --train 120000 --procs 6
"""
import argparse
import json
import multiprocessing as mp
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "router"))
sys.path.insert(0, os.path.dirname(HERE))
import exprs  # noqa: E402
import glyphs  # noqa: E402
import hershey  # noqa: E402
from model import H, W  # noqa: E402

OUT = os.environ.get("MATH_DATA", "/tmp/tessary-math")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
HELDOUT_INK = os.path.join(ROOT, "tests/engine/recognition/data/heldout-maths.txt")
NAMED = ["2+3=5", "x^2+1=10", "(a+b)/2", "12×4=48"]
CHUNK = 2000


def train_faces():
    return [f for f in glyphs.all_faces() if f.split(":", 1)[1] not in glyphs.HELDOUT]


def heldout_faces():
    return [f for f in glyphs.all_faces() if f.split(":", 1)[1] in glyphs.HELDOUT]


def _chunk(job):
    import raster
    seed, count, faces = job
    rng = np.random.default_rng(seed)
    loaded = [glyphs.Face(f) for f in faces]
    imgs = np.zeros((count, 3, H, W), dtype=np.uint8)
    texts = []
    for i in range(count):
        strokes, text = exprs.sample(loaded[rng.integers(len(loaded))], rng)
        imgs[i] = raster.render(hershey.augment(strokes, rng), H, W)
        texts.append(text)
    return imgs, texts


def make_split(name, total, seed0, faces, procs):
    jobs = [(seed0 + k, min(CHUNK, total - k * CHUNK), faces) for k in range((total + CHUNK - 1) // CHUNK)]
    arr = np.lib.format.open_memmap(os.path.join(OUT, name + ".npy"), mode="w+", dtype=np.uint8,
                                    shape=(total, 3, H, W))
    texts, at = [], 0
    with mp.Pool(procs) as pool:
        for imgs, tx in pool.imap(_chunk, jobs):
            arr[at:at + len(tx)] = imgs
            texts += tx
            at += len(tx)
            print(f"{name}: {at}/{total}", flush=True)
    arr.flush()
    with open(os.path.join(OUT, name + ".json"), "w", encoding="utf-8") as f:
        json.dump(texts, f, ensure_ascii=False)


def heldout_ink(count):
    """The four named expressions, then random ones, each in a held-out face, seeds from 0."""
    faces = [glyphs.Face(f) for f in heldout_faces()]
    lines = []
    for i in range(count):
        rng = np.random.default_rng(i)
        face = faces[i % len(faces)]
        if i < len(NAMED):
            strokes, _, _, _, text = exprs.parse(face, NAMED[i], rng)
        else:
            strokes, text = exprs.sample(face, rng)
        strokes = hershey.augment(strokes, rng)
        fields = [" ".join(f"{x:.1f},{y:.1f}" for x, y in s) for s in strokes]
        lines.append(text + "\t" + "\t".join(fields))
    with open(HELDOUT_INK, "w", encoding="utf-8") as f:
        f.write("# expression, then one field per stroke (x,y page units, y down); sample i is written in face "
                f"i mod {len(faces)} of {' '.join(f.spec for f in faces)}; tools/models/math/make_data.py\n")
        f.write("\n".join(lines) + "\n")
    print("held-out ink:", HELDOUT_INK, count, "expressions in", [f.spec for f in faces])


def read_heldout(path=HELDOUT_INK):
    """[(text, strokes)] of the committed held-out ink, strokes (n, 2) page units, y down."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            text, *fields = line.rstrip("\n").split("\t")
            strokes = [np.array([[float(v) for v in p.split(",")] for p in s.split(" ")]) for s in fields]
            out.append((text, strokes))
    return out


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--train", type=int, default=120000)
    ap.add_argument("--val", type=int, default=1000)
    ap.add_argument("--heldout", type=int, default=204)
    ap.add_argument("--procs", type=int, default=6)
    args = ap.parse_args()
    os.makedirs(OUT, exist_ok=True)
    for f in glyphs.all_faces():  # trace the fonts once, before the workers read the cache
        glyphs.Face(f)
    heldout_ink(args.heldout)
    make_split("val", args.val, 5_000_000, train_faces(), args.procs)
    make_split("train", args.train, 1_000_000, train_faces(), args.procs)


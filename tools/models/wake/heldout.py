"""Writes the held-out wake-word set: voices and variants that training never used, and sox noise from
past the stretch training took (the same repeatable generator, later minutes).

    /usr/bin/python3 tools/models/wake/heldout.py OUT_DIR [--positives 200] [--negative-minutes 30]

OUT_DIR/positives.s16: 4 s scenes of 16 kHz mono s16le, one after another, each with "Hey Ruvo"
ending at 2.5 s (where the dry speech ends: a reverb tail is no part of the phrase);
OUT_DIR/negatives.s16: one long run of near misses, other speech and noise;
OUT_DIR/heldout.json: the scene length, the phrase ends and the negative length.
"""
import argparse
import json
import multiprocessing as mp
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import audio  # noqa: E402
import scenes  # noqa: E402
import speech  # noqa: E402

SEED = 9_000_000
TRAIN_NOISE_SECONDS = 300
NOISE_SECONDS = 120
SCENE_SECONDS = 4.0
NEG_SCENE_SECONDS = 5.0


def _make(job):
    kind, seed = job
    return speech.make(kind, seed, held_out=True, with_end=True)


def _noise(kind):
    return audio.sox_noise(kind, NOISE_SECONDS, skip=TRAIN_NOISE_SECONDS)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--positives", type=int, default=200)
    ap.add_argument("--negative-minutes", type=float, default=30)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    neg_scenes = int(round(args.negative_minutes * 60 / NEG_SCENE_SECONDS))
    jobs = [("wake", SEED + i) for i in range(args.positives)]
    jobs += [("near", SEED + 100_000 + i) for i in range(neg_scenes)]
    jobs += [("other", SEED + 200_000 + i) for i in range(neg_scenes)]
    with mp.Pool(3) as pool:
        made = pool.map(_make, jobs, chunksize=16)
        noise = dict(zip(audio.NOISE_KINDS, pool.map(_noise, list(audio.NOISE_KINDS))))
    wake = [(x, e) for x, e in made[:args.positives] if x is not None]
    near = [x for x, _ in made[args.positives:args.positives + neg_scenes] if x is not None]
    other = [x for x, _ in made[args.positives + neg_scenes:] if x is not None]

    rng = np.random.default_rng(SEED)
    end_at = int(2.5 * audio.RATE)
    pos, ends = [], []
    for i, (w, e) in enumerate(wake):
        extra = [other[int(rng.integers(len(other)))]] if rng.random() < 0.3 else []
        x, end = scenes.scene(rng, noise, SCENE_SECONDS, w, extra, wake_end_at=end_at, wake_end=e)
        pos.append(x)
        ends.append(int(end))
    neg = []
    for i in range(neg_scenes):
        x, _ = scenes.scene(rng, noise, NEG_SCENE_SECONDS, None, [near[i % len(near)], other[i % len(other)]])
        neg.append(x)
    negatives = np.concatenate(neg)
    np.concatenate(pos).astype("<i2").tofile(os.path.join(args.out, "positives.s16"))
    negatives.astype("<i2").tofile(os.path.join(args.out, "negatives.s16"))
    with open(os.path.join(args.out, "heldout.json"), "w") as f:
        json.dump({"scene_samples": int(SCENE_SECONDS * audio.RATE), "ends": ends,
                   "negative_samples": int(negatives.size)}, f)


if __name__ == "__main__":
    main()

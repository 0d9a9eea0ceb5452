"""Chooses the recogniser's output temperature and blank shift on the validation ink and exports the
model with them folded into its output layer.

The engine's beam ranks prefixes by the model's log-probabilities plus the language model's fixed
per-character bonus (1.0 + 0.5 ln P); the temperature decides how loud the model speaks against
that, and the blank shift how readily it lets a character through.
This decoder is the engine's (candidates above ln 1e-4 among the best 8, 16 prefixes), so the
choice is made on what the app will do.

Usage: /usr/bin/python3 tools/models/calibrate.py [--checkpoint /tmp/tessary-text-ctc.pt] [--export [--out PATH]]
"""
import argparse
import json
import math
import multiprocessing
import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np
import torch

import corpus
import train_ctc

LM = os.path.join(train_ctc.ROOT, "assets/models/tessary-charlm-order6-v0.1.0.json")
THRESHOLD = math.log(1e-4)
NEG = -math.inf


class CharLm:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        self.order = doc.get("order", 6)
        self.v = max(len(doc.get("vocab", [])), 1)
        self.rows = {}
        for ctx, row in doc["counts"].items():
            r = {k[0]: float(c) for k, c in row.items() if k}
            self.rows[ctx] = (r, float(sum(r.values())), len(r))

    def probability(self, prefix, c):
        k = 0 if self.order < 2 else min(len(prefix), self.order - 1)
        p = 1.0 / self.v
        for j in range(k + 1):
            h = prefix[len(prefix) - j:] if j else ""
            row = self.rows.get(h)
            if row is not None:
                r, n, t = row
                p = (p * t + r.get(c, 0.0)) / (n + t)
        return p


def logadd(a, b):
    if a == NEG:
        return b
    if b == NEG:
        return a
    m = max(a, b)
    return m + math.log(math.exp(a - m) + math.exp(b - m))


def beam(rows, lm):
    beams = {"": (0.0, NEG)}
    cache = {"": 0.0}

    def score(prefix, c, ext):
        if ext not in cache:
            cache[ext] = cache.get(prefix, 0.0) + 1.0 + 0.5 * math.log(max(lm.probability(prefix, c), 1e-12))

    for row in rows:
        order = np.argsort(-row, kind="stable")[:8]
        cands = [int(c) for c in order if float(row[c]) > THRESHOLD] or [int(order[0])]
        if cands == [0]:
            b = float(row[0])
            beams = {p: (logadd(pb, pnb) + b, NEG) for p, (pb, pnb) in beams.items()}
            continue
        new = {}
        for prefix, (pb, pnb) in beams.items():
            total = logadd(pb, pnb)
            last = prefix[-1] if prefix else None
            for c in cands:
                p = float(row[c])
                if c == 0:
                    e = new.get(prefix, (NEG, NEG))
                    new[prefix] = (logadd(e[0], total + p), e[1])
                    continue
                ch = corpus.CHARSET[c - 1] if c - 1 < len(corpus.CHARSET) else "?"
                ext = prefix + ch
                score(prefix, ch, ext)
                if ch == last:
                    e = new.get(prefix, (NEG, NEG))
                    new[prefix] = (e[0], logadd(e[1], pnb + p))
                    e = new.get(ext, (NEG, NEG))
                    new[ext] = (e[0], logadd(e[1], pb + p))
                else:
                    e = new.get(ext, (NEG, NEG))
                    new[ext] = (e[0], logadd(e[1], total + p))
        ranked = sorted(new.items(), key=lambda kv: -(logadd(*kv[1]) + cache.get(kv[0], 0.0)))
        beams = dict(ranked[:16])
    best = max(beams.items(), key=lambda kv: logadd(*kv[1]) + cache.get(kv[0], 0.0))[0]
    return best.strip()


_lm = None


def _decode(job):
    global _lm
    if _lm is None:
        _lm = CharLm(LM)
    rows, greedy_text = job
    return beam(rows, _lm) or greedy_text


def calibrate(model, trained, temperature, blank_shift):
    """logits / temperature, with blank_shift added to the blank's: folded into the last layer."""
    model.load_state_dict(trained)
    with torch.no_grad():
        model.out.weight /= temperature
        model.out.bias /= temperature
        model.out.bias[0] += blank_shift


def score(model, valid, pool):
    model.eval()
    jobs, words = [], []
    with torch.no_grad():
        for word, f in valid:
            rows = model(torch.from_numpy(f)[None])[0].numpy()
            jobs.append((rows, train_ctc.greedy(torch.from_numpy(rows), len(rows)).strip()))
            words.append(word)
    got = pool.map(_decode, jobs, chunksize=8)
    errors = sum(train_ctc.edit_distance(w, g) for w, g in zip(words, got))
    chars = sum(len(w) for w in words)
    right = sum(w == g for w, g in zip(words, got))
    return errors / chars, right / len(words)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checkpoint", default=train_ctc.CHECKPOINT)
    ap.add_argument("--cache", default="/tmp/tessary-ink")
    ap.add_argument("--procs", type=int, default=6)
    ap.add_argument("--temperatures", default="0.7,0.85,1.0,1.2,1.4,1.7")
    ap.add_argument("--blank-shifts", default="-1,0,1")
    ap.add_argument("--export", action="store_true", help="export with the best pair")
    ap.add_argument("--out", default=train_ctc.OUT, help="path of the export, without .onnx (a candidate to try first)")
    args = ap.parse_args()
    torch.set_num_threads(1)
    model = train_ctc.recogniser_for(torch.load(args.checkpoint))
    trained = train_ctc.load_weights(model, args.checkpoint)
    valid = [(w, f) for w, f in train_ctc.validation(600, args.procs, args.cache) if len(f) >= 1]
    print(f"best path: CER {100 * train_ctc.evaluate(model, valid)[0]:.2f} %", flush=True)
    results = []
    with multiprocessing.Pool(args.procs) as pool:
        for t in (float(v) for v in args.temperatures.split(",")):
            for b in (float(v) for v in args.blank_shifts.split(",")):
                calibrate(model, trained, t, b)
                cer, acc = score(model, valid, pool)
                print(f"temperature {t:.2f}, blank shift {b:+.1f}: beam CER {100 * cer:.2f} %, "
                      f"word accuracy {100 * acc:.1f} %", flush=True)
                results.append((acc, -cer, t, b))
    acc, cer, t, b = max(results)
    print(f"chosen temperature {t:.2f}, blank shift {b:+.1f} (word accuracy {100 * acc:.1f} %, "
          f"CER {-100 * cer:.2f} %)", flush=True)
    if args.export:
        calibrate(model, trained, t, b)
        train_ctc.export(model, args.out)


if __name__ == "__main__":
    main()

"""Scores the trained routers (PyTorch weights in /tmp/router27) on the committed held-out ink, read
as the ctest reads it, so the figures can be checked against the engine's.

Usage: /usr/bin/python3 tools/models/router/evaluate.py [script|segment]
"""
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
DATA = os.path.join(ROOT, "tests/engine/recognition/data")


def read(path):
    out = []
    for line in open(path, encoding="utf-8"):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.rstrip("\n").split("\t")
        strokes = [np.array([[float(v) for v in p.split(",")] for p in f.split()]).reshape(-1, 2) for f in fields[1:]]
        out.append((fields[0], strokes))
    return out


def report(labels, truth, guess):
    for c in labels:
        m = [g for t, g in zip(truth, guess) if t == c]
        print(f"{c:10s} {sum(g == c for g in m)} of {len(m)} right ({100 * np.mean([g == c for g in m]):.1f} %)")


def main():
    which = sys.argv[1] if len(sys.argv) > 1 else "script"
    torch.set_num_threads(3)
    if which == "script":
        import raster
        import train_script
        model = train_script.ScriptNet()
        model.load_state_dict(torch.load("/tmp/router27/script.pt"))
        model.eval()
        samples = read(os.path.join(DATA, "heldout-scripts.txt"))
        x = torch.from_numpy(np.stack([raster.render(s) for _, s in samples])).float() / 255
        with torch.no_grad():
            pred = model(x).argmax(1).numpy()
        labels = ["latin", "tamil", "devanagari"]
        report(labels, [l for l, _ in samples], [labels[p] for p in pred])
    else:
        import segment_data
        import features
        import train_segment
        model = train_segment.SegmentNet()
        model.load_state_dict(torch.load("/tmp/router27/segment.pt"))
        model.eval()
        samples = read(os.path.join(DATA, "heldout-segments.txt"))
        guess = []
        with torch.no_grad():
            for _, s in samples:
                w = torch.from_numpy(segment_data.windows(features.encode(s)))
                p = torch.softmax(model(w), 1).mean(0)
                guess.append("text" if p[0] >= p[1] else "math")
        report(segment_data.CLASSES, [l for l, _ in samples], guess)


if __name__ == "__main__":
    main()

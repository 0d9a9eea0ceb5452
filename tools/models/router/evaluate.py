"""Scores the trained routers (PyTorch weights in /tmp/router27) on the committed held-out ink, read
as the ctest reads it, so the figures can be checked against the engine's.

Usage: /usr/bin/python3 tools/models/router/evaluate.py [script|segment|lines] [--onnx PATH]

`lines` routes the held-out path lines (words in unseen handwriting fonts, all text) and the held-out
maths expressions (all maths). --onnx scores a segment router from its ONNX file (the shipped one or a
candidate) instead of the PyTorch weights.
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


def segment_model():
    import onnx
    from onnx import numpy_helper
    import train_segment
    model = train_segment.SegmentNet()
    if "--onnx" in sys.argv:
        m = onnx.load(sys.argv[sys.argv.index("--onnx") + 1])
        state = {i.name: torch.from_numpy(numpy_helper.to_array(i).copy()) for i in m.graph.initializer}
        model.load_state_dict(state, strict=False)
    else:
        model.load_state_dict(torch.load("/tmp/router27/segment.pt"))
    model.eval()
    return model


def text_share(model, samples):
    """Per sample, the engine's text score: the mean softmax over its windows."""
    import features
    import segment_data
    out = []
    with torch.no_grad():
        for _, s in samples:
            w = torch.from_numpy(segment_data.windows(features.encode(s)))
            out.append(float(torch.softmax(model(w), 1).mean(0)[0]))
    return np.array(out)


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
    elif which == "segment":
        import segment_data
        samples = read(os.path.join(DATA, "heldout-segments.txt"))
        guess = ["text" if p >= 0.5 else "math" for p in text_share(segment_model(), samples)]
        report(segment_data.CLASSES, [l for l, _ in samples], guess)
    else:
        model = segment_model()
        lines = read(os.path.join(ROOT, "tests/canvas/recognition/data/written-lines.txt"))
        p = text_share(model, lines)
        print(f"path lines: {(p >= 0.5).sum()} of {len(p)} route to text")
        for (text, _), q in zip(lines, p):
            if q < 0.5:
                print(f"  to maths at p {1 - q:.2f}: {text}")
        maths = read(os.path.join(DATA, "heldout-maths.txt"))
        p = text_share(model, maths)
        print(f"held-out maths: {(p < 0.5).sum()} of {len(p)} route to maths")


if __name__ == "__main__":
    main()

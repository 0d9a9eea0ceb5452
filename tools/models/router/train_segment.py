"""Trains the segment router (text, then maths) on windows of the engine's feature rows and writes
assets/models/tessary-router-v0.1.0.onnx: input "features" [1, 10, 32] (feature-major, as the engine
builds a window), output "logits" [1, 2]; operators BatchNormalization, Conv, Relu, ReduceMean, Gemm.

Usage: FONTCONFIG_FILE=/tmp/fonts/fonts.conf /usr/bin/python3 tools/models/router/train_segment.py
           [--per-class 15000] [--minutes 12] [--font-share 0.4]
(--font-share 0 trains on the Hershey faces alone, without the handwriting fonts; --out PATH writes a
candidate elsewhere, to try before it replaces the shipped file.)
"""
import os
import sys

import numpy as np
import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import common  # noqa: E402
import segment_data  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
OUT = os.path.join(ROOT, "assets/models/tessary-router-v0.1.0.onnx")
HELDOUT = os.path.join(ROOT, "tests/engine/recognition/data/heldout-segments.txt")
DATA = "/tmp/router27"
HELDOUT_PER_CLASS = 200


class SegmentNet(nn.Module):
    def __init__(self, width=64):
        super().__init__()
        self.norm = nn.BatchNorm1d(10)
        layers, cin = [], 10
        for d in (1, 2, 4, 8):
            layers += [nn.Conv1d(cin, width, 3, padding=d, dilation=d), nn.ReLU()]
            cin = width
        self.body = nn.Sequential(*layers)
        self.head = nn.Linear(width, 2)

    def forward(self, x):
        # The encoder bounds its features; the norm brings them to one scale.
        return self.head(self.body(self.norm(x)).mean(dim=2))


def sample_accuracy(model, x, y, owner):
    """Per class, the share of samples whose mean window softmax picks the right class (the engine's score)."""
    with torch.no_grad():
        p = torch.cat([torch.softmax(model(x[i:i + 1024]), 1) for i in range(0, len(x), 1024)]).numpy()
    n = owner.max() + 1
    score = np.zeros((n, 2))
    np.add.at(score, owner, p)
    label = np.zeros(n, dtype=np.int64)
    label[owner] = y.numpy()
    pred = score.argmax(1)
    return np.array([(pred[label == c] == c).mean() for c in range(2)])


def main():
    args = common.training_args(128, [("--per-class", int, 15000), ("--procs", int, 3),
                                              ("--font-share", float, segment_data.FONT_SHARE),
                                              ("--out", str, OUT)])
    if args.font_share and not segment_data.fonts_installed():
        raise SystemExit("the training fonts are not installed (tools/models/README.md, fonthand); "
                         "set FONTCONFIG_FILE or pass --font-share 0")
    os.makedirs(DATA, exist_ok=True)
    cache = os.path.join(DATA, f"segment-{args.per_class}-fonts{args.font_share:g}.npz")
    if not os.path.exists(cache):
        common.write_heldout(HELDOUT, f"# {HELDOUT_PER_CLASS} text and {HELDOUT_PER_CLASS} maths samples in the "
                             "held-out Hershey face scripts", segment_data.CLASSES, segment_data.sample,
                             HELDOUT_PER_CLASS)
        x, y, o = segment_data.make(args.per_class, "train", 1_000_000, args.procs, font_share=args.font_share)
        vx, vy, vo = segment_data.make(500, "train", 5_000_000, args.procs, font_share=args.font_share)
        np.savez(cache, x=x, y=y, o=o, vx=vx, vy=vy, vo=vo)
    d = np.load(cache)
    x, y = torch.from_numpy(d["x"]), torch.from_numpy(d["y"])
    vx, vy, vo = torch.from_numpy(d["vx"]), torch.from_numpy(d["vy"]), d["vo"]
    model = SegmentNet()
    print(f"{sum(p.numel() for p in model.parameters())} weights, {len(x)} training windows")
    # Text makes more windows per sample than maths; weigh the classes evenly.
    counts = torch.bincount(y, minlength=2).float()
    loss_fn = nn.CrossEntropyLoss(weight=counts.sum() / (2 * counts), label_smoothing=0.05)
    common.fit(model, x, y, loss_fn, lambda m: sample_accuracy(m, vx, vy, vo), args)
    torch.save(model.state_dict(), os.path.join(DATA, "segment.pt"))
    common.export(model, torch.zeros(1, 10, 32), args.out, "features")


if __name__ == "__main__":
    main()

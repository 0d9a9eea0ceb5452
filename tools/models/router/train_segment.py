"""Trains the segment router (text, then maths) on windows of the engine's feature rows and writes
assets/models/tessary-router-v0.1.0.onnx: input "features" [1, 10, 32] (feature-major, as the engine
builds a window), output "logits" [1, 2]; operators BatchNormalization, Conv, Relu, ReduceMean, Gemm.

Usage: /usr/bin/python3 tools/models/router/train_segment.py [--per-class 20000] [--minutes 15]
"""
import argparse
import math
import os
import sys
import time

import numpy as np
import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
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
        # Clamp-free: the encoder already bounds its features; the norm only rescales them.
        return self.head(self.body(self.norm(x)).mean(dim=2))


def write_heldout(path, per_class):
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"# {per_class} text and {per_class} maths samples in the held-out Hershey face scripts\n")
        for c, kind in enumerate(segment_data.CLASSES):
            rng = np.random.default_rng(c)
            for _ in range(per_class):
                strokes = segment_data.sample(kind, "heldout", rng)
                fields = [" ".join(f"{x:.1f},{y:.1f}" for x, y in s) for s in strokes]
                f.write(kind + "\t" + "\t".join(fields) + "\n")


def sample_accuracy(model, x, y, owner):
    """Per class, the share of samples whose mean window softmax picks the right class (the engine's score)."""
    model.eval()
    with torch.no_grad():
        p = torch.cat([torch.softmax(model(x[i:i + 1024]), 1) for i in range(0, len(x), 1024)]).numpy()
    model.train()
    n = owner.max() + 1
    score = np.zeros((n, 2))
    np.add.at(score, owner, p)
    label = np.zeros(n, dtype=np.int64)
    label[owner] = y.numpy()
    pred = score.argmax(1)
    return np.array([(pred[label == c] == c).mean() for c in range(2)])


def export(model, path):
    model.eval()
    torch.onnx.export(model, torch.zeros(1, 10, 32), path, opset_version=13, input_names=["features"],
                      output_names=["logits"], do_constant_folding=True)
    import onnx
    m = onnx.load(path)
    onnx.checker.check_model(m)
    print("operators:", sorted({n.op_type for n in m.graph.node}), f"{os.path.getsize(path)} bytes")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--per-class", type=int, default=20000)
    ap.add_argument("--minutes", type=float, default=15)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--procs", type=int, default=3)
    ap.add_argument("--batch", type=int, default=128)
    ap.add_argument("--lr", type=float, default=3e-3)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(1)
    os.makedirs(DATA, exist_ok=True)
    cache = os.path.join(DATA, f"segment-{args.per_class}.npz")
    if not os.path.exists(cache):
        write_heldout(HELDOUT, HELDOUT_PER_CLASS)
        x, y, o = segment_data.make(args.per_class, "train", 1_000_000, args.procs)
        vx, vy, vo = segment_data.make(500, "train", 5_000_000, args.procs)
        np.savez(cache, x=x, y=y, o=o, vx=vx, vy=vy, vo=vo)
    d = np.load(cache)
    x, y = torch.from_numpy(d["x"]), torch.from_numpy(d["y"])
    vx, vy, vo = torch.from_numpy(d["vx"]), torch.from_numpy(d["vy"]), d["vo"]
    model = SegmentNet()
    print(f"{sum(p.numel() for p in model.parameters())} weights, {len(x)} training windows")
    # Text makes more windows per sample than maths; weigh the classes evenly.
    counts = torch.bincount(y, minlength=2).float()
    loss_fn = nn.CrossEntropyLoss(weight=counts.sum() / (2 * counts), label_smoothing=0.05)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    gen = torch.Generator().manual_seed(2)
    start, budget, step, epoch = time.time(), args.minutes * 60, 0, 0
    best, best_state = -1.0, None
    while time.time() - start < budget:
        perm = torch.randperm(len(x), generator=gen)
        for i in range(0, len(x) - args.batch + 1, args.batch):
            frac = min(1.0, (time.time() - start) / budget)
            for g in opt.param_groups:
                g["lr"] = args.lr * 0.5 * (1 + math.cos(math.pi * frac))
            idx = perm[i:i + args.batch]
            loss = loss_fn(model(x[idx]), y[idx])
            opt.zero_grad()
            loss.backward()
            opt.step()
            step += 1
            if frac >= 1.0:
                break
        epoch += 1
        acc = sample_accuracy(model, vx, vy, vo)
        print(f"epoch {epoch} step {step} loss {loss.item():.4f} {time.time() - start:.0f}s: "
              f"validation accuracy per class {np.round(acc * 100, 1)}", flush=True)
        if acc.mean() >= best:
            best, best_state = acc.mean(), {k: v.clone() for k, v in model.state_dict().items()}
    model.load_state_dict(best_state)
    torch.save(model.state_dict(), os.path.join(DATA, "segment.pt"))
    export(model, OUT)
    print(f"trained {step} steps in {(time.time() - start) / 60:.1f} minutes")


if __name__ == "__main__":
    main()

"""Trains the script router (Latin, Tamil, Devanagari) on the pictures of make_script_data.py and
writes assets/models/tessary-router-v0.2.1/router.onnx: input "ink" [1, 3, 48, 192], output
"logits" [1, 3]; operators Conv, BatchNormalization, Relu, MaxPool, GlobalAveragePool, Flatten, Gemm.

Usage: /usr/bin/python3 tools/models/router/train_script.py [--minutes 25] [--threads 3]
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
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
OUT = os.path.join(ROOT, "assets/models/tessary-router-v0.2.1/router.onnx")
DATA = "/tmp/router27"


def block(cin, cout, stride=1):
    return [nn.Conv2d(cin, cout, 3, stride, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU()]


class ScriptNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.body = nn.Sequential(
            *block(3, 24, 2),                            # 24 x 96
            *block(24, 32), nn.MaxPool2d(2),             # 12 x 48
            *block(32, 64), nn.MaxPool2d(2),             # 6 x 24
            *block(64, 96), nn.MaxPool2d(2),             # 3 x 12
            *block(96, 128),
            nn.AdaptiveAvgPool2d(1), nn.Flatten())
        self.head = nn.Linear(128, 3)

    def forward(self, x):
        return self.head(self.body(x))


def load(name):
    d = np.load(os.path.join(DATA, name))
    return torch.from_numpy(d["x"]), torch.from_numpy(d["y"])


def accuracy(model, x, y, bs=256):
    model.eval()
    right = np.zeros(3)
    total = np.zeros(3)
    with torch.no_grad():
        for i in range(0, len(x), bs):
            p = model(x[i:i + bs].float() / 255).argmax(1)
            for c in range(3):
                m = y[i:i + bs] == c
                total[c] += m.sum().item()
                right[c] += (p[m] == c).sum().item()
    model.train()
    return right / np.maximum(total, 1)


def export(model, path):
    model.eval()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    dummy = torch.zeros(1, 3, 48, 192)
    torch.onnx.export(model, dummy, path, opset_version=13, input_names=["ink"], output_names=["logits"],
                      do_constant_folding=True)
    import onnx
    m = onnx.load(path)
    onnx.checker.check_model(m)
    print("operators:", sorted({n.op_type for n in m.graph.node}), f"{os.path.getsize(path)} bytes")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=25)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--lr", type=float, default=3e-3)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(1)
    x, y = load("script-train.npz")
    vx, vy = load("script-val.npz")
    model = ScriptNet()
    print(f"{sum(p.numel() for p in model.parameters())} weights, {len(x)} training pictures")
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    loss_fn = nn.CrossEntropyLoss(label_smoothing=0.05)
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
            loss = loss_fn(model(x[idx].float() / 255), y[idx])
            opt.zero_grad()
            loss.backward()
            opt.step()
            step += 1
            if step % 200 == 0:
                print(f"step {step} epoch {epoch} loss {loss.item():.4f} {time.time() - start:.0f}s", flush=True)
            if frac >= 1.0:
                break
        epoch += 1
        acc = accuracy(model, vx, vy)
        print(f"epoch {epoch}: validation accuracy per class {np.round(acc * 100, 1)}", flush=True)
        if acc.mean() >= best:
            best, best_state = acc.mean(), {k: v.clone() for k, v in model.state_dict().items()}
    model.load_state_dict(best_state)
    torch.save(model.state_dict(), os.path.join(DATA, "script.pt"))
    export(model, OUT)
    print(f"trained {step} steps in {(time.time() - start) / 60:.1f} minutes")


if __name__ == "__main__":
    main()

"""Trains the script router (Latin, Tamil, Devanagari) on the pictures of make_script_data.py and
writes assets/models/tessary-router-v0.2.1/router.onnx: input "ink" [1, 3, 48, 192], output
"logits" [1, 3]; operators Conv, BatchNormalization, Relu, MaxPool, GlobalAveragePool, Flatten, Gemm.

Usage: /usr/bin/python3 tools/models/router/train_script.py [--minutes 12] [--threads 3]
"""
import os
import sys

import numpy as np
import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import common  # noqa: E402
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
    right, total = np.zeros(3), np.zeros(3)
    with torch.no_grad():
        for i in range(0, len(x), bs):
            p = model(x[i:i + bs].float() / 255).argmax(1)
            for c in range(3):
                m = y[i:i + bs] == c
                total[c] += m.sum().item()
                right[c] += (p[m] == c).sum().item()
    return right / np.maximum(total, 1)


def main():
    args = common.training_args(64)
    x, y = load("script-train.npz")
    vx, vy = load("script-val.npz")
    model = ScriptNet()
    print(f"{sum(p.numel() for p in model.parameters())} weights, {len(x)} training pictures")
    loss_fn = nn.CrossEntropyLoss(label_smoothing=0.05)
    common.fit(model, x, y, loss_fn, lambda m: accuracy(m, vx, vy), args, lambda b: b.float() / 255, log_every=200)
    torch.save(model.state_dict(), os.path.join(DATA, "script.pt"))
    common.export(model, torch.zeros(1, 3, 48, 192), OUT, "ink")


if __name__ == "__main__":
    main()

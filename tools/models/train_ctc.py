"""Trains the CTC text recogniser on synthetic Hershey ink and exports it to ONNX.

Usage: /usr/bin/python3 tools/models/train_ctc.py [--minutes 25] [--samples 60000]
Writes assets/models/tessary-text-ctc-v0.1.0.onnx and its .charset.txt.
"""
import argparse
import multiprocessing
import os
import random
import time

import numpy as np
import torch

import corpus

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "assets/models/tessary-text-ctc-v0.1.0")
TRAIN_SEED_BASE = 1_000_000  # held-out ink uses seeds below this
CHANNELS = 80


def _make(seed):
    import features
    import hershey
    import textgen
    global _faces, _texts
    if "_faces" not in globals():
        _faces = {f: hershey.load_face(f) for f in hershey.TRAIN_FACES}
        _texts = textgen.TextSource()
    rng = np.random.default_rng(seed)
    prng = random.Random(seed)
    text = _texts.sample(prng)
    face = _faces[prng.choice(hershey.TRAIN_FACES)]
    feats = features.encode(hershey.render(face, text, rng))
    return text, feats


def dataset(n, workers, first=0):
    seeds = [TRAIN_SEED_BASE + first + i for i in range(n)]
    with multiprocessing.Pool(workers) as pool:
        return pool.map(_make, seeds, chunksize=256)


class Block(torch.nn.Module):
    def __init__(self, dilation):
        super().__init__()
        self.conv = torch.nn.Conv1d(CHANNELS, CHANNELS, 3, padding=dilation, dilation=dilation)

    def forward(self, h):
        return h + torch.relu(self.conv(h))


class Recogniser(torch.nn.Module):
    """Dilated 1-D convolutions over the frames: each output sees about 33 frames (4-5 characters).
    Convolutions rather than an LSTM because they train several times faster on a few CPU threads."""

    def __init__(self, classes):
        super().__init__()
        # Features 2, 3 (arm ratios) and 6-8 (time profile) reach 20: bring all to a similar range.
        scale = torch.tensor([4, 4, 0.5, 0.5, 1, 1, 0.5, 0.5, 0.5, 1], dtype=torch.float32).view(1, 10, 1)
        self.register_buffer("scale", scale)
        self.inp = torch.nn.Conv1d(10, CHANNELS, 3, padding=1)
        self.blocks = torch.nn.Sequential(*[Block(d) for d in (1, 2, 4, 8, 1, 2, 4, 8)])
        self.out = torch.nn.Conv1d(CHANNELS, classes, 1)

    def forward(self, x):  # x: [B, S, 10] -> log-probabilities [B, S, classes]
        h = torch.relu(self.inp(x.transpose(1, 2) * self.scale))
        return torch.log_softmax(self.out(self.blocks(h)).transpose(1, 2), dim=-1)


def batches(data, size, rng):
    order = sorted(range(len(data)), key=lambda i: len(data[i][1]))
    groups = [order[i:i + size] for i in range(0, len(order), size)]
    rng.shuffle(groups)
    return groups


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=25)
    ap.add_argument("--samples", type=int, default=60000)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--resume", help="state dict saved by an earlier run (/tmp/tessary-text-ctc.pt)")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--first-sample", type=int, default=0, help="offset of the sample seeds (for a resumed run)")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(7)
    rng = random.Random(7)
    index = {c: i + 1 for i, c in enumerate(corpus.CHARSET)}

    t0 = time.time()
    data = [(t, f) for t, f in dataset(args.samples, args.threads, args.first_sample) if len(f) >= 2]
    print(f"{len(data)} samples in {time.time() - t0:.0f} s; mean frames "
          f"{np.mean([len(f) for _, f in data]):.1f}, mean chars {np.mean([len(t) for t, _ in data]):.1f}", flush=True)

    model = Recogniser(len(corpus.CHARSET) + 1)
    if args.resume:
        model.load_state_dict(torch.load(args.resume))
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    ctc = torch.nn.CTCLoss(blank=0, zero_infinity=True)
    deadline = t0 + args.minutes * 60
    step, epoch = 0, 0
    while time.time() < deadline:
        epoch += 1
        for group in batches(data, 48, rng):
            if time.time() >= deadline:
                break
            items = [data[i] for i in group]
            lens = torch.tensor([len(f) for _, f in items])
            x = torch.zeros(len(items), int(lens.max()), 10)
            for k, (_, f) in enumerate(items):
                x[k, :len(f)] = torch.from_numpy(f)
            targets = torch.tensor([index[c] for t, _ in items for c in t])
            tlens = torch.tensor([len(t) for t, _ in items])
            logp = model(x).transpose(0, 1)
            loss = ctc(logp, targets, lens, tlens)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            opt.step()
            step += 1
            if step % 200 == 0:
                print(f"epoch {epoch} step {step} loss {loss.item():.3f} {time.time() - t0:.0f} s", flush=True)
        for g in opt.param_groups:
            g["lr"] *= 0.7
        export(model)
    export(model)


def export(model):
    torch.save(model.state_dict(), "/tmp/tessary-text-ctc.pt")
    model.eval()
    dummy = torch.zeros(1, 20, 10)
    torch.onnx.export(model, dummy, OUT + ".onnx", input_names=["features"], output_names=["log_probs"],
                      dynamic_axes={"features": {1: "S"}, "log_probs": {1: "S"}}, opset_version=13)
    with open(OUT + ".charset.txt", "w", encoding="utf-8") as f:
        f.write(corpus.CHARSET + "\n")
    model.train()


if __name__ == "__main__":
    main()

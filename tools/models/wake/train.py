"""Trains both wake-word stages on espeak-ng speech and sox noise, tunes the thresholds on a
validation split, and writes assets/models/ruvowake-stage1-v3.onnx and ruvowake-stage2-v1.onnx.

    /usr/bin/python3 tools/models/wake/train.py [--minutes1 14] [--minutes2 7] [--cache /tmp/ruvowake]
"""
import argparse
import multiprocessing as mp
import os
import sys
import time

# At most three threads for numpy's BLAS as for torch: the machine is shared.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "3")
os.environ.setdefault("OMP_NUM_THREADS", "3")

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import nn  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import audio  # noqa: E402
import export  # noqa: E402
import scenes  # noqa: E402
import speech  # noqa: E402
from detector import simulate  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
NOISE_SECONDS = 300  # per kind; held-out sets skip past these
SCENE_SECONDS = 3.0
WINDOW = 24000

# Seeds of the utterances: training, then validation (same voices, other texts and prosody).
COUNTS = {"wake": 3200, "near": 2400, "other": 3200}
VAL_COUNTS = {"wake": 300, "near": 300, "other": 500}
VAL_SEED = 500_000


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def _make(job):
    kind, seed = job
    return speech.make(kind, seed)


def utterances(cache, scale=1.0):
    path = os.path.join(cache, "utterances.npz")
    if os.path.exists(path):
        z = np.load(path, allow_pickle=True)
        return z["train"].item(), z["val"].item()
    jobs, keys = [], []
    for split, counts, base in (("train", COUNTS, 0), ("val", VAL_COUNTS, VAL_SEED)):
        for k, (kind, n) in enumerate(counts.items()):
            for i in range(max(4, int(n * scale))):
                jobs.append((kind, base + 100_000 * k + i))
                keys.append((split, kind))
    with mp.Pool(3) as pool:
        made = pool.map(_make, jobs, chunksize=32)
    out = {"train": {k: [] for k in COUNTS}, "val": {k: [] for k in COUNTS}}
    for (split, kind), x in zip(keys, made):
        if x is not None:
            out[split][kind].append(x)
    np.savez(path, train=np.array(out["train"], dtype=object), val=np.array(out["val"], dtype=object))
    return out["train"], out["val"]


def noise_pool(cache):
    path = os.path.join(cache, "noise.npz")
    if os.path.exists(path):
        z = np.load(path)
        return {k: z[k] for k in z.files}
    pool = {k: audio.sox_noise(k, NOISE_SECONDS) for k in audio.NOISE_KINDS}
    np.savez(path, **pool)
    return pool


def pick(rng, items):
    return items[int(rng.integers(len(items)))]


def stage1_scenes(rng, utt, pool, n):
    """n scenes of 3 s: (int16 audio [n, S], targets [n, F], weights [n, F])."""
    xs, ys, ws = [], [], []
    for i in range(n):
        r = rng.random()
        others = []
        wake = None
        if r < 0.45:
            wake = pick(rng, utt["wake"])
            for _ in range(int(rng.integers(0, 2))):
                others.append(pick(rng, utt["other"] + utt["near"]))
        elif r < 0.75:
            others.append(pick(rng, utt["near"]))
            if rng.random() < 0.5:
                others.append(pick(rng, utt["other"]))
        elif r < 0.93:
            others.append(pick(rng, utt["other"]))
            if rng.random() < 0.5:
                others.append(pick(rng, utt["near"] + utt["other"]))
        x, end = scenes.scene(rng, pool, SCENE_SECONDS, wake, others)
        y, w = scenes.frame_targets(x.size, end)
        xs.append(x)
        ys.append(y)
        ws.append(w)
    return np.stack(xs), np.stack(ys), np.stack(ws)


def stage2_windows(rng, utt, pool, n):
    """n verifier windows of 24000 samples and their classes: 0 noise, 1 speech, 2 near miss, 3 wake."""
    xs, cs = [], []
    for i in range(n):
        r = rng.random()
        seconds = WINDOW / audio.RATE
        end_at = WINDOW - int(rng.uniform(0.05, 0.5) * audio.RATE)
        if r < 0.35:
            x, _ = scenes.scene(rng, pool, seconds, pick(rng, utt["wake"]),
                                [pick(rng, utt["other"])] if rng.random() < 0.3 else [], wake_end_at=end_at)
            c = 3
        elif r < 0.45:
            # the phrase cut before its end: "Hey Ru…"
            cut = WINDOW + int(rng.uniform(0.15, 0.45) * audio.RATE)
            x, _ = scenes.scene(rng, pool, seconds, pick(rng, utt["wake"]), [], wake_end_at=cut)
            c = 2
        elif r < 0.7:
            x, _ = scenes.scene(rng, pool, seconds, pick(rng, utt["near"]), [], wake_end_at=end_at)
            c = 2
        elif r < 0.9:
            x, _ = scenes.scene(rng, pool, seconds, None, [pick(rng, utt["other"]), pick(rng, utt["near"] + utt["other"])])
            c = 1
        else:
            x, _ = scenes.scene(rng, pool, seconds, None, [])
            c = 0
        xs.append(x)
        cs.append(c)
    return np.stack(xs), np.array(cs, dtype=np.int64)


def features(pcm):
    """[n, F, 40] log-mel rows of int16 audio [n, S]."""
    f = audio.frames(np.zeros(pcm.shape[1], dtype=np.float32)).shape[0]
    out = np.zeros((pcm.shape[0], f, audio.MELS), dtype=np.float32)
    for i in range(pcm.shape[0]):
        out[i] = audio.log_mel(audio.frames(audio.pcm_to_float(pcm[i])))
    return out


class Stage1(nn.Module):
    """Causal dilated convolutions over the frame features: kernel 3, dilations 1 … 32, 64 channels."""
    DILATIONS = [1, 2, 4, 8, 16, 32]

    def __init__(self, mean, std):
        super().__init__()
        self.register_buffer("mean", torch.tensor(mean))
        self.register_buffer("inv", torch.tensor(1.0 / std))
        self.convs = nn.ModuleList([nn.Conv1d(audio.MELS if i == 0 else 64, 64, 3, dilation=d)
                                    for i, d in enumerate(self.DILATIONS)])
        self.head = nn.Conv1d(64, 1, 1)

    def forward(self, feats):  # [B, T, 40] -> logits [B, T]
        x = ((feats - self.mean) * self.inv).transpose(1, 2)
        for i, (conv, d) in enumerate(zip(self.convs, self.DILATIONS)):
            y = torch.relu(conv(nn.functional.pad(x, (2 * d, 0))))
            x = y if i == 0 else x + y
        return self.head(x)[:, 0, :]


class Stage2(nn.Module):
    """A small convolutional classifier over the window's 148 frames, max-pooled over time."""

    def __init__(self, mean, std):
        super().__init__()
        self.register_buffer("mean", torch.tensor(mean))
        self.register_buffer("inv", torch.tensor(1.0 / std))
        self.c1 = nn.Conv1d(audio.MELS, 64, 5, padding=2)
        self.c2 = nn.Conv1d(64, 64, 5, stride=2, padding=2)
        self.c3 = nn.Conv1d(64, 96, 5, stride=2, padding=2)
        self.c4 = nn.Conv1d(96, 96, 3, padding=2, dilation=2)
        self.fc = nn.Linear(96, 4)

    def forward(self, feats):  # [B, 148, 40] -> logits [B, 4]
        x = ((feats - self.mean) * self.inv).transpose(1, 2)
        x = torch.relu(self.c1(x))
        x = torch.relu(self.c2(x))
        x = torch.relu(self.c3(x))
        x = torch.relu(self.c4(x))
        return self.fc(x.amax(dim=2))


def train_stage1(feats, ys, ws, mean, std, minutes, seed):
    torch.manual_seed(seed)
    model = Stage1(mean, std)
    opt = torch.optim.Adam(model.parameters(), lr=2e-3)
    X, Y, W = torch.tensor(feats), torch.tensor(ys), torch.tensor(ws)
    pos_weight = torch.tensor(4.0)
    began, step, n = time.time(), 0, X.shape[0]
    total = minutes * 60
    while time.time() - began < total:
        idx = torch.randint(0, n, (48,))
        logits = model(X[idx])
        w = W[idx] * (1 + (pos_weight - 1) * Y[idx])
        loss = (nn.functional.binary_cross_entropy_with_logits(logits, Y[idx], reduction="none") * w).sum() / w.sum()
        frac = (time.time() - began) / total
        for g in opt.param_groups:
            g["lr"] = 2e-3 * (0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(frac, 1.0))))
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 200 == 0:
            log(f"stage1 step {step} loss {loss.item():.4f} lr {opt.param_groups[0]['lr']:.2e}")
    return model.eval()


def train_stage2(feats, cs, mean, std, minutes, seed):
    torch.manual_seed(seed)
    model = Stage2(mean, std)
    opt = torch.optim.Adam(model.parameters(), lr=2e-3)
    X, C = torch.tensor(feats), torch.tensor(cs)
    weights = torch.tensor([1.0, 1.0, 2.0, 1.5])
    began, step, n = time.time(), 0, X.shape[0]
    total = minutes * 60
    while time.time() - began < total:
        idx = torch.randint(0, n, (64,))
        loss = nn.functional.cross_entropy(model(X[idx]), C[idx], weight=weights)
        frac = (time.time() - began) / total
        for g in opt.param_groups:
            g["lr"] = 2e-3 * (0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(frac, 1.0))))
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 200 == 0:
            log(f"stage2 step {step} loss {loss.item():.4f}")
    return model.eval()


def validation_streams(rng, utt, pool, scale=1.0):
    """Positive scenes (4 s, phrase ending at 2.5 s) and one long negative stream."""
    pos = []
    for i in range(len(utt["wake"])):
        x, end = scenes.scene(rng, pool, 4.0, utt["wake"][i], [pick(rng, utt["other"])] if rng.random() < 0.3 else [],
                              wake_end_at=int(2.5 * audio.RATE))
        pos.append((x, end))
    parts = []
    for i in range(max(4, int(360 * min(1.0, 4 * scale)))):
        others = [pick(rng, utt["near"]), pick(rng, utt["other"] + utt["near"])]
        x, _ = scenes.scene(rng, pool, 5.0, None, others)
        parts.append(x)
    return pos, np.concatenate(parts)


def stage1_logits(model, pcm):
    with torch.no_grad():
        f = audio.log_mel(audio.frames(audio.pcm_to_float(pcm)))
        return model(torch.tensor(f)[None])[0].numpy()


def stage2_scores(model, windows):
    f = np.stack([audio.log_mel(audio.frames(w)) for w in windows])
    with torch.no_grad():
        return torch.softmax(model(torch.tensor(f)), dim=1)[:, 3].numpy()


class Streams:
    """Validation streams with their stage-1 logits, and verifier scores cached by frame."""

    def __init__(self, model1, model2, pos, neg):
        self.model2 = model2
        self.items = [(audio.pcm_to_float(x), stage1_logits(model1, x), end) for x, end in pos]
        self.neg = (audio.pcm_to_float(neg), stage1_logits(model1, neg), None)
        self.hours = neg.size / audio.RATE / 3600
        self.cache = {}

    def run(self, key, stream, t1, t2):
        x, logits, _ = stream
        cache = self.cache.setdefault(key, {})

        def score(f, win):
            if f not in cache:
                cache[f] = float(stage2_scores(self.model2, [win])[0])
            return cache[f]
        return simulate(logits, x, score, t1, t2)

    def evaluate(self, t1, t2):
        hits = 0
        for i, item in enumerate(self.items):
            end = item[2]
            trig = self.run(i, item, t1, t2)
            hits += any(a and -0.3 * audio.RATE <= 160 * f + 400 - end <= audio.RATE for f, a, _ in trig)
        fa = sum(a for _, a, _ in self.run("neg", self.neg, t1, t2)) / self.hours
        return hits / len(self.items), fa


def tune(streams):
    """The threshold pair that accepts the most positives with at most 0.5 accepted triggers per hour of
    negative audio."""
    best = None
    for t1 in (0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9):
        for t2 in (0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99):
            r, fa = streams.evaluate(t1, t2)
            log(f"tune t1={t1} t2={t2}: recall {r:.3f}, {fa:.2f} false/h over {streams.hours:.2f} h")
            key = (fa <= 0.5, r, -fa, t1)
            if best is None or key > best[0]:
                best = (key, t1, t2, r, fa)
    return best[1:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes1", type=float, default=14)
    ap.add_argument("--minutes2", type=float, default=7)
    ap.add_argument("--scenes1", type=int, default=14000)
    ap.add_argument("--windows2", type=int, default=14000)
    ap.add_argument("--cache", default="/tmp/ruvowake")
    ap.add_argument("--scale", type=float, default=1.0, help="fraction of the utterances (for a quick trial)")
    ap.add_argument("--out", default=os.path.join(ROOT, "assets", "models"))
    args = ap.parse_args()
    torch.set_num_threads(3)
    os.makedirs(args.cache, exist_ok=True)

    log("utterances")
    utt, val = utterances(args.cache, args.scale)
    log({k: len(v) for k, v in utt.items()}, {k: len(v) for k, v in val.items()})
    pool = noise_pool(args.cache)
    rng = np.random.default_rng(1)
    log("stage 1 scenes")
    pcm, ys, ws = stage1_scenes(rng, utt, pool, args.scenes1)
    feats = features(pcm)
    del pcm
    mean = feats.reshape(-1, audio.MELS).mean(axis=0).astype(np.float32)
    std = (feats.reshape(-1, audio.MELS).std(axis=0) + 1e-3).astype(np.float32)
    log("stage 1 training on", feats.shape)
    model1 = train_stage1(feats, ys, ws, mean, std, args.minutes1, 1)
    del feats
    torch.save(model1.state_dict(), os.path.join(args.cache, "stage1.pt"))

    log("stage 2 windows")
    pcm2, cs = stage2_windows(rng, utt, pool, args.windows2)
    feats2 = features(pcm2)
    del pcm2
    log("stage 2 training on", feats2.shape, np.bincount(cs))
    model2 = train_stage2(feats2, cs, mean, std, args.minutes2, 2)
    del feats2
    torch.save(model2.state_dict(), os.path.join(args.cache, "stage2.pt"))

    log("tuning on the validation split")
    pos, neg = validation_streams(np.random.default_rng(3), val, pool, args.scale)
    t1, t2, r, fa = tune(Streams(model1, model2, pos, neg))
    log(f"chosen t1={t1} t2={t2}: validation recall {r:.3f}, {fa:.2f} false/h")
    export.write_stage1(model1, t1, os.path.join(args.out, "ruvowake-stage1-v3.onnx"))
    export.write_stage2(model2, t2, os.path.join(args.out, "ruvowake-stage2-v1.onnx"))
    log("written")


if __name__ == "__main__":
    main()

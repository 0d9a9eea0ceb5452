"""Trains both wake-word stages on espeak-ng speech and sox noise, tunes the thresholds on a
validation split, and writes assets/models/ruvowake-stage1-v3.onnx and ruvowake-stage2-v1.onnx.

    /usr/bin/python3 tools/models/wake/train.py [--minutes1 16] [--minutes2 16] [--reuse1] [--cache /tmp/ruvowake]
"""
import argparse
import multiprocessing as mp
import os
import sys
import tempfile
import time

# At most five threads for numpy's BLAS, torch and the speech workers by default: the machine is shared.
THREADS = int(os.environ.get("WAKE_THREADS", "5"))
os.environ.setdefault("OPENBLAS_NUM_THREADS", str(THREADS))
os.environ.setdefault("OMP_NUM_THREADS", str(THREADS))

import numpy as np  # noqa: E402
import onnx  # noqa: E402
import torch  # noqa: E402
from torch import nn  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import audio  # noqa: E402
import export  # noqa: E402
import scenes  # noqa: E402
import speech  # noqa: E402
from detector import FRAME, HOP, TAIL, simulate  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
NOISE_SECONDS = 300  # per kind; held-out sets skip past these
SCENE_SECONDS = 3.0
WINDOW = 24000
DEFAULT_OUT = os.path.join(ROOT, "assets", "models")

# Seeds of the utterances: training, then validation (same voices, other texts and prosody).
COUNTS = {"wake": 3200, "near": 2400, "other": 3200}
VAL_COUNTS = {"wake": 300, "near": 300, "other": 500}
VAL_SEED = 500_000
FIRES = (0.5, 0.8, 0.9, 0.95, 0.98)  # stage 1's thresholds tried in tuning


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


def _make(job):
    kind, seed = job
    return speech.make(kind, seed, with_end=True)


def utterances(cache, scale=1.0):
    """Training and validation utterances by kind; "wake_end" holds where each phrase stops (dry)."""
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
    with mp.Pool(THREADS) as pool:
        made = pool.map(_make, jobs, chunksize=16)
    out = _by_split(("train", "val"), keys, made)
    np.savez(path, train=np.array(out["train"], dtype=object), val=np.array(out["val"], dtype=object))
    return out["train"], out["val"]


def _by_split(splits, keys, made):
    """The made utterances sorted into {split: {kind: [...], "wake_end": [...]}}; failed ones dropped."""
    out = {s: {**{k: [] for k in COUNTS}, "wake_end": []} for s in splits}
    for (split, kind), (x, end) in zip(keys, made):
        if x is not None:
            out[split][kind].append(x)
            if kind == "wake":
                out[split]["wake_end"].append(end)
    return out


KIND_INDEX = {"wake": 0, "near": 1, "other": 2}
# Extra utterances by split: the training split's with half of them shifted in pitch (new voices), the
# tuning split's as the held-out set speaks (no shift).
EXTRA = {"train": ({"wake": 1500, "near": 6000, "other": 1000}, 3_000_000, 0.5),
         "tune": ({"wake": 400, "near": 1500, "other": 800}, 4_000_000, 0.0)}


def _make_split(job):
    kind, seed, split, shape_p = job
    return speech.make_split(kind, seed, split, shape_p)


def extra_utterances(cache, scale=1.0):
    """{"train": kinds, "tune": kinds} of utterances spoken by each split's voices only."""
    path = os.path.join(cache, "extra.npz")
    if os.path.exists(path):
        z = np.load(path, allow_pickle=True)
        return {"train": z["train"].item(), "tune": z["tune"].item()}
    jobs, keys = [], []
    for split, (counts, base, shape_p) in EXTRA.items():
        for kind, n in counts.items():
            for i in range(max(4, int(n * scale))):
                jobs.append((kind, base + 100_000 * KIND_INDEX[kind] + i, split, shape_p))
                keys.append((split, kind))
    with mp.Pool(THREADS) as pool:
        made = pool.map(_make_split, jobs, chunksize=16)
    out = _by_split(EXTRA, keys, made)
    np.savez(path, train=np.array(out["train"], dtype=object), tune=np.array(out["tune"], dtype=object))
    return out


PAIRS = (4000, 5_000_000, 0.5)  # phrase and near miss by one voice, training split only


def _make_pair(job):
    seed, shape_p = job
    return speech.make_pair(seed, "train", shape_p)


def paired_utterances(cache, scale=1.0):
    """Kinds "wake", "wake_end", "near" of phrases and near misses spoken in pairs by one voice."""
    path = os.path.join(cache, "pairs.npz")
    if os.path.exists(path):
        return np.load(path, allow_pickle=True)["pairs"].item()
    n, base, shape_p = PAIRS
    with mp.Pool(THREADS) as pool:
        made = pool.map(_make_pair, [(base + i, shape_p) for i in range(max(4, int(n * scale)))], chunksize=16)
    out = {"wake": [], "wake_end": [], "near": [], "other": []}
    for (w, we), (x, _) in made:
        if w is not None:
            out["wake"].append(w)
            out["wake_end"].append(we)
            out["near"].append(x)
    np.savez(path, pairs=np.array(out, dtype=object))
    return out


GROUPS = (10000, 6_000_000)  # a phrase, two near misses and half the time a sentence by one shaped voice
EXTRA_GROUPS = {"extra": 7_000_000, "generated": 8_000_000, "variants": 10_000_000, "tts": 11_000_000,
                "accents": 12_000_000}  # the seeds of groups by voices or accents outside the splits


def _make_group(job):
    seed, split = job
    return speech.make_group(seed, split)


def grouped_utterances(cache, scale=1.0, split="train", n=GROUPS[0]):
    """Kinds "wake", "wake_end", "near", "other" of utterances spoken in groups by one shaped voice:
    the training split's voices, or (splits "extra", "generated", "variants", "tts", "accents") voices and variants outside it."""
    path = os.path.join(cache, "groups.npz" if split == "train" else f"groups-{split}-{n}.npz")
    if os.path.exists(path):
        return np.load(path, allow_pickle=True)["groups"].item()
    base = GROUPS[1] if split == "train" else EXTRA_GROUPS[split]
    with mp.Pool(THREADS) as pool:
        made = pool.map(_make_group, [(base + i, split) for i in range(max(4, int(n * scale)))], chunksize=16)
    out = {"wake": [], "wake_end": [], "near": [], "other": [], "near_text": []}
    for i, g in enumerate(made):
        if g is not None:
            out["wake"].append(g[0][0])
            out["wake_end"].append(g[0][1])
            out["near"] += [x for x, _ in g[1:3]]
            out["other"] += [x for x, _ in g[3:]]
            out["near_text"] += [near_key(t) for t in speech.group_near_texts(base + i, split)]
    np.savez(path, groups=np.array(out, dtype=object))
    return out


def split_by_voice(utt, base):
    """(training split, tuning split) of cached utterances made by speech.make from seeds base +
    100,000·kind + i, by the voice each seed draws; "near_text" holds each near miss's NEAR_KEYS index,
    "wake_voice" each phrase's voice."""
    parts = [{**{k: [] for k in COUNTS}, "wake_end": [], "near_text": [], "wake_voice": []} for _ in range(2)]
    for kind in COUNTS:
        for i, x in enumerate(utt[kind]):
            seed = base + 100_000 * KIND_INDEX[kind] + i
            voice, variant = speech.first_pair(kind, seed)
            part = parts[speech.in_tune(voice, variant)]
            part[kind].append(x)
            if kind == "wake":
                part["wake_end"].append(utt["wake_end"][i])
                part["wake_voice"].append(voice)
            elif kind == "near":
                part["near_text"].append(near_key(speech.draw_text(np.random.default_rng(seed), "near")))
    return parts


# The near misses as the verifier's fine classes tell them apart: case and punctuation dropped
# ("Ruvo" and "ruvo" sound alike).
def _folded(text):
    return "".join(c for c in text.lower() if c.isalpha() or c == " ")


NEAR_KEYS = sorted({_folded(t) for t in speech.NEAR_MISSES})


def near_key(text):
    return NEAR_KEYS.index(_folded(text))


def with_near_texts(utt, texts):
    """utt with "near_text": the NEAR_KEYS index of each near miss, from the texts its seeds draw
    (the caches keep no text; an utterance espeak-ng failed on would shift them, and none did)."""
    keys = [near_key(t) for t in texts]
    if len(keys) != len(utt["near"]):
        raise SystemExit(f"{len(utt['near'])} near misses cached for {len(keys)} seeds: their texts are unknown")
    return {**utt, "near_text": keys}


def without_hi_phrases(utt, voices):
    """utt without the phrases spoken by speech.SAYS_HI's voices; voices: each phrase's voice."""
    if len(voices) != len(utt["wake"]):
        raise SystemExit(f"{len(utt['wake'])} phrases cached for {len(voices)} seeds: their voices are unknown")
    keep = [i for i, v in enumerate(voices) if v not in speech.SAYS_HI]
    return {**utt, **{k: [utt[k][i] for i in keep] for k in ("wake", "wake_end", "wake_voice") if k in utt}}


def merged(*parts):
    """The parts' lists joined, for the keys all of them have."""
    return {k: [x for p in parts for x in p[k]] for k in parts[0] if all(k in p for p in parts)}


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


def pick_wake(rng, utt):
    i = int(rng.integers(len(utt["wake"])))
    return utt["wake"][i], utt["wake_end"][i]


def _stage1_chunk(job):
    rng, n, utt, pool = _worker(job)
    xs, ys, ws = [], [], []
    for i in range(n):
        r = rng.random()
        others = []
        wake, wake_end = None, None
        if r < 0.45:
            wake, wake_end = pick_wake(rng, utt)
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
        x, end = scenes.scene(rng, pool, SCENE_SECONDS, wake, others, wake_end=wake_end)
        y, w = scenes.frame_targets(x.size, end)
        xs.append(x)
        ys.append(y)
        ws.append(w)
    return np.stack(xs), np.stack(ys), np.stack(ws)


_SHARED = {}


def _worker(job):
    """A chunk's generator, size, utterances and noise pool."""
    seed, n = job
    return np.random.default_rng(seed), n, _SHARED["utt"], _SHARED["pool"]


def parallel(fn, seed, n, utt, pool, per=250):
    """fn over chunks of `per` items in worker processes (which share utt and pool by fork)."""
    _SHARED.update(utt=utt, pool=pool)
    jobs = [(seed * 1000 + i, min(per, n - i * per)) for i in range((n + per - 1) // per)]
    with mp.Pool(THREADS) as workers:
        parts = workers.map(fn, jobs, chunksize=1)
    _SHARED.clear()  # the speech can be gigabytes: let it go with its caller's last reference
    return [np.concatenate(p) for p in zip(*parts)]


def stage1_scenes(seed, utt, pool, n):
    """n scenes of 3 s: (int16 audio [n, S], targets [n, F], weights [n, F])."""
    return parallel(_stage1_chunk, seed, n, utt, pool)


# The verifier's fine classes: noise, speech, the phrase, the phrase cut short, then one per near-miss
# text (NEAR_KEYS); the engine's four outputs merge them back (merge_fine). -1: a near miss of unknown text.
FINE_OF = {0: 0, 1: 1, 3: 2}
CUT, NEAR0 = 3, 4


def _stage2_chunk(job):
    rng, n, utt, pool = _worker(job)
    xs, cs, fs = [], [], []
    seconds = WINDOW / audio.RATE
    for i in range(n):
        r = rng.random()
        # where a firing frame puts the phrase's end: stage 1 fires about 100 ms before the end (its
        # last sound is quiet), so from 120 ms after to 500 ms before the window's end
        end_at = WINDOW - int(rng.uniform(-0.12, 0.5) * audio.RATE)
        if r < 0.35:
            w, e = pick_wake(rng, utt)
            x, _ = scenes.scene(rng, pool, seconds, w, [pick(rng, utt["other"])] if rng.random() < 0.3 else [],
                                wake_end_at=end_at, wake_end=e)
            c = 3
        elif r < 0.43:
            # the phrase cut well before its end: "Hey R…"
            w, e = pick_wake(rng, utt)
            x, _ = scenes.scene(rng, pool, seconds, w, [], wake_end_at=WINDOW + int(rng.uniform(0.3, 0.6) * audio.RATE),
                                wake_end=e)
            c, f = 2, CUT
        elif r < 0.7:
            j = int(rng.integers(len(utt["near"])))
            x, _ = scenes.scene(rng, pool, seconds, utt["near"][j], [], wake_end_at=end_at)
            t = utt["near_text"][j]
            c, f = 2, NEAR0 + t if t >= 0 else -1
        elif r < 0.9:
            x, _ = scenes.scene(rng, pool, seconds, None, [pick(rng, utt["other"]), pick(rng, utt["near"] + utt["other"])])
            c = 1
        else:
            x, _ = scenes.scene(rng, pool, seconds, None, [])
            c = 0
        xs.append(x)
        cs.append(c)
        fs.append(FINE_OF[c] if c != 2 else f)
    return np.stack(xs), np.array(cs, dtype=np.int64), np.array(fs, dtype=np.int64)


def stage2_windows(seed, utt, pool, n):
    """n verifier windows of 24000 samples, their classes (0 noise, 1 speech, 2 near miss, 3 wake) and
    fine classes (FINE_OF, CUT, NEAR0 + text)."""
    return parallel(_stage2_chunk, seed, n, utt, pool)


def _mining_chunk(job):
    """Streams as the detector hears them: 4 s scenes with the phrase, 5 s scenes without."""
    rng, n, utt, pool = _worker(job)
    xs, ends, kinds = [], [], []
    for i in range(n):
        if rng.random() < 0.4:
            w, e = pick_wake(rng, utt)
            x, end = scenes.scene(rng, pool, 4.0, w, [pick(rng, utt["other"])] if rng.random() < 0.3 else [],
                                  wake_end_at=int(rng.uniform(1.5, 3.5) * audio.RATE), wake_end=e)
            x = np.concatenate([x, np.zeros(audio.RATE, dtype=np.int16)])
            kinds.append(3)
        else:
            near = rng.random() < 0.7
            x, end = scenes.scene(rng, pool, 5.0, None, [pick(rng, utt["near"] if near else utt["other"]),
                                                         pick(rng, utt["other"] + utt["near"])])
            kinds.append(2 if near else 1)
        xs.append(x)
        ends.append(-1 if end is None else end)
    return np.stack(xs), np.array(ends), np.array(kinds)


def mined_windows(model1, seed, utt, pool, n, fire=0.25, kinds_too=False):
    """Verifier windows at the frames where stage 1 fires (window of 3, maximum, cooldown) on n new
    streams: the phrase when the firing frame ends 300 ms before to 600 ms after its end (a fire there
    blocks any later one for the cooldown, so it has to be accepted), a fire well before the end or
    anywhere else as the scene's other class; fires just before that are left out. kinds_too: also
    each window's stream kind (3 where the stream holds the phrase)."""
    pcm, ends, kinds = parallel(_mining_chunk, seed, n, utt, pool)
    xs, cs, ks = [], [], []
    feats = features(pcm)
    with torch.no_grad():
        logits = torch.cat([model1(torch.tensor(feats[i:i + 256])) for i in range(0, len(feats), 256)]).numpy()
    for x, lg, end, kind in zip(pcm, logits, ends, kinds):
        for f in fire_frames(lg, fire):
            stop = HOP * f + FRAME + TAIL
            if stop > x.size:
                continue
            t = (HOP * f + FRAME - end) / audio.RATE if end >= 0 else None
            if t is not None and -0.3 <= t <= 0.6:
                c = 3
            elif t is not None and -0.45 < t < -0.3:
                continue
            else:
                c = kind if kind != 3 else 2
            win = x[stop - WINDOW:stop] if stop >= WINDOW else np.concatenate([np.zeros(WINDOW - stop, np.int16), x[:stop]])
            xs.append(win)
            cs.append(c)
            ks.append(kind)
    if kinds_too:
        return np.stack(xs), np.array(cs, dtype=np.int64), np.array(ks)
    return np.stack(xs), np.array(cs, dtype=np.int64)


def fire_frames(logits, fire, window=3, cooldown=100):
    p = 1.0 / (1.0 + np.exp(-logits.astype(np.float64)))
    out, left = [], 0
    for f in range(p.size):
        if left:
            left -= 1
        elif p[max(0, f - window + 1):f + 1].max() >= fire:
            out.append(f)
            left = cooldown
    return out


def features(pcm):
    """[n, F, 40] log-mel rows of int16 audio [n, S]."""
    f = audio.frames(np.zeros(pcm.shape[1], dtype=np.float32)).shape[0]
    out = np.zeros((pcm.shape[0], f, audio.MELS), dtype=np.float32)
    for i in range(pcm.shape[0]):
        out[i] = audio.log_mel(audio.frames(audio.pcm_to_float(pcm[i])))
    return out


class Stage1(nn.Module):
    """Causal dilated convolutions over the frame features: kernel 3, dilations 1 … 32, each widened
    to HIDDEN channels and projected back onto a 64-channel residual stream, then a small head."""
    DILATIONS = [1, 2, 4, 8, 16, 32]

    def __init__(self, mean, std, hidden=128):
        super().__init__()
        self.HIDDEN = hidden  # inside each layer only: the engine's states hold the 64-channel stream
        self.register_buffer("mean", torch.tensor(mean))
        self.register_buffer("inv", torch.tensor(1.0 / std))
        self.convs = nn.ModuleList([nn.Conv1d(audio.MELS if i == 0 else 64, self.HIDDEN, 3, dilation=d)
                                    for i, d in enumerate(self.DILATIONS)])
        self.projs = nn.ModuleList([nn.Conv1d(self.HIDDEN, 64, 1) for _ in self.DILATIONS])
        self.hidden = nn.Conv1d(64, 64, 1)
        self.head = nn.Conv1d(64, 1, 1)

    def forward(self, feats):  # [B, T, 40] -> logits [B, T]
        x = ((feats - self.mean) * self.inv).transpose(1, 2)
        for i, (conv, proj, d) in enumerate(zip(self.convs, self.projs, self.DILATIONS)):
            y = proj(torch.relu(conv(nn.functional.pad(x, (2 * d, 0)))))
            x = y if i == 0 else x + y
        return self.head(torch.relu(self.hidden(torch.relu(x))))[:, 0, :]


class Stage2(nn.Module):
    """A convolutional classifier over the window's 148 frames. The first form ends in a layer over the
    whole flattened time axis, since where the phrase sits (just before the window's end) matters; the
    pooled one (`pool`) goes on with two dilated residual layers (1.3 s of receptive field) and takes
    each channel's maximum and mean over time, so it is less tied to one voice's timing; `heads`
    attention heads add weighted means over time (each head its own weights, from the frames
    themselves: where the phrase is). `fine`: one class per near-miss text and one for the phrase cut
    short (FINE_OF, CUT, NEAR0), merged back into the four classes by forward (merge_fine)."""

    def __init__(self, mean, std, cmn=False, pool=False, heads=0, width=96, fine=False):
        super().__init__()
        self.register_buffer("mean", torch.tensor(mean))
        self.register_buffer("inv", torch.tensor(1.0 / std))
        self.cmn = cmn  # each band's mean over the window taken away (level and microphone colour)
        self.pool = pool
        self.fine = fine
        self.c1 = nn.Conv1d(audio.MELS, 64, 5, padding=2)
        self.c2 = nn.Conv1d(64, width, 5, stride=2, padding=2)
        self.c3 = nn.Conv1d(width, width, 5, stride=2, padding=2)
        self.c4 = nn.Conv1d(width, width, 3, padding=2, dilation=2)
        self.drop = nn.Dropout(0.3)
        if pool:
            self.c5 = nn.Conv1d(width, width, 3, padding=4, dilation=4)
            self.c6 = nn.Conv1d(width, width, 3, padding=8, dilation=8)
            self.att = nn.Conv1d(width, heads, 1) if heads else None
            self.fc1 = nn.Linear((2 + heads) * width, 96)
        else:
            self.c5 = nn.Conv1d(width, 48, 3, padding=4, dilation=4)
            self.fc1 = nn.Linear(48 * 37, 96)
        self.fc = nn.Linear(96, NEAR0 + len(NEAR_KEYS) if fine else 4)

    def logits(self, feats):  # [B, 148, 40] -> logits [B, 4] (or the fine classes)
        x = (feats - self.mean) * self.inv
        if self.cmn:
            x = x - x.mean(dim=1, keepdim=True)
        x = x.transpose(1, 2)
        x = torch.relu(self.c1(x))
        x = torch.relu(self.c2(x))
        x = torch.relu(self.c3(x))
        x = x + torch.relu(self.c4(x))
        if self.pool:
            x = x + torch.relu(self.c5(x))
            x = x + torch.relu(self.c6(x))
            pooled = [x.amax(dim=2), x.mean(dim=2)]
            if self.att is not None:
                a = torch.softmax(self.att(x), dim=2)  # [B, heads, T]
                pooled.append(torch.einsum("bct,bht->bch", x, a).flatten(1))
            x = torch.cat(pooled, dim=1)
        else:
            x = torch.relu(self.c5(x)).flatten(1)
        return self.fc(torch.relu(self.fc1(self.drop(x))))

    def forward(self, feats):  # [B, 148, 40] -> logits [B, 4]
        z = self.logits(feats)
        return merge_fine(z) if self.fine else z


def merge_fine(z):
    """The four classes' logits of fine ones: noise, speech, the log-sum-exp of the near misses (the
    cut phrase with them) and the phrase, so that the softmax of the four is the fine one's summed."""
    return torch.cat([z[:, :2], torch.logsumexp(z[:, CUT:], dim=1, keepdim=True), z[:, 2:3]], dim=1)


def load_stage2(entry, mean, std):
    """A saved verifier from PATH[:flags], flags "cmn" and "pool" joined by "+" (its width, attention
    heads and fine classes are read from the weights)."""
    path, _, flags = entry.partition(":")
    flags = set(flags.split("+"))
    state = torch.load(path)
    heads = state["att.weight"].shape[0] if "att.weight" in state else 0
    m = Stage2(mean, std, "cmn" in flags, "pool" in flags, heads, state["c2.weight"].shape[0],
               state["fc.weight"].shape[0] > 4)
    m.load_state_dict(state)
    return m.eval()


def _band_positions():
    """The mel bands' centre frequencies (Hz) and the fractional band index of a frequency."""
    lo, hi = 2595.0 * np.log10(1.0 + 60.0 / 700.0), 2595.0 * np.log10(1.0 + 7600.0 / 700.0)
    step = (hi - lo) / (audio.MELS + 1)
    centres = 700.0 * (10 ** ((lo + step * np.arange(1, audio.MELS + 1)) / 2595.0) - 1.0)
    return centres, lambda hz: (2595.0 * np.log10(1.0 + hz / 700.0) - lo) / step - 1.0


def _interp(x, src, dim):
    """x sampled at fractional indices src [B, N] along dim (1 or 2), linearly."""
    n = x.shape[dim]
    src = src.clamp(0, n - 1)
    lo = src.floor().long()
    hi = (lo + 1).clamp(max=n - 1)
    w = (src - lo.float()).unsqueeze(3 - dim)
    shape = list(x.shape)
    lo = lo.unsqueeze(3 - dim).expand(shape[:dim] + [src.shape[1]] + shape[dim + 1:])
    hi = hi.unsqueeze(3 - dim).expand(lo.shape)
    return x.gather(dim, lo) * (1 - w) + x.gather(dim, hi) * w


class Augment:
    """Training-time changes of a batch of log-mel windows [B, 148, 40]: the spectrum warped in
    frequency (vocal-tract length, ×0.9–1.1) and time (×0.88–1.12, held at the window's end, where
    the phrase ends), a noise window of the set mixed in, a gain of ±4 dB, and two band and two time
    masks (SpecAugment, narrow, so that "Hey" is not masked away)."""

    def __init__(self, feats, classes, mean):
        self.noise = np.nonzero(classes == 0)[0]
        self.feats = feats
        self.mean = torch.tensor(mean)
        centres, self.position = _band_positions()
        self.centres = torch.tensor(centres)
        self.frames = torch.arange(feats.shape[1], dtype=torch.float32)

    def __call__(self, x):
        b, t, m = x.shape
        on = torch.rand(b) < 0.8
        alpha = torch.where(on, torch.empty(b).uniform_(0.9, 1.1), torch.ones(b))
        src_f = torch.tensor(self.position((self.centres[None] * alpha[:, None].double()).numpy())).float()
        x = _interp(x, src_f, 2)
        s = torch.where(on, torch.empty(b).uniform_(0.88, 1.12), torch.ones(b))
        x = _interp(x, (t - 1) - ((t - 1) - self.frames[None]) * s[:, None], 1)
        mix = on & (torch.rand(b) < 0.3)
        if mix.any() and self.noise.size:
            j = torch.tensor(self.noise[np.random.randint(0, self.noise.size, int(mix.sum()))])
            lam = torch.empty(len(j)).uniform_(0.05, 0.5).log()[:, None, None]
            x[mix] = torch.logaddexp(x[mix], torch.tensor(self.feats[j.numpy()]) + lam)
        gain = torch.where(on, torch.empty(b).uniform_(-0.9, 0.9), torch.zeros(b))[:, None, None]
        floor = float(np.log(audio.LOG_FLOOR))
        x = torch.logaddexp(torch.log((x.exp() - audio.LOG_FLOOR).clamp(min=1e-12)) + gain, torch.tensor(floor))
        for _ in range(2):
            w = (torch.rand(b) * 6).long() * on
            f0 = (torch.rand(b) * (m - w)).long()
            band = torch.arange(m)[None]
            x = torch.where(((band >= f0[:, None]) & (band < (f0 + w)[:, None]))[:, None, :], self.mean, x)
            w = (torch.rand(b) * 7).long() * on
            t0 = (torch.rand(b) * (t - w)).long()
            fr = torch.arange(t)[None]
            x = torch.where(((fr >= t0[:, None]) & (fr < (t0 + w)[:, None]))[:, :, None], self.mean, x)
        return x


def train_stage1(feats, ys, ws, mean, std, minutes, seed, hidden=128):
    torch.manual_seed(seed)
    model = Stage1(mean, std, hidden)
    opt = torch.optim.Adam(model.parameters(), lr=2e-3)
    X, Y, W = torch.as_tensor(feats), torch.as_tensor(ys), torch.as_tensor(ws)  # feats maybe mapped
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
            log(f"stage1 step {step} ({step / (time.time() - began):.1f}/s) loss {loss.item():.4f} "
                f"lr {opt.param_groups[0]['lr']:.2e}")
    return model.eval()


class Ensemble(nn.Module):
    """Verifiers whose class logits are averaged (exported as one graph over one front end)."""

    def __init__(self, members):
        super().__init__()
        self.members = nn.ModuleList(members)

    def forward(self, feats):
        return sum(m(feats) for m in self.members) / len(self.members)


def train_stage2(feats, cs, mean, std, minutes, seed, start=None, near_weight=2.0, rate=2e-3, smooth=0.0, decay=0.0,
                 cmn=False, pool=False, augment=False, heads=0, width=96, fine=None, fine_weight=1.0, focal=0.0):
    """fine: the windows' fine classes (-1 for a near miss of unknown text) to train the fine form on:
    the four classes' cross-entropy of the merged logits, plus fine_weight times that of the near-miss
    text given a near miss (together, with weight 1, the fine classes' own cross-entropy). focal: each
    window's four-class loss times (1 - p)^focal, p its class's probability, so that the few windows it
    still gets wrong (the near misses that set the threshold) weigh more than the many it gets right."""
    torch.manual_seed(seed)
    np.random.seed(seed)
    model = Stage2(mean, std, cmn, pool, heads, width, fine is not None)
    aug = Augment(feats, cs, mean) if augment else None
    if start:
        model.load_state_dict(torch.load(start))
    opt = torch.optim.AdamW(model.parameters(), lr=rate, weight_decay=decay)
    X, C = torch.as_tensor(feats), torch.from_numpy(cs)  # no copy: the windows are gigabytes (maybe mapped)
    FC = torch.from_numpy(fine) if fine is not None else None
    weights = torch.tensor([1.0, 1.0, near_weight, 1.5])
    began, step, n = time.time(), 0, X.shape[0]
    total = minutes * 60
    while time.time() - began < total:
        idx = torch.randint(0, n, (64,))
        x = aug(X[idx]) if aug else X[idx]
        z = model.logits(x)
        z4 = merge_fine(z) if FC is not None else z
        if focal:
            each = nn.functional.cross_entropy(z4, C[idx], weight=weights, label_smoothing=smooth, reduction="none")
            p = torch.softmax(z4, dim=1).gather(1, C[idx][:, None])[:, 0]
            loss = (each * (1 - p) ** focal).sum() / weights[C[idx]].sum()
        else:
            loss = nn.functional.cross_entropy(z4, C[idx], weight=weights, label_smoothing=smooth)
        if FC is not None:
            known = FC[idx] >= CUT
            if known.any():
                # each text's window weighs as the near-miss class does in the four classes' loss
                sub = nn.functional.cross_entropy(z[known][:, CUT:], FC[idx][known] - CUT, reduction="sum")
                loss = loss + fine_weight * near_weight * sub / weights[C[idx]].sum()
        frac = (time.time() - began) / total
        for g in opt.param_groups:
            g["lr"] = rate * (0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(frac, 1.0))))
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 200 == 0:
            log(f"stage2 step {step} ({step / (time.time() - began):.1f}/s) loss {loss.item():.4f}")
    return model.eval()


def validation_streams(rng, utt, pool, scale=1.0, minutes=30):
    """Positive scenes as the held-out set makes them (4 s, the phrase's dry end at 2.5 s) and one long
    negative stream of near misses and other speech in noise."""
    pos = []
    for i in range(len(utt["wake"])):
        x, end = scenes.scene(rng, pool, 4.0, utt["wake"][i], [pick(rng, utt["other"])] if rng.random() < 0.3 else [],
                              wake_end_at=int(2.5 * audio.RATE), wake_end=utt["wake_end"][i])
        pos.append((x, end))
    parts = []
    for i in range(max(4, int(minutes * 12 * min(1.0, 4 * scale)))):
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
        return torch.cat([torch.softmax(model(torch.tensor(f[i:i + 256])), dim=1)[:, 3]
                          for i in range(0, len(f), 256)]).numpy()


def stage2_margins(model, windows):
    """The phrase's log-odds against the other three classes (no rounding near probability 1)."""
    return margins(stage2_logits(model, np.stack([audio.log_mel(audio.frames(w)) for w in windows])))


def stage2_logits(model, f):
    with torch.no_grad():
        return torch.cat([model(torch.tensor(f[i:i + 256])).double() for i in range(0, len(f), 256)])


def margins(z):
    return (z[:, 3] - torch.logsumexp(z[:, :3], dim=1)).numpy()


def _p(logit):
    return 1.0 / (1.0 + np.exp(-logit))


class Streams:
    """Validation streams counted as the held-out test counts them: each positive scene from a reset,
    a hit when an accepted trigger's verifier window ends between 300 ms before and 1 s after the
    phrase's end; the negatives as one stream."""

    def __init__(self, model1, model2, pos, neg):
        self.model1, self.model2 = model1, model2
        self.items = [(audio.pcm_to_float(x), stage1_logits(model1, x), end) for x, end in pos]
        self.neg = (audio.pcm_to_float(neg), stage1_logits(model1, neg), None)
        self.hours = neg.size / audio.RATE / 3600
        self.cache, self.wins = {}, {}

    def windows(self, t1):
        """Per stream, the frames where stage 1 fires at t1; the features of all their windows."""
        if t1 not in self.wins:
            per, feats = [], []
            for x, logits, _ in self.items + [self.neg]:
                got = []
                simulate(logits, x, lambda f, win: got.append((f, win)) or 0.0, t1, 1.0)
                per.append([f for f, _ in got])
                feats += [audio.log_mel(audio.frames(w)) for _, w in got]
            self.wins[t1] = (per, np.stack(feats))
        return self.wins[t1]

    def candidates(self, t1, logits=None):
        """Per stream, the verified candidates [(frame, score)] at fire threshold t1 (scored by the
        verifier, or from its logits given)."""
        if t1 in self.cache and logits is None:
            return self.cache[t1]
        per, feats = self.windows(t1)
        scores = margins(stage2_logits(self.model2, feats) if logits is None else logits)
        out, i = [], 0
        for frames in per:
            out.append([(f, float(s)) for f, s in zip(frames, scores[i:i + len(frames)])])
            i += len(frames)
        self.cache[t1] = out
        return out

    def evaluate(self, t1, t2):
        """(recall, accepted per hour, candidates per hour) at fire t1 and verify log-odds t2."""
        cands = self.candidates(t1)
        hits = 0
        for (_, _, end), cs in zip(self.items, cands):
            hits += any(s >= t2 and end - 4800 <= HOP * f + FRAME + TAIL <= end + 16000 for f, s in cs)
        fa = sum(s >= t2 for _, s in cands[-1]) / self.hours
        triggers = len(cands[-1]) / self.hours
        return hits / len(self.items), fa, triggers


    def best_scores(self, t1):
        """Per positive scene, the best verifier log-odds of a candidate inside the hit window (or
        -inf); the negatives' candidates' log-odds, highest first."""
        cands = self.candidates(t1)
        pos = np.array([max([s for f, s in cs if end - 4800 <= HOP * f + FRAME + TAIL <= end + 16000], default=-np.inf)
                        for (_, _, end), cs in zip(self.items, cands)])
        return pos, np.sort([s for _, s in cands[-1]])[::-1]


def tune_exact(streams, limit=0.5, margin=None, fires=FIRES):
    """The pair (fire, verify log-odds) that accepts the most positives with at most `limit` accepted
    triggers per hour of negatives: for each fire threshold the verify threshold sits above the
    negatives' (k+1)-th best log-odds (k allowed by the limit), halfway to the next positive's, at
    most 1 above it; or, with `margin`, that much above it (the halfway rule leaves almost no room
    when the phrases' scores are dense, and unseen voices' near misses score higher than the tuning
    split's)."""
    k = int(np.floor(limit * streams.hours + 1e-9))
    best = None
    for t1 in fires:
        pos, neg = streams.best_scores(t1)
        bar = neg[k] if neg.size > k else -20.0
        above = pos[pos > bar]
        if margin is not None:
            t2 = bar + margin
        else:
            t2 = bar + min(1.0, (above.min() - bar) / 2) if above.size else bar + 1.0
        r, fa, trig = streams.evaluate(t1, t2)
        curve = " ".join(f"{q}:{np.mean(pos >= q):.3f}/{np.sum(neg >= q) / streams.hours:.1f}"
                         for q in (0, 2, 4, 6, 8, 10, 12, 14))
        log(f"tune t1={t1} ({trig:.0f} candidates/h): negatives' best log-odds {neg[:4].round(2).tolist()}, "
            f"verify {t2:.2f} (p {_p(t2):.6f}): recall {r:.3f} at {fa:.1f}/h; recall/false-per-h by log-odds {curve}")
        key = (r, t1)
        if best is None or key > best[0]:
            best = (key, t1, t2, r, fa)
    return best[1:]


def tune(streams, limit=0.5):
    """The threshold pair that accepts the most positives with at most `limit` accepted triggers per
    hour of negative audio; at equal recall the higher verify threshold, for margin. When no pair
    keeps to the limit, the one with the fewest false accepts (a false wake costs more than a repeat)."""
    best = None
    shown = (0.05, 0.1, 0.3, 0.5, 0.7, 0.9, 0.95, 0.98, 0.99, 0.995, 0.998, 0.999, 0.9995, 0.9998, 0.9999,
             0.99995, 0.99998, 0.99999)
    for t1 in (0.3, 0.5, 0.7, 0.8, 0.9, 0.95, 0.98):
        row = []
        for t2 in shown:
            r, fa, trig = streams.evaluate(t1, np.log(t2 / (1 - t2)))
            row.append(f"{t2}:{r:.3f}/{fa:.1f}")
            key = (fa <= limit, r if fa <= limit else -fa, r, t2)
            if best is None or key > best[0]:
                best = (key, t1, t2, r, fa)
        log(f"tune t1={t1} ({trig:.0f} candidates/h) recall/false-per-h by t2: " + " ".join(row))
    return best[1:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes1", type=float, default=16)
    ap.add_argument("--minutes2", type=float, default=16)
    ap.add_argument("--scenes1", type=int, default=16000)
    ap.add_argument("--data1", choices=("all", "split"), default="all",
                    help="stage 1's utterances: all the base ones, or stage 2's training split (its flags' groups too)")
    ap.add_argument("--scenes1-cache",
                    help="a directory keeping stage 1's scenes as features for a second trial (on the same data flags)")
    ap.add_argument("--width1", type=int, default=128, help="stage 1's channels inside each layer")
    ap.add_argument("--windows2", type=int, default=12000)
    ap.add_argument("--mine", type=int, default=8000, help="streams run through stage 1 for verifier windows")
    ap.add_argument("--cache", default="/tmp/ruvowake")
    ap.add_argument("--reuse1", action="store_true", help="take stage 1 from the cache instead of training it")
    ap.add_argument("--reuse2", help="stage-2 weights to tune and export as they are (no training)")
    ap.add_argument("--start2", help="stage-2 weights to go on from (a second, shorter run)")
    ap.add_argument("--near-weight", type=float, default=2.0, help="loss weight of the near-miss class")
    ap.add_argument("--rate2", type=float, default=2e-3)
    ap.add_argument("--smooth2", type=float, default=0.0, help="label smoothing of the verifier's loss")
    ap.add_argument("--decay2", type=float, default=0.0, help="the verifier's weight decay (AdamW)")
    ap.add_argument("--windows-cache", help="an .npz to keep the verifier's windows in (a second trial reads them)")
    ap.add_argument("--pairs", action="store_true", help="add phrases and near misses spoken in pairs by one voice")
    ap.add_argument("--groups", action="store_true", help="add a phrase, near misses and speech by one shaped voice")
    ap.add_argument("--windows-only", action="store_true", help="stop once the verifier's windows are cached")
    ap.add_argument("--extra-groups", type=int, default=0, help="groups spoken by the extra voices (training only)")
    ap.add_argument("--generated-groups", type=int, default=0, help="groups spoken with the first 120 generated variants")
    ap.add_argument("--variant-groups", type=int, default=0, help="groups by the training voices with all generated variants")
    ap.add_argument("--tts-groups", type=int, default=0, help="groups spoken by flite's and festival's voices")
    ap.add_argument("--accent-groups", type=int, default=0, help="groups in accents made as phonemes")
    ap.add_argument("--drop-hi-phrases", action="store_true",
                    help="leave out of stage 2's training the phrases of the voices that say \"Hey\" as \"hi\"")
    ap.add_argument("--extra-only", action="store_true", help="make the verifier's windows from those groups alone")
    ap.add_argument("--windows-base", help="an .npz of verifier windows that the new ones are added to")
    ap.add_argument("--hard2", help="saved verifiers PATH[:flags],…: windows of the fired negatives they score highest "
                    "(instead of new windows; after --windows-base's)")
    ap.add_argument("--hard-floor", type=float, default=0.0, help="the phrase log-odds a hard negative reaches")
    ap.add_argument("--hard-repeat", type=int, default=3, help="how many times each hard negative is put in")
    ap.add_argument("--ensemble2", help="saved verifiers to average, as PATH[:cmn],PATH[:cmn],… (no training)")
    ap.add_argument("--seed2", type=int, default=2, help="the verifier's torch seed")
    ap.add_argument("--pool2", action="store_true", help="the verifier pools over time (max and mean)")
    ap.add_argument("--augment2", action="store_true", help="warps, noise, gain and masks in the verifier's training")
    ap.add_argument("--train-only", action="store_true", help="stop once the verifier's weights are saved")
    ap.add_argument("--streams-cache", help="an .npz to keep the tuning split's candidate windows in (--compare)")
    ap.add_argument("--compare", help="saved verifiers PATH[:flags],…: tune each and each ensemble of two or more")
    ap.add_argument("--cmn2", action="store_true", help="the verifier takes each band's mean over its window away")
    ap.add_argument("--heads2", type=int, default=0, help="attention heads pooling over time (with --pool2)")
    ap.add_argument("--width2", type=int, default=96, help="the verifier's channels")
    ap.add_argument("--focal2", type=float, default=0.0, help="the verifier's focal loss exponent (0: plain cross-entropy)")
    ap.add_argument("--fine2", type=float, help="one class per near-miss text, their loss weighed by this")
    ap.add_argument("--scale", type=float, default=1.0, help="fraction of the utterances (for a quick trial)")
    ap.add_argument("--stage1-from", help="a shipped stage-1 graph to take stage 1 from (written into the cache)")
    ap.add_argument("--fire1", type=float, default=0.98, help="the fire threshold folded into --stage1-from's graph")
    ap.add_argument("--members-from", help="FILE.onnx:NAME,…: a shipped verifier's members saved as OUT/NAME/stage2.pt")
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--tune-minutes", type=float, default=60, help="negative audio of the tuning split")
    ap.add_argument("--margin", type=float, help="the verify threshold this far (log-odds) above the negatives' best")
    ap.add_argument("--limit", type=float, default=0.5, help="accepted triggers per hour allowed in tuning")
    ap.add_argument("--fires", type=lambda v: tuple(float(x) for x in v.split(",")), default=FIRES,
                    help="stage 1's thresholds the tuning chooses from (one of FIRES: 0.98 keeps the shipped stage 1)")
    args = ap.parse_args()
    torch.set_num_threads(THREADS)
    os.makedirs(args.cache, exist_ok=True)
    if args.stage1_from:
        import_stage1(args.stage1_from, args.fire1, args.cache)
        args.reuse1 = True
    if args.members_from:
        import_members(*args.members_from.partition(":")[::2], args.out, args.cache)
        return

    log("utterances")
    utt, val = utterances(args.cache, args.scale)
    log({k: len(v) for k, v in utt.items()}, {k: len(v) for k, v in val.items()})
    extra = extra_utterances(args.cache, args.scale)
    utt_train, utt_tune = split_by_voice(utt, 0)
    val_train, val_tune = split_by_voice(val, VAL_SEED)

    def train2():  # stage 2's utterances, the training split's voices (loaded only to make its windows)
        rng = np.random.default_rng

        def said(part, voices):  # with --drop-hi-phrases, without the phrases of the voices that say "Hey" as "hi"
            return without_hi_phrases(part, voices()) if args.drop_hi_phrases else part
        ex = extra["train"]
        base = EXTRA["train"][1] + 100_000 * KIND_INDEX["near"]
        ex = with_near_texts(ex, [speech.draw_text(rng(base + i), "near", hard=True) for i in range(len(ex["near"]))])
        ex = said(ex, lambda: [speech.drawn_voice("split", EXTRA["train"][1] + i) for i in range(len(ex["wake"]))])
        parts = [said(utt_train, lambda: utt_train["wake_voice"]), ex]
        if args.pairs:
            p = paired_utterances(args.cache, args.scale)
            p = with_near_texts(p, [speech.pair_texts(rng(PAIRS[1] + i))[1] for i in range(len(p["wake"]))])
            parts.append(said(p, lambda: [speech.drawn_voice("pair", PAIRS[1] + i) for i in range(len(p["wake"]))]))
        if args.groups:
            g = grouped_utterances(args.cache, args.scale)
            g = with_near_texts(g, [t for i in range(len(g["wake"]))
                                    for t in speech.group_near_texts(GROUPS[1] + i, "train")])
            parts.append(said(g, lambda: [speech.drawn_voice("group", GROUPS[1] + i) for i in range(len(g["wake"]))]))
        # Groups by voices outside the splits; caches made before the groups kept their texts count
        # their near misses in the near-miss class only.
        more = []
        for split, n in (("extra", args.extra_groups), ("generated", args.generated_groups),
                         ("variants", args.variant_groups), ("tts", args.tts_groups),
                         ("accents", args.accent_groups)):
            if n:
                m = grouped_utterances(args.cache, args.scale, split, n)
                m = m if "near_text" in m else {**m, "near_text": [-1] * len(m["near"])}
                # the accents' phrases are written as phonemes: every voice says their "hey"
                more.append(m if split == "accents" else
                            said(m, lambda: [speech.drawn_voice("group", EXTRA_GROUPS[split] + i, split)
                                             for i in range(len(m["wake"]))]))
        if args.extra_only:
            out = merged(*more)
            log("the extra voices' and variants' groups", {k: len(v) for k, v in out.items()})
            return out
        out = merged(*parts, *more)
        log("stage-2 training split", {k: len(v) for k, v in out.items()})
        return out
    tune_set = merged(utt_tune, val_tune, extra["tune"])  # the threshold search's: voices stage 2 never heard
    log("tuning split", {k: len(v) for k, v in tune_set.items()})
    pool = noise_pool(args.cache)
    stats = os.path.join(args.cache, "stats.npz")
    if args.reuse1:
        z = np.load(stats)
        mean, std = z["mean"], z["std"]
        state = torch.load(os.path.join(args.cache, "stage1.pt"))
        model1 = Stage1(mean, std, state["convs.0.weight"].shape[0])
        model1.load_state_dict(state)
        model1.eval()
    else:
        feats, ys, ws = stage1_features(args, utt, train2, pool)
        mean = feats.reshape(-1, audio.MELS).mean(axis=0).astype(np.float32)
        std = (feats.reshape(-1, audio.MELS).std(axis=0) + 1e-3).astype(np.float32)
        np.savez(stats, mean=mean, std=std)
        log("stage 1 training on", feats.shape)
        model1 = train_stage1(feats, ys, ws, mean, std, args.minutes1, 1, args.width1)
        del feats
        torch.save(model1.state_dict(), os.path.join(args.cache, "stage1.pt"))

    if args.compare is not None:
        compare(args, model1, tune_set, pool, mean, std)
        return
    if args.ensemble2:
        model2 = Ensemble([load_stage2(e, mean, std) for e in args.ensemble2.split(",")]).eval()
    elif args.reuse2:
        flags = [f for f, on in (("cmn", args.cmn2), ("pool", args.pool2)) if on]
        model2 = load_stage2(args.reuse2 + ":" + "+".join(flags), mean, std)
    else:
        model2 = stage2(args, model1, train2, pool, mean, std)
        if args.train_only:
            return
    log("tuning on the tuning split (voices and variants stage 2 never trained on)")
    streams = tuning_streams(args, model1, tune_set, pool)
    streams.model2 = model2
    t1, t2, r, fa = tune_exact(streams, args.limit, args.margin, args.fires)
    log(f"chosen t1={t1} verify log-odds {t2:.3f} (p {_p(t2):.8f}): tuning recall {r:.3f}, {fa:.2f} false/h")
    pos, neg = validation_streams(np.random.default_rng(6), val_train, pool, args.scale)
    r, fa, trig = Streams(model1, model2, pos, neg).evaluate(t1, t2)
    log(f"validation (stage 2's training voices, other seeds): recall {r:.3f}, {fa:.2f} false/h, {trig:.0f} candidates/h")
    export.write_stage1(model1, t1, os.path.join(args.out, "ruvowake-stage1-v3.onnx"))
    export.write_stage2(model2, None, os.path.join(args.out, "ruvowake-stage2-v1.onnx"), verify_logit=t2)
    log("written")


def _same_graph(a, b):
    """Whether two graph files hold the same nodes and initializers, to the bit."""
    return onnx.load(a).graph.SerializeToString() == onnx.load(b).graph.SerializeToString()


def _std_of(inv):
    """The std whose float32 reciprocal, as Stage1 and Stage2 take it, is inv."""
    return export.float32_preimage(np.float32(1.0) / inv, lambda c: np.float32(1.0 / c), inv)


def stage1_features(args, utt, train2, pool):
    """Stage 1's scenes as features, targets and weights; with --scenes1-cache DIR kept there (the
    features mapped back), so that trainers side by side share one copy."""
    d = args.scenes1_cache
    if d and os.path.exists(os.path.join(d, "ws.npy")):
        log("stage 1 scenes from", d)
        return tuple(np.load(os.path.join(d, k + ".npy"), mmap_mode="r" if k == "feats" else None)
                     for k in ("feats", "ys", "ws"))
    log("stage 1 scenes")
    # --data1 split: the voices, variants and accents stage 2 trains on, none of the tuning split's
    pcm, ys, ws = stage1_scenes(1, train2() if args.data1 == "split" else utt, pool, args.scenes1)
    feats = features(pcm)
    del pcm
    if d:
        os.makedirs(d, exist_ok=True)
        for k, v in (("feats", feats), ("ys", ys), ("ws", ws)):  # ws last: its file marks a whole cache
            np.save(os.path.join(d, k + ".npy"), v)
    return feats, ys, ws


def import_stage1(path, fire, cache):
    """Stage 1 from a shipped graph into the cache (stage1.pt, stats.npz), checked by writing it again."""
    state = export.read_stage1(path, fire)
    std = _std_of(state["inv"])
    model = Stage1(state["mean"], std, state["convs.0.weight"].shape[0])
    model.load_state_dict({k: torch.from_numpy(np.array(v)) for k, v in state.items()})
    if not torch.equal(model.inv, torch.from_numpy(state["inv"])):
        raise SystemExit("the front end's scaling does not come back from its std")
    with tempfile.TemporaryDirectory() as tmp:
        again = os.path.join(tmp, "stage1.onnx")
        export.write_stage1(model.eval(), fire, again)
        if not _same_graph(path, again):
            raise SystemExit("stage 1 does not come back as shipped")
    log(f"stage 1 from {path}: written again, the same graph to the bit")
    np.savez(os.path.join(cache, "stats.npz"), mean=state["mean"], std=std)
    torch.save(model.state_dict(), os.path.join(cache, "stage1.pt"))


def import_members(path, names, out, cache):
    """A shipped verifier's members as OUT/NAME/stage2.pt, checked by writing their ensemble again."""
    members, verify = export.read_stage2(path)
    names = names.split(",") if names else [f"member{i}" for i in range(len(members))]
    if len(names) != len(members):
        raise SystemExit(f"{len(members)} members in {path}, {len(names)} names")
    z = np.load(os.path.join(cache, "stats.npz"))
    models = []
    for name, (state, flags) in zip(names, members):
        if not (np.array_equal(state["mean"], z["mean"]) and np.array_equal(state["inv"], np.float32(1.0) / z["std"])):
            raise SystemExit("the verifier's front end is not stage 1's in the cache")
        os.makedirs(os.path.join(out, name), exist_ok=True)
        torch.save({k: torch.from_numpy(np.array(v)) for k, v in state.items()},
                   os.path.join(out, name, "stage2.pt"))
        models.append(load_stage2(os.path.join(out, name, "stage2.pt") + ":" + "+".join(flags), z["mean"], z["std"]))
        log(f"{name}: {os.path.join(out, name, 'stage2.pt')}:{'+'.join(flags)}")
    with tempfile.TemporaryDirectory() as tmp:
        again = os.path.join(tmp, "stage2.onnx")
        export.write_stage2(Ensemble(models) if len(models) > 1 else models[0], None, again, verify_logit=verify)
        if not _same_graph(path, again):
            raise SystemExit("the verifier does not come back as shipped")
    log(f"{len(models)} members, verify log-odds {verify:.4f}: written again, the same graph to the bit")


def tuning_streams(args, model1, tune_set, pool):
    """The tuning split's streams with their candidate windows at every fire threshold; kept in
    --streams-cache when given (they depend on stage 1 only)."""
    path = args.streams_cache
    if path and os.path.exists(path):
        z = np.load(path, allow_pickle=True)
        streams = Streams.__new__(Streams)
        streams.items = [(None, None, int(e)) for e in z["ends"]]
        streams.neg, streams.hours, streams.cache = (None, None, None), float(z["hours"]), {}
        streams.wins = {t1: (list(z[f"frames{t1}"]), z[f"feats{t1}"]) for t1 in FIRES}
        return streams
    pos, neg = validation_streams(np.random.default_rng(3), tune_set, pool, args.scale, args.tune_minutes)
    streams = Streams(model1, None, pos, neg)
    for t1 in FIRES:
        streams.windows(t1)
    if path:
        frames = {}
        for t1 in FIRES:
            per = streams.wins[t1][0]
            frames[f"frames{t1}"] = np.empty(len(per), dtype=object)
            frames[f"frames{t1}"][:] = [np.array(f, dtype=np.int64) for f in per]
        np.savez(path, ends=np.array([e for _, _, e in streams.items]), hours=streams.hours, **frames,
                 **{f"feats{t1}": streams.wins[t1][1] for t1 in FIRES})
    return streams


def compare(args, model1, tune_set, pool, mean, std):
    """Tunes each saved verifier and each mean of two or more of them on the tuning split (its
    streams and candidate windows made once)."""
    import itertools
    entries = [e for e in args.compare.split(",") if e]
    members = [load_stage2(e, mean, std) for e in entries]
    streams = tuning_streams(args, model1, tune_set, pool)
    logits = [{t1: stage2_logits(m, streams.windows(t1)[1]) for t1 in FIRES} for m in members]
    for k in range(1, len(members) + 1):
        for combo in itertools.combinations(range(len(members)), k):
            streams.cache = {t1: streams.candidates(t1, sum(logits[i][t1] for i in combo) / k) for t1 in FIRES}
            log("members", [entries[i] for i in combo])
            t1, t2, r, fa = tune_exact(streams, args.limit, args.margin, args.fires)
            log(f"members {[entries[i] for i in combo]}: t1={t1} verify log-odds {t2:.3f}: tuning recall {r:.3f}, "
                f"{fa:.2f} false/h")


def mapped_feats(path, z):
    """The windows' features of a cache, mapped from FILE-feats.npy beside it (written from the .npz the
    first time): trainers side by side then share one copy in the page cache instead of a few GB each."""
    npy = os.path.splitext(path)[0] + "-feats.npy"
    if not os.path.exists(npy):
        tmp = f"{npy}.{os.getpid()}.npy"
        np.save(tmp, z["feats"])
        os.replace(tmp, npy)
    feats = np.load(npy, mmap_mode="r")
    if feats.shape[0] != z["classes"].shape[0]:
        raise SystemExit(f"{npy} holds {feats.shape[0]} windows, {path} {z['classes'].shape[0]}: remove it")
    return feats


def hard_windows(args, model1, utt, pool, mean, std):
    """Negatives the given verifier takes for the phrase: windows where stage 1 fires at the shipped
    fire threshold on new streams of the training split without the phrase, kept when the verifier's
    phrase log-odds reach --hard-floor, repeated --hard-repeat times (their near misses' texts are
    unknown)."""
    verifier = Ensemble([load_stage2(e, mean, std) for e in args.hard2.split(",")]).eval()
    pcm, cs, kinds = mined_windows(model1, 6, utt, pool, args.mine, fire=FIRES[-1], kinds_too=True)
    feats = features(pcm)
    scores = margins(stage2_logits(verifier, feats))
    # streams without the phrase only: a fire long after it can still hear the whole phrase
    keep = (kinds != 3) & (scores >= args.hard_floor)
    log(f"hard negatives: {int(keep.sum())} of {int((kinds != 3).sum())} fired negatives at log-odds >= {args.hard_floor} "
        f"(best {np.sort(scores[kinds != 3])[::-1][:5].round(2).tolist()}), by class {np.bincount(cs[keep], minlength=4).tolist()}; "
        f"in the phrase's streams, fires labelled near misses: best {np.sort(scores[(kinds == 3) & (cs != 3)])[::-1][:5].round(2).tolist()}")
    feats, cs = np.repeat(feats[keep], args.hard_repeat, axis=0), np.repeat(cs[keep], args.hard_repeat)
    return feats, cs, np.array([FINE_OF.get(c, -1) for c in cs], dtype=np.int64)


def stage2(args, model1, utt, pool, mean, std):
    kept = args.windows_cache and os.path.exists(args.windows_cache)
    if kept:
        z = np.load(args.windows_cache)
        feats2, cs = mapped_feats(args.windows_cache, z), z["classes"]
        fine = z["fine"] if "fine" in z.files else None
    else:
        utt = utt()
        if args.hard2:  # the hard negatives alone, put after the base's windows
            feats2, cs, fine = hard_windows(args, model1, utt, pool, mean, std)
        else:
            log("stage 2 windows")
            pcm2, cs, fine = stage2_windows(2, utt, pool, args.windows2)
            mined, mc = mined_windows(model1, 4 if args.start2 is None else 5, utt, pool, args.mine)
            log("mined", len(mc), "windows where stage 1 fires:", np.bincount(mc, minlength=4))
            feats2 = np.concatenate([features(pcm2), features(mined)])
            cs = np.concatenate([cs, mc])
            fine = np.concatenate([fine, [FINE_OF.get(c, -1) for c in mc]])
            del pcm2, mined
        if args.windows_base:
            z = np.load(args.windows_base)
            base_fine = z["fine"] if "fine" in z.files else [FINE_OF.get(c, -1) for c in z["classes"]]
            feats2, cs = np.concatenate([z["feats"], feats2]), np.concatenate([z["classes"], cs])
            fine = np.concatenate([base_fine, fine])
        if args.windows_cache:
            np.savez(args.windows_cache, feats=feats2, classes=cs, fine=fine)
    if args.windows_only:
        sys.exit(0)
    log("stage 2 training on", feats2.shape, np.bincount(cs))
    if args.fine2 is not None and fine is None:
        raise SystemExit("--fine2 needs windows made with their near misses' texts (a new --windows-cache)")
    model2 = train_stage2(feats2, cs, mean, std, args.minutes2, args.seed2, args.start2, args.near_weight, args.rate2,
                          args.smooth2, args.decay2, args.cmn2, args.pool2, args.augment2, args.heads2, args.width2,
                          fine if args.fine2 is not None else None, args.fine2 or 0.0, args.focal2)
    del feats2
    saved = os.path.join(args.out if args.out != DEFAULT_OUT else args.cache, "stage2.pt")
    os.makedirs(os.path.dirname(saved), exist_ok=True)  # a trial's directory: its minutes of training are not lost
    torch.save(model2.state_dict(), saved)
    return model2


if __name__ == "__main__":
    main()

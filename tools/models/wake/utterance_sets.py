"""The utterances the stages learn from: espeak-ng speech made in worker processes and cached, split
by voice, and the noise pool."""
import multiprocessing as mp
import os

import numpy as np

import audio
import speech
from shared import THREADS

NOISE_SECONDS = 300  # per kind; held-out sets skip past these

# Seeds of the utterances: training, then validation (same voices, other texts and prosody).
COUNTS = {"wake": 3200, "near": 2400, "other": 3200}
VAL_COUNTS = {"wake": 300, "near": 300, "other": 500}
VAL_SEED = 500_000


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


"""Training windows: stage 1's scenes with per-frame targets, stage 2's windows by fine class, and
the windows stage 1 fires on (mined), made in worker processes."""
import multiprocessing as mp

import numpy as np
import torch

import audio
import scenes
from detector import FRAME, HOP, TAIL
from shared import THREADS
from utterance_sets import pick, pick_wake

SCENE_SECONDS = 3.0
WINDOW = 24000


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


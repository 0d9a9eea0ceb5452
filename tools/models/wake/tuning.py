"""Evaluation on validation streams, and the tuning of both stages' thresholds on them."""
import numpy as np
import torch

import audio
import scenes
from detector import FRAME, HOP, TAIL, simulate
from shared import log
from utterance_sets import pick

FIRES = (0.5, 0.8, 0.9, 0.95, 0.98)  # stage 1's thresholds tried in tuning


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


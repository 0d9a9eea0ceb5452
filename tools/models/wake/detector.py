"""The engine's detector loop in Python (fire window, cooldown, tail, verifier window), for tuning
the thresholds on per-frame logits before the models are exported."""
import numpy as np

HOP, FRAME, WINDOW, TAIL, SHORTEST = 160, 400, 24000, 1600, 8000


def simulate(logits, samples, score, t1, t2, window_frames=3, cooldown_frames=100):
    """[(frame, accepted, score)] for one stream pushed from time zero; score(window) -> float."""
    p = 1.0 / (1.0 + np.exp(-np.asarray(logits, dtype=np.float64)))
    out, left = [], 0
    for f in range(p.size):
        w = p[max(0, f - window_frames + 1):f + 1].max()
        if left == 0:
            if w >= t1:
                left = cooldown_frames
                end = HOP * f + FRAME + TAIL
                if end > samples.size:
                    continue
                if end - WINDOW >= 0:
                    win = samples[end - WINDOW:end]
                elif end > SHORTEST:
                    win = np.concatenate([np.zeros(WINDOW - end, dtype=np.float32), samples[:end]])
                else:
                    continue
                s = score(f, win)
                out.append((f, s >= t2, s))
        else:
            left -= 1
    return out

"""Scenes: utterances laid over noise as the microphone hears them, with per-frame targets.

A stage-1 frame f sees the audio up to sample 160 f + 400. Frames that end between 50 ms before and
250 ms after the wake phrase's last voiced sample are targets; the 200 ms before that and the
250 ms after are left out of the loss, everything else is a non-target.
"""
import numpy as np

from audio import FRAME, HOP, RATE, mix, pcm_to_float, speech_end, speech_start, to_level

POS_FROM, POS_TO = -0.05, 0.25
IGNORE_BEFORE, IGNORE_AFTER = 0.25, 0.5


def noise_bed(rng, pool, n):
    """n samples of unit-RMS noise: one or two kinds from the pool, or near silence."""
    kinds = list(pool)
    out = np.zeros(n, dtype=np.float32)
    for _ in range(int(rng.integers(1, 3))):
        src = pool[kinds[int(rng.integers(len(kinds)))]]
        start = int(rng.integers(0, src.size - n))
        out += src[start:start + n] * np.float32(rng.uniform(0.3, 1.0))
    return out / (np.sqrt(np.mean(out * out)) + 1e-9)


def place(track, x, at):
    """Adds int16 speech x into the float track at sample `at` (clipped at the track's ends)."""
    a, b = max(at, 0), min(at + x.size, track.size)
    if b > a:
        track[a:b] += x[a - at:b - at].astype(np.float32)


def scene(rng, pool, seconds, wake=None, others=(), wake_end_at=None, wake_end=None):
    """(int16 audio, wake end sample or None). Speech is laid on silence first, then noise added under
    the whole at a random SNR; the level is set by the loudest sample. wake_end: where the phrase stops
    within `wake` (measured before its effects); else it is measured here."""
    n = int(seconds * RATE)
    track = np.zeros(n, dtype=np.float32)
    end = None
    taken = []
    if wake is not None:
        e = speech_end(wake) if wake_end is None else int(wake_end)
        at = (wake_end_at if wake_end_at is not None else int(rng.integers(int(0.9 * RATE), n - int(0.3 * RATE)))) - e
        place(track, wake, at)
        end = at + e
        taken.append((at + speech_start(wake), end))
    for o in others:
        for _ in range(6):
            at = int(rng.integers(-o.size // 2, n - o.size // 2))
            lo, hi = at, at + o.size
            if all(hi + 0.15 * RATE < a or lo > b + 0.15 * RATE for a, b in taken):
                place(track, o, at)
                taken.append((lo, hi))
                break
    r = rng.random()
    if r < 0.08:
        bed = np.zeros(n, dtype=np.float32)  # digital silence, or a clean recording
    else:
        bed = noise_bed(rng, pool, n)
    if np.abs(track).max() > 0:
        snr = rng.uniform(0, 30) if r >= 0.08 else 60.0
        audio = mix(track, bed, snr) if r >= 0.08 else track
    else:
        audio = bed * np.float32(rng.uniform(0.02, 1.0))
    if np.abs(audio).max() == 0:
        return np.zeros(n, dtype=np.int16), end
    return to_level(audio, rng.uniform(-32, -1)), end


def frame_targets(n_samples, end):
    """Per-frame targets (1, 0) and weights (0 where ignored) for audio of n samples."""
    n = (n_samples - FRAME) // HOP + 1
    y = np.zeros(n, dtype=np.float32)
    w = np.ones(n, dtype=np.float32)
    if end is not None:
        t = (HOP * np.arange(n) + FRAME - end) / RATE
        y[(t >= POS_FROM) & (t <= POS_TO)] = 1.0
        w[(t > -IGNORE_BEFORE) & (t < POS_FROM)] = 0.0
        w[(t > POS_TO) & (t < IGNORE_AFTER)] = 0.0
    return y, w


def as_float(x):
    return pcm_to_float(x)

"""Speech, effects, noise and the detectors' front end for the wake-word models.

Speech comes from espeak-ng, effects and noise from sox; both are driven as subprocesses and give
16 kHz mono PCM16, as the microphone does. The front end (Hann window, 400-point DFT, 40 mel bands,
log, fixed scaling) is computed here in float32 exactly as the exported models compute it.
"""
import functools
import os
import shutil
import subprocess

import numpy as np

RATE = 16000
FRAME = 400
HOP = 160
BINS = FRAME // 2 + 1
MELS = 40

VOICE_DIR = "/usr/lib/x86_64-linux-gnu/espeak-ng-data/voices/!v"

# Voices whose spelling rules read "Hey Ruvo" close to how a student would say it.
VOICES = ["en-us", "en-gb", "en-gb-x-rp", "en-gb-scotland", "en-gb-x-gbclan", "en-029", "en-us-nyc", "en-gb-x-gbcwmd",
          "de", "nl", "af", "sv", "nb", "da", "it", "es", "es-419", "pt", "pt-br", "fr-fr", "pl", "cs", "ro", "id",
          "ms", "fi", "cy", "ga", "hu", "hr", "eo", "sk"]
HELD_OUT_VOICES = {"en-us-nyc", "en-gb-x-gbcwmd", "nl", "es-419", "cs"}
# More accents for the verifier's training only: languages whose rules read the phrase and its near
# misses as h/x/none + e(i/j) + r/R + u + v/B/w + o (checked with espeak-ng -x). Kept apart from VOICES,
# from which the cached utterances, the tuning split and the held-out set are drawn.
EXTRA_VOICES = ["sl", "lv", "lt", "et", "sq", "tr", "sw", "bs", "sr", "mt", "la", "eu", "ca", "an", "ia", "jbo", "az",
                "qu", "pap", "lb", "kl", "om", "tn", "ku"]


def variants():
    names = sorted(os.listdir(VOICE_DIR)) if os.path.isdir(VOICE_DIR) else []
    return [n for n in names if " " not in n]


def held_out_variants():
    return set(variants()[2::6])


# Variants made up for the verifier's training only (new pitch ranges, formants, breath, roughness),
# written as espeak-ng variant files into a copy of its data tree: the packaged variants, from which
# the held-out and tuning variants are drawn, are left as they are.
GEN_PREFIX = "zgen"
GEN_VARIANTS = 480  # the first 120 are the fifth round's (each variant's seed is its own)
GEN_SEED = 9_000_000


def generated_variants(n=GEN_VARIANTS):
    return [f"{GEN_PREFIX}{i:03d}" for i in range(n)]


def _variant_file(i):
    rng = np.random.default_rng(GEN_SEED + i)
    female = rng.random() < 0.5
    lo = int(rng.integers(130, 200)) if female else int(rng.integers(55, 125))
    scale = rng.uniform(1.02, 1.16) if female else rng.uniform(0.86, 1.02)
    lines = ["language variant", f"name {GEN_PREFIX}{i:03d}", f"pitch {lo} {lo + int(rng.integers(15, 100))}"]
    for k in range(9):
        if k < 6:
            f, h, w = 100 * scale * rng.uniform(0.95, 1.05), 100 * rng.uniform(0.7, 1.3), 100 * rng.uniform(0.8, 1.6)
            lines.append(f"formant {k} {f:.0f} {h:.0f} {w:.0f}")
        else:
            lines.append(f"formant {k} 100 100 100")
    if rng.random() < 0.5:
        lines.append(f"flutter {int(rng.integers(0, 30))}")
    if rng.random() < 0.3:
        lines.append(f"roughness {int(rng.integers(1, 5))}")
    if rng.random() < 0.3:
        lines.append("breath " + " ".join(str(int(b)) for b in rng.integers(0, 5, 8)))
    if rng.random() < 0.2:
        lines.append(f"echo {int(rng.integers(50, 150))} {int(rng.integers(5, 15))}")
    lines.append(f"consonants {int(rng.integers(80, 130))}")
    return "\n".join(lines) + "\n"


# espeak-ng lists at most 349 voice files and does not look into linked directories: a language
# that misses the list is spoken by a fallback voice or not at all, and its variant with it, without a
# word. So each data tree holds the languages (their directories made, their files linked) and at most
# TREE_VARIANTS made-up variants, none of the packaged ones.
TREE_VARIANTS = 200


@functools.lru_cache(maxsize=None)
def generated_data_path(tree=0):
    """An espeak-ng --path whose data is the packaged one (linked) with made-up variants tree·200 on."""
    root = os.environ.get("WAKE_VOICES_DIR", "/tmp/ruvowake-voices") + (f"-{tree}" if tree else "")
    names = generated_variants()[TREE_VARIANTS * tree:TREE_VARIANTS * (tree + 1)]
    if os.path.isdir(root):
        if not os.path.exists(os.path.join(root, "espeak-ng-data", "voices", "!v", names[-1])):
            raise SystemExit(f"{root} was made for fewer made-up variants: remove it")
        return root
    src = os.path.dirname(os.path.dirname(VOICE_DIR))
    tmp = f"{root}.{os.getpid()}"
    data = os.path.join(tmp, "espeak-ng-data")
    vdir = os.path.join(data, "voices", "!v")
    os.makedirs(vdir)
    for name in os.listdir(src):
        if name not in ("voices", "lang"):
            os.symlink(os.path.join(src, name), os.path.join(data, name))
    for top, _, files in os.walk(os.path.join(src, "lang")):
        into = os.path.join(data, os.path.relpath(top, src))
        os.makedirs(into, exist_ok=True)
        for name in files:
            os.symlink(os.path.join(top, name), os.path.join(into, name))
    for name in names:
        with open(os.path.join(vdir, name), "w") as f:
            f.write(_variant_file(int(name[len(GEN_PREFIX):])))

    def spoken(*args):
        return subprocess.run(["espeak-ng", *args, "--stdout", "hey"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout
    # the last language in VOICES and the tree's last variant must be found, and the variant heard
    made = spoken("--path", tmp, "-v", f"{VOICES[-1]}+{names[-1]}")
    if not made or made == spoken("-v", VOICES[-1]):
        shutil.rmtree(tmp)
        raise SystemExit(f"espeak-ng does not speak {VOICES[-1]}+{names[-1]} from {tmp}")
    try:
        os.rename(tmp, root)
    except OSError:  # another worker made it first
        shutil.rmtree(tmp)
    return root


def generated_path(variant):
    """The espeak-ng --path that holds a made-up variant."""
    return generated_data_path(int(variant[len(GEN_PREFIX):]) // TREE_VARIANTS)


# Speakers of two other synthesisers, for the verifier's training only: flite's built-in voices and
# festival's packaged ones (diphones and HTS models made from recorded people, in English, Czech,
# Catalan, Finnish and Italian). They read the phrase with their own letter rules, as accents.
TTS_VOICES = ["flite:kal16", "flite:awb", "flite:rms", "flite:slt",
              "festival:kal_diphone", "festival:ked_diphone", "festival:cmu_us_slt_arctic_hts",
              "festival:upc_ca_ona_hts", "festival:czech_dita", "festival:czech_krb", "festival:czech_machac",
              "festival:czech_ph", "festival:hy_fi_mv_diphone", "festival:suo_fi_lj_diphone", "festival:lp_diphone",
              "festival:pc_diphone"]
DEFAULT_RATE = 175  # espeak-ng's words per minute, the others' duration stretch 1


class _Festival:
    """One festival process per worker, kept: starting it and loading a voice takes about 0.4 s, a
    phrase 25 ms. It writes each wave into a file of this process's own."""

    def __init__(self):
        self.proc = None
        self.pid = os.getpid()
        self.path = f"/tmp/ruvowake-festival-{self.pid}.wav"

    def wav(self, voice, text, stretch):
        if self.proc is None or self.proc.poll() is not None:
            self.proc = subprocess.Popen(["stdbuf", "-oL", "festival", "--pipe"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        said = "".join(c for c in text if c.isalnum() or c in " ,.!?")  # nothing that ends the Scheme string
        if os.path.exists(self.path):
            os.remove(self.path)
        self.proc.stdin.write(f"(voice_{voice}) (Parameter.set 'Duration_Stretch {stretch:.3f}) "
                              f"(utt.save.wave (SynthText \"{said}\") \"{self.path}\" 'riff) (print \"done\")\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            if not line:  # it died: the next call starts another
                self.proc = None
                return b""
            if line.strip() == '"done"':
                break
        if not os.path.exists(self.path):  # festival said why on its stderr and went on
            return b""
        with open(self.path, "rb") as f:
            return f.read()


_FESTIVAL = None


def _tts_wav(voice, text, rate):
    global _FESTIVAL
    engine, name = voice.split(":")
    stretch = DEFAULT_RATE / rate
    if engine == "flite":
        return subprocess.run(["flite", "-voice", name, "--setf", f"duration_stretch={stretch:.3f}", "-t", text,
                               "-o", "/dev/stdout"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    if _FESTIVAL is None or _FESTIVAL.pid != os.getpid():  # a forked worker starts its own
        _FESTIVAL = _Festival()
    return _FESTIVAL.wav(name, text, stretch)


def synth(text, voice, variant, rate, pitch, amplitude, effects=(), dry_end=False, shape=()):
    """espeak-ng speech through sox: int16 samples at 16 kHz, or None when espeak gives nothing. With
    dry_end, (samples, end) where end is where the speech stops before the effects: a reverb tail
    would put it late. `shape`: sox effects that change the voice itself (pitch), applied before the
    effects and counted in the dry end. A voice of TTS_VOICES is spoken by its synthesiser at the rate
    (pitch and amplitude left to `shape` and the scene's level)."""
    if ":" in voice:
        wav = _tts_wav(voice, text, rate)
    else:
        v = voice + ("+" + variant if variant else "")
        path = ["--path", generated_path(variant)] if variant and variant.startswith(GEN_PREFIX) else []
        wav = subprocess.run(["espeak-ng", *path, "-v", v, "-s", str(rate), "-p", str(pitch), "-a", str(amplitude),
                              "--stdout", text], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    if not wav:
        return (None, None) if dry_end else None

    def sox(fx):
        out = subprocess.run(["sox", "-R", "-q", "-t", "wav", "-", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                              "-c", "1", "-", *fx], input=wav, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        return np.frombuffer(out, dtype="<i2").astype(np.int16)
    data = sox(tuple(shape) + tuple(effects))
    if data.size <= RATE // 10:
        return (None, None) if dry_end else None
    if not dry_end:
        return data
    dry = sox(tuple(shape)) if effects else data
    return data, min(speech_end(dry), data.size)


def random_effects(rng):
    """A sox chain: room reverb, band limits as a cheap microphone would give."""
    fx = []
    if rng.random() < 0.7:
        fx += ["reverb", str(int(rng.integers(10, 80))), str(int(rng.integers(20, 80))), str(int(rng.integers(20, 100))),
               "100", str(int(rng.integers(0, 30)))]
    if rng.random() < 0.7:
        fx += ["highpass", str(int(rng.integers(80, 400)))]
    if rng.random() < 0.7:
        fx += ["lowpass", str(int(rng.integers(2800, 7600)))]
    return fx


NOISE_KINDS = {
    "pink": ["synth", "{sec}", "pinknoise"],
    "brown": ["synth", "{sec}", "brownnoise"],
    "white": ["synth", "{sec}", "whitenoise", "lowpass", "3000"],
    "room": ["synth", "{sec}", "pinknoise", "lowpass", "900", "reverb", "60"],
    "hum": ["synth", "{sec}", "sine", "50", "sine", "150", "pinknoise", "remix", "-", "lowpass", "2000"],
    "fan": ["synth", "{sec}", "brownnoise", "tremolo", "7", "30", "highpass", "60"],
}


def sox_noise(kind, seconds, skip=0):
    """A stretch of sox-made noise after `skip` seconds of it, scaled to unit RMS (float32). sox runs
    repeatably (-R), so training takes the first minutes of each kind and held-out sets skip past them."""
    args = [a.replace("{sec}", str(seconds + skip)) for a in NOISE_KINDS[kind]]
    out = subprocess.run(["sox", "-R", "-q", "-n", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", "-",
                          *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    x = np.frombuffer(out, dtype="<i2").astype(np.float32)[skip * RATE:(skip + seconds) * RATE]
    return x / (np.sqrt(np.mean(x * x)) + 1e-9)


def speech_end(x):
    """Sample index where speech stops: the last 10 ms hop within 35 dB of the loudest."""
    x = x.astype(np.float32)
    n = x.size // HOP
    e = (x[: n * HOP].reshape(n, HOP) ** 2).mean(axis=1) + 1e-3
    db = 10 * np.log10(e)
    on = np.nonzero(db > db.max() - 35)[0]
    return int((on[-1] + 1) * HOP) if on.size else x.size


def speech_start(x):
    x = x.astype(np.float32)
    n = x.size // HOP
    e = (x[: n * HOP].reshape(n, HOP) ** 2).mean(axis=1) + 1e-3
    db = 10 * np.log10(e)
    on = np.nonzero(db > db.max() - 35)[0]
    return int(on[0] * HOP) if on.size else 0


def mix(speech, noise, snr_db):
    """Adds noise (unit RMS) under speech at the given SNR, measured over the voiced part."""
    s = speech.astype(np.float32)
    voiced = s[np.abs(s) > 0.02 * (np.abs(s).max() + 1e-9)]
    p = np.sqrt(np.mean(voiced * voiced)) if voiced.size else 1.0
    return s + noise[: s.size] * (p / (10 ** (snr_db / 20)))


def to_level(x, peak_db):
    """Scales float audio so that its peak sits at peak_db dBFS (of 32768), clipped as PCM16 would."""
    peak = np.abs(x).max() + 1e-9
    y = x * (32767 * 10 ** (peak_db / 20) / peak)
    return np.clip(np.round(y), -32768, 32767).astype(np.int16)


# --- front end ---------------------------------------------------------------------------------

def _mel_matrix():
    def hz_to_mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    def mel_to_hz(m):
        return 700.0 * (10 ** (m / 2595.0) - 1.0)

    edges = mel_to_hz(np.linspace(hz_to_mel(60.0), hz_to_mel(7600.0), MELS + 2))
    freqs = np.arange(BINS) * RATE / FRAME
    m = np.zeros((BINS, MELS), dtype=np.float64)
    for j in range(MELS):
        lo, c, hi = edges[j], edges[j + 1], edges[j + 2]
        up = (freqs - lo) / (c - lo)
        down = (hi - freqs) / (hi - c)
        m[:, j] = np.maximum(0.0, np.minimum(up, down))
    m /= m.sum(axis=0, keepdims=True) + 1e-12
    return m.astype(np.float32)


def dft_matrix():
    """[400, 402]: Hann-windowed cosines then sines of the 201 bins."""
    n = np.arange(FRAME)[:, None]
    k = np.arange(BINS)[None, :]
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME) / FRAME)
    ang = 2 * np.pi * n * k / FRAME
    return np.concatenate([np.cos(ang), -np.sin(ang)], axis=1).astype(np.float64) * window[:, None]


DFT = dft_matrix().astype(np.float32)
MEL = _mel_matrix()
LOG_FLOOR = np.float32(1e-7)


def frames(samples):
    """[n, 400] frames at the 10 ms hop of float samples in [-1, 1)."""
    x = np.asarray(samples, dtype=np.float32)
    n = (x.size - FRAME) // HOP + 1
    if n <= 0:
        return np.zeros((0, FRAME), dtype=np.float32)
    idx = np.arange(FRAME)[None, :] + HOP * np.arange(n)[:, None]
    return x[idx]


def log_mel(fr):
    """The models' features of [n, 400] frames, before scaling: [n, 40] float32."""
    spec = fr.astype(np.float32) @ DFT
    re, im = spec[:, :BINS], spec[:, BINS:]
    power = re * re + im * im
    return np.log(power @ MEL + LOG_FLOOR).astype(np.float32)


def pcm_to_float(x):
    return np.asarray(x, dtype=np.float32) / np.float32(32768.0)

"""What is spoken: the wake phrase, its near misses, and other speech made of common words.

Utterances are drawn with a numpy generator so a seed fixes everything; voices and variants are
split into a training set and a held-out set that training never sees.
"""
import functools

import numpy as np

from audio import EXTRA_VOICES, HELD_OUT_VOICES, TTS_VOICES, VOICES, generated_variants, held_out_variants, random_effects, synth, variants

WAKE_TEXTS = ["Hey Ruvo", "hey ruvo", "Hey, Ruvo!", "Hey Ruvo?", "Hey Roovo", "Hey Ruvo.", "hey, Ruvo"]

NEAR_MISSES = ["hey Ruby", "hey you", "Ruvo", "ruvo", "hey", "hey Rover", "hey Ruben", "hey Rufus", "hey Roo",
               "hey movie", "hey Rita", "hey there", "hello", "hi Ruvo", "okay", "hey Romeo", "Ruvo is here",
               "hey Ruth", "we move on", "a groovy", "hey yo", "hey Bruno", "hey Rolo", "they rove", "hey, review",
               "rubber", "Ruvo, hello", "hey who", "hey Ruvi", "hey Reno"]

WORDS = ("the of and to in is you that it he was for on are as with his they at be this have from or one had by "
         "word but not what all were we when your can said there use an each which she do how their if will up "
         "other about out many then them these so some her would make like him into time has look two more write "
         "go see number no way could people my than first water been call who oil its now find long down day did "
         "get come made may part over new sound take only little work know place year live me back give most very "
         "after thing our just name good sentence man think say great where help through much before line right "
         "too mean old any same tell boy follow came want show also around form three small set put end does "
         "another well large must big even such because turn here why ask went men read need land different home "
         "us move try kind hand picture again change off play spell air away animal house point page letter "
         "mother answer found study still learn should America world high every near add food between own below "
         "country plant last school father keep tree never start city earth eye light thought head under story "
         "saw left few while along might close something seem next hard open example begin life always those "
         "both paper together got group often run important until children side feet car mile night walk white "
         "sea began grow took river four carry state once book hear stop without second later miss idea enough "
         "eat face watch far really almost let above girl sometimes mountain cut young talk soon list song being "
         "leave family teacher homework fraction equation pencil notebook lesson quiz ready rubric ruler river "
         "travel hover over heavy navy ruby rover review movie groove roof true blue view value volume video").split()


def sentence(rng):
    n = int(rng.integers(3, 12))
    return " ".join(rng.choice(WORDS, size=n))


def _hard_weighted(rng):
    w = np.array([3.0 if t in HARD_NEAR else 1.0 for t in NEAR_MISSES])
    return NEAR_MISSES[int(rng.choice(len(NEAR_MISSES), p=w / w.sum()))]


def draw_text(rng, kind, hard=False):
    """The text of one utterance of a kind; hard: the near misses in HARD_NEAR three times as often.
    The draws are the generators' own, so a seed gives its text back without speaking it."""
    if kind == "wake":
        return WAKE_TEXTS[int(rng.integers(len(WAKE_TEXTS)))]
    if kind == "near":
        return _hard_weighted(rng) if hard else NEAR_MISSES[int(rng.integers(len(NEAR_MISSES)))]
    return sentence(rng)


# Accents no training voice reads the phrase in (u as a front /y/, v unvoiced, o raised, another
# "hey"), made with espeak-ng's phoneme input: the phrase and the near misses that share its sounds
# are written with the same drawn sounds, so that the verifier learns "Ruvo" in that accent rather than
# any word with /y/ in it. Spoken only by the training voices whose phoneme tables hold all of them.
ACCENT_VOICES = ["de", "sv", "nb", "da", "it", "pt", "fr-fr", "pl", "ro", "id", "ms", "hu", "hr", "fi"]
ACCENT_SOUNDS = {"H": ["h'eI", "h'ei", "h'E", "'eI", "h'Ej"], "R": ["r", "r", "R"],
                 "U": ["y:", "y", "y", "u:", "u"], "V": ["v", "v", "f", "w"], "O": ["o:", "o", "u", "oU", "O"]}
ACCENT_PHRASE = "{H} {R}'{U}{V}{O}"
ACCENT_NEAR = {"hey Ruby": "{H} {R}'{U}bi", "hey Ruvi": "{H} {R}'{U}{V}i", "hey Rover": "{H} {R}'o:{V}@r",
               "hey Ruben": "{H} {R}'{U}b@n", "hey Rufus": "{H} {R}'{U}f@s", "hey Roo": "{H} {R}'{U}",
               "hey Rolo": "{H} {R}'o:lo:", "hey Romeo": "{H} {R}'o:meo:", "hey Bruno": "{H} br'{U}no:",
               "Ruvo": "{R}'{U}{V}{O}", "hi Ruvo": "h'i {R}'{U}{V}{O}", "they rove": "D'eI {R}'o:{V}",
               "hey you": "{H} j'u:", "hey": "{H}", "hey Rita": "{H} {R}'ita", "hey movie": "{H} m'{U}{V}i"}


def accent_texts(rng, near=2, other_p=0.5):
    """(spoken, texts) of an accent group: the phrase and `near` near misses as phonemes in one drawn
    accent, and with probability other_p a sentence as words; texts name what each stands for."""
    sounds = {k: v[int(rng.integers(len(v)))] for k, v in ACCENT_SOUNDS.items()}
    keys = list(ACCENT_NEAR)
    names = [keys[int(rng.integers(len(keys)))] for _ in range(near)]
    spoken = ["[[" + ACCENT_PHRASE.format(**sounds) + "]]"] + ["[[" + ACCENT_NEAR[n].format(**sounds) + "]]" for n in names]
    texts = [WAKE_TEXTS[0]] + names
    if rng.random() < other_p:
        spoken.append(sentence(rng))
        texts.append(spoken[-1])
    return spoken, texts


def group_near_texts(seed, split):
    """The near misses' texts of make_group(seed, split), drawn again without speaking."""
    rng = np.random.default_rng(seed)
    return (accent_texts(rng)[1] if split == "accents" else group_texts(rng))[1:3]


def pair_texts(rng):
    """make_pair's (phrase, near miss)."""
    return draw_text(rng, "wake"), draw_text(rng, "near", hard=True)


def group_texts(rng, near=2, other_p=0.5):
    """make_group's texts: the phrase, `near` near misses, and with probability other_p a sentence."""
    texts = [draw_text(rng, "wake")] + [draw_text(rng, "near", hard=True) for _ in range(near)]
    return texts + ([sentence(rng)] if rng.random() < other_p else [])


def split_voices(held_out):
    hv, hvar = HELD_OUT_VOICES, held_out_variants()
    vars_ = variants()
    out = []
    for v in VOICES:
        for var in [""] + vars_:
            unseen = v in hv or var in hvar
            if unseen == held_out:
                out.append((v, var))
    return out


def utterance(rng, text, pairs, with_end=False):
    """(int16 samples, voice, variant) of one spoken text with random prosody and sox effects; with_end
    adds the sample where the dry speech stops."""
    for _ in range(4):
        v, var = pairs[int(rng.integers(len(pairs)))]
        rate = int(rng.integers(105, 215))
        pitch = int(rng.integers(15, 90))
        amp = int(rng.integers(50, 180))
        x, end = synth(text, v, var, rate, pitch, amp, random_effects(rng), dry_end=True) if with_end else (
            synth(text, v, var, rate, pitch, amp, random_effects(rng)), None)
        if x is not None and np.abs(x).max() > 200:
            return (x, v, var, end) if with_end else (x, v, var)
    return (None, None, None, None) if with_end else (None, None, None)


def make(kind, seed, held_out=False, with_end=False):
    """One utterance of a kind ("wake", "near", "other") for a seed; with_end, (samples, dry end)."""
    rng = np.random.default_rng(seed)
    pairs = split_voices(held_out)
    text = draw_text(rng, kind)
    if with_end:
        x, _, _, end = utterance(rng, text, pairs, with_end=True)
        return x, end
    x, _, _ = utterance(rng, text, pairs)
    return x


# --- the tuning split ---------------------------------------------------------------------------
# The verify threshold is chosen on voices that stage 2 never trained on, so that it bounds unseen
# voices' false wakes: four training voices (close to the held-out ones: an English accent, one near
# Dutch, one near Latin-American Spanish, one near Czech) and every eighth training variant from the
# sixth. An utterance is in the tuning split when its voice or its variant is; the held-out set
# (split_voices(True)) is untouched.
TUNE_VOICES = {"en-029", "af", "pt-br", "sk"}

# The near misses that the verifier took for the phrase from unseen voices, drawn three times as often
# in the extra near misses.
HARD_NEAR = {"hey Rufus", "Ruvo", "ruvo", "hey Rover", "they rove", "hey Bruno", "hey Ruben", "hey Ruvi", "hey Roo",
             "hi Ruvo", "hey Rolo", "hey Romeo"}


@functools.lru_cache(maxsize=None)
def tune_variants():
    held = held_out_variants()
    return {v for v in variants()[5::8] if v not in held}


def in_tune(voice, variant):
    return voice in TUNE_VOICES or variant in tune_variants()


@functools.lru_cache(maxsize=None)
def _training_pairs():
    return tuple(split_voices(False))


@functools.lru_cache(maxsize=None)
def split_pairs(split):
    """The (voice, variant) pairs of "train" (stage 2 trains on them), "tune" (threshold search only),
    "extra" (the extra voices with the training split's variants), "generated" (the training split's
    and the extra voices with the fifth round's 120 generated variants), "variants" (the training
    split's voices with all the generated variants), "tts" (flite's and festival's voices), "accents"
    (ACCENT_VOICES with the training split's variants); the last five for stage 2's training only."""
    if split == "tts":
        return [(v, "") for v in TTS_VOICES]
    if split == "accents":
        apart = held_out_variants() | tune_variants()
        return [(v, var) for v in ACCENT_VOICES for var in [""] + variants() if var not in apart]
    if split in ("generated", "variants"):
        voices = [v for v in VOICES if v not in HELD_OUT_VOICES and v not in TUNE_VOICES]
        if split == "generated":
            return [(v, var) for v in voices + EXTRA_VOICES for var in generated_variants(120)]
        return [(v, var) for v in voices for var in generated_variants()]
    if split == "extra":
        apart = held_out_variants() | tune_variants()
        return [(v, var) for v in EXTRA_VOICES for var in [""] + variants() if var not in apart]
    return [p for p in _training_pairs() if in_tune(*p) == (split == "tune")]


def first_pair(kind, seed):
    """The (voice, variant) that make(kind, seed) speaks with (its first draw; a retry, when espeak gave
    nothing usable, is rare and not followed)."""
    rng = np.random.default_rng(seed)
    pairs = _training_pairs()
    draw_text(rng, kind)
    return pairs[int(rng.integers(len(pairs)))]


# Voices whose spelling rules read "Hey" as "hi" (de "h'aI r'u:vo:", da "h'?i R'?uv?o"): their phrase is
# the near miss "hi Ruvo" as they say it, so with --drop-hi-phrases the verifier does not learn it as
# the phrase.
SAYS_HI = {"de", "da"}


def drawn_voice(maker, seed, split="train", kind="wake"):
    """The voice make_split(kind, seed, split) ("split"), make_pair(seed, split) ("pair") or
    make_group(seed, split) ("group") speaks with: its first draw (a retry, when espeak gave nothing
    usable, is rare and not followed), found by drawing again without speaking."""
    rng = np.random.default_rng(seed)
    pairs = split_pairs(split)
    if maker == "split":
        draw_text(rng, kind, hard=True)
    elif maker == "pair":
        pair_texts(rng)
    elif split == "accents":
        accent_texts(rng)
    else:
        group_texts(rng)
    return pairs[int(rng.integers(len(pairs)))][0]


def make_split(kind, seed, split, shape_p=0.0):
    """(samples, dry end) of one utterance by the voices of a split; with probability shape_p the voice
    is shifted by sox's pitch (formants with it: a new voice) by −500 to +500 cents."""
    rng = np.random.default_rng(seed)
    pairs = split_pairs(split)
    text = draw_text(rng, kind, hard=True)
    for _ in range(4):
        v, var = pairs[int(rng.integers(len(pairs)))]
        rate = int(rng.integers(95, 235))
        pitch = int(rng.integers(10, 95))
        amp = int(rng.integers(50, 180))
        shape = ["pitch", str(int(rng.integers(-500, 500)))] if rng.random() < shape_p else []
        x, end = synth(text, v, var, rate, pitch, amp, random_effects(rng), dry_end=True, shape=shape)
        if x is not None and np.abs(x).max() > 200:
            return x, end
    return None, None


def make_pair(seed, split, shape_p=0.0):
    """The phrase and a near miss (the hard ones three times as often) by one voice with one prosody
    and pitch shift, each through its own room: ((phrase, dry end), (near miss, dry end)). Pairs keep
    the verifier from telling the two apart by the voice."""
    rng = np.random.default_rng(seed)
    pairs = split_pairs(split)
    wake, near = pair_texts(rng)
    for _ in range(4):
        v, var = pairs[int(rng.integers(len(pairs)))]
        rate, pitch, amp = int(rng.integers(95, 235)), int(rng.integers(10, 95)), int(rng.integers(50, 180))
        shape = ["pitch", str(int(rng.integers(-500, 500)))] if rng.random() < shape_p else []
        a = synth(wake, v, var, rate, pitch, amp, random_effects(rng), dry_end=True, shape=shape)
        b = synth(near, v, var, rate, pitch, amp, random_effects(rng), dry_end=True, shape=shape)
        if all(x is not None and np.abs(x).max() > 200 for x, _ in (a, b)):
            return a, b
    return (None, None), (None, None)


def voice_shape(rng):
    """A sox chain that makes a new voice of a training one: its pitch with the formants (−600 to +600
    cents), its speed (pitch, formants and tempo together, like a longer or shorter vocal tract), or
    pitch and tempo apart; a fifth of the voices are left as they are."""
    r = rng.random()
    if r < 0.2:
        return []
    if r < 0.5:
        return ["pitch", str(int(rng.integers(-600, 600)))]
    if r < 0.8:
        return ["speed", f"{rng.uniform(0.85, 1.15):.3f}"]
    return ["pitch", str(int(rng.integers(-400, 400))), "tempo", f"{rng.uniform(0.85, 1.2):.3f}"]


def make_group(seed, split, near=2, other_p=0.5):
    """The phrase, `near` near misses (the hard ones three times as often) and with probability other_p
    a sentence, by one voice, prosody and voice_shape, each through its own room: [(samples, dry end),
    …] in that order, or None."""
    rng = np.random.default_rng(seed)
    pairs = split_pairs(split)
    texts = accent_texts(rng, near, other_p)[0] if split == "accents" else group_texts(rng, near, other_p)
    for _ in range(4):
        v, var = pairs[int(rng.integers(len(pairs)))]
        rate, pitch, amp = int(rng.integers(95, 235)), int(rng.integers(10, 95)), int(rng.integers(50, 180))
        shape = voice_shape(rng)
        got = [synth(t, v, var, rate, pitch, amp, random_effects(rng), dry_end=True, shape=shape) for t in texts]
        if all(x is not None and np.abs(x).max() > 200 for x, _ in got):
            return got
    return None

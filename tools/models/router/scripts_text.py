"""Words to write: English words for Latin; for Tamil and Devanagari, pseudo-words built from the
scripts' own syllable structure (consonant, optional conjunct or dead consonant, vowel sign), so that
every glyph cluster a font shapes appears, without a word list."""

TA_CONS = list("கஙசஞடணதநபமயரலவழளறன") + list("ஜஷஸஹ")
TA_VOWELS = list("அஆஇஈஉஊஎஏஐஒஓஔ")
TA_SIGNS = ["", "", "ா", "ி", "ீ", "ு", "ூ", "ெ", "ே", "ை", "ொ", "ோ", "ௌ", "்", "்"]

DV_CONS = list("कखगघङचछजझञटठडढणतथदधनपफबभमयरलवशषसह")
DV_VOWELS = list("अआइईउऊएऐओऔ")
DV_SIGNS = ["", "", "", "ा", "ि", "ी", "ु", "ू", "े", "ै", "ो", "ौ", "ृ"]


def _words():
    with open("/usr/share/dict/american-english", encoding="utf-8") as f:
        return [w.strip() for w in f if w.strip().isalpha() and w.strip().isascii() and len(w.strip()) <= 12]


_EN = None


def latin_word(rng):
    global _EN
    if _EN is None:
        _EN = _words()
    w = _EN[rng.integers(len(_EN))]
    r = rng.random()
    if r < 0.1:
        w = w.upper()
    elif r < 0.3:
        w = w.capitalize()
    elif r < 0.35:
        w = str(rng.integers(1, 2000))
    return w


def tamil_word(rng):
    out = []
    if rng.random() < 0.25:
        out.append(TA_VOWELS[rng.integers(len(TA_VOWELS))])
    for _ in range(rng.integers(1, 6)):
        out.append(TA_CONS[rng.integers(len(TA_CONS))] + TA_SIGNS[rng.integers(len(TA_SIGNS))])
    return "".join(out)


def devanagari_word(rng):
    out = []
    if rng.random() < 0.25:
        out.append(DV_VOWELS[rng.integers(len(DV_VOWELS))])
    for _ in range(rng.integers(1, 5)):
        s = DV_CONS[rng.integers(len(DV_CONS))]
        if rng.random() < 0.15:
            s += "्" + DV_CONS[rng.integers(len(DV_CONS))]
        s += DV_SIGNS[rng.integers(len(DV_SIGNS))]
        if rng.random() < 0.1:
            s += "ं"
        out.append(s)
    return "".join(out)


WORD = {"latin": latin_word, "tamil": tamil_word, "devanagari": devanagari_word}


def phrase(script, rng):
    """One to three words, sometimes over two lines."""
    n = int(rng.choice([1, 1, 1, 2, 2, 3]))
    words = [WORD[script](rng) for _ in range(n)]
    if n >= 2 and rng.random() < 0.15:
        return " ".join(words[:1]) + "\n" + " ".join(words[1:])
    return " ".join(words)

"""Text sources for the models: the Debian word list and the King James Version (public domain).

Held-out text is kept apart by book: Proverbs and Ecclesiastes never enter the language model or
the recogniser's training words; the held-out evaluation draws its words from them.
"""
import random
import re
import subprocess

CHARSET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?'\"-() "

TRAIN_BOOKS = ["Gen1:1-50:26", "Ex1:1-40:38", "Ru1:1-4:22", "1Sa1:1-31:13", "Job1:1-42:17",
               "Ps1:1-150:6", "Is1:1-66:24", "Mat1:1-28:20", "Mk1:1-16:20", "Lk1:1-24:53",
               "Jn1:1-21:25", "Acts1:1-28:31", "Rom1:1-16:27", "Jas1:1-5:20", "Rev1:1-22:21"]
HELDOUT_BOOKS = ["Pr1:1-31:31", "Ec1:1-12:14"]
WORDS = "/usr/share/dict/american-english"
_VERSE = re.compile(r"^\s*\d+\s+(.*)$")


def kjv_sentences(specs):
    out = subprocess.run(["bible", "-l0"] + specs, capture_output=True, text=True, check=True).stdout
    lines = []
    for line in out.splitlines():
        m = _VERSE.match(line.strip())
        if not m:
            continue
        text = "".join(c for c in m.group(1) if c in CHARSET)
        text = re.sub(r"\s+", " ", text).strip()
        if text:
            lines.append(text)
    return lines


def word_list():
    with open(WORDS, encoding="utf-8") as f:
        words = [w.strip() for w in f]
    return [w for w in words if w and all(c in CHARSET and c != " " for c in w)]


def split_words(seed=1):
    """Word list split: 95 % for training, 5 % held out (never used to train anything)."""
    words = word_list()
    rng = random.Random(seed)
    rng.shuffle(words)
    cut = len(words) // 20
    return words[cut:], words[:cut]


def training_text():
    train_words, _ = split_words()
    return kjv_sentences(TRAIN_BOOKS), train_words


def heldout_text():
    _, held_words = split_words()
    return kjv_sentences(HELDOUT_BOOKS), held_words

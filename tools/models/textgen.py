"""Training and held-out texts for the recogniser: words, short phrases, numbers."""
import random

import corpus

MAX_LEN = 18


class TextSource:
    def __init__(self, heldout=False):
        sentences, words = corpus.heldout_text() if heldout else corpus.training_text()
        self.words = words
        self.phrases = [s.split(" ") for s in sentences]
        # Running-text words bare, as a student writes single words: half by frequency, half by
        # distinct word, so rare words come up as often as a page of notes brings them.
        self.book_words = [t.strip(".,;:!?'\"()") for s in sentences for t in s.split(" ")]
        self.book_words = [w for w in self.book_words if w.isalpha()]
        self.book_vocab = sorted(set(self.book_words))

    def sample(self, rng):
        r = rng.random()
        if r < 0.35:
            w = rng.choice(self.words)
        elif r < 0.55:
            w = rng.choice(self.book_words if rng.random() < 0.5 else self.book_vocab)
            w = w.lower() if rng.random() < 0.8 else w
        elif r < 0.85:
            toks = rng.choice(self.phrases)
            n = rng.choice([1, 1, 2, 2, 3])
            i = rng.randrange(max(1, len(toks) - n + 1))
            w = " ".join(toks[i:i + n])
        elif r < 0.95:
            w = self.number(rng)
        else:
            w = "".join(rng.choice(corpus.CHARSET[:-1]) for _ in range(rng.randint(1, 6)))
        c = rng.random()
        if c < 0.08:
            w = w.upper()
        elif c < 0.2:
            w = w[:1].upper() + w[1:]
        w = w.strip()
        if len(w) > MAX_LEN:
            w = w[:MAX_LEN].rstrip()
        return w or "a"

    @staticmethod
    def number(rng):
        n = str(rng.randint(0, 10 ** rng.randint(1, 5)))
        form = rng.random()
        if form < 0.2:
            return n + "." + str(rng.randint(0, 99))
        if form < 0.3:
            return "(" + n + ")"
        if form < 0.4:
            return n + "-" + str(rng.randint(0, 99))
        return n


def heldout_words(n, seed):
    """Single words from the held-out books and word list, as a student would write them."""
    sentences, _ = corpus.heldout_text()
    rng = random.Random(seed)
    pool = sorted({t.strip(".,;:!?'\"()").lower() for s in sentences for t in s.split(" ")})
    pool = [w for w in pool if 3 <= len(w) <= 10 and w.isalpha()]
    return rng.sample(pool, n)

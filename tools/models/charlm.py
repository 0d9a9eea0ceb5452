"""Counts the order-6 character language model from the training text and writes it as JSON.

Usage: python3 tools/models/charlm.py [out.json]   (default assets/models/tessary-charlm-order6-v0.1.0.json)
Prints the held-out bits per character (Proverbs, Ecclesiastes and the held-out 5 % of the word list).
"""
import collections
import json
import math
import os
import sys

import corpus

ORDER = 6
MIN_CONTEXT_TOTAL = 12  # contexts seen fewer times are dropped: they fall back to shorter ones


def lines_for_lm(sentences, words):
    # Words alone as well as in running text, so rare words still get their spelling counted.
    return sentences + [w for w in words] + [w.lower() for w in words if w[:1].isupper()]


def count(lines):
    counts = collections.defaultdict(collections.Counter)
    for line in lines:
        for i, c in enumerate(line):
            for j in range(0, ORDER):
                if j > i:
                    break
                counts[line[i - j:i]][c] += 1
    return counts


def prune(counts):
    kept = {}
    for ctx, row in counts.items():
        if ctx and sum(row.values()) < MIN_CONTEXT_TOTAL:
            continue
        kept[ctx] = dict(sorted(row.items()))
    return kept


def probability(lm, vocab, prefix, c):
    # The engine's interpolation, from the empty context up to the longest one.
    k = 0 if ORDER < 2 else min(len(prefix), ORDER - 1)
    p = 1.0 / max(vocab, 1)
    for j in range(k + 1):
        h = prefix[len(prefix) - j:] if j else ""
        row = lm.get(h)
        if row is None:
            continue
        t = len(row)
        p = (p * t + row.get(c, 0)) / (sum(row.values()) + t)
    return p


def bits_per_char(lm, vocab, lines):
    total, n = 0.0, 0
    for line in lines:
        for i, c in enumerate(line):
            total -= math.log2(max(probability(lm, vocab, line[:i], c), 1e-12))
            n += 1
    return total / max(n, 1)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "assets/models/tessary-charlm-order6-v0.1.0.json")
    sentences, words = corpus.training_text()
    lm = prune(count(lines_for_lm(sentences, words)))
    vocab = list(corpus.CHARSET)
    doc = {"order": ORDER, "vocab": vocab, "counts": lm}
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
    held_sentences, held_words = corpus.heldout_text()
    print(f"contexts {len(lm)}, {os.path.getsize(out) / 1e6:.2f} MB")
    print(f"held-out bits/char: text {bits_per_char(lm, len(vocab), held_sentences[:400]):.3f}, "
          f"words {bits_per_char(lm, len(vocab), held_words[:2000]):.3f}")


if __name__ == "__main__":
    main()

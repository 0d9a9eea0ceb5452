"""Writes the committed held-out ink: 300 words from the held-out books in one Hershey face, with
augmentation seeds below the training range (training uses seeds from 1,000,000 up).

Usage: /usr/bin/python3 tools/models/heldout.py [out.txt]
Line format: word, then one field per stroke ("x,y x,y ..." in screen units, y down), tab-separated.
"""
import os
import sys

import numpy as np

import hershey
import textgen

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT = os.path.join(ROOT, "tests/engine/recognition/data/heldout-words.txt")
HELLO = os.path.join(ROOT, "tests/canvas/recognition/data/hello-futural.txt")
COUNT = 300
SEED = 42


def line(face, word, seed):
    strokes = hershey.render(face, word, np.random.default_rng(seed))
    # Page coordinates: move the word to a spot on the page.
    fields = [" ".join(f"{x + 100:.1f},{y + 200:.1f}" for x, y in s) for s in strokes]
    return word + "\t" + "\t".join(fields) + "\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else DEFAULT
    face = hershey.load_face(hershey.HELDOUT_FACE)
    words = textgen.heldout_words(COUNT, SEED)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w", encoding="utf-8") as f:
        f.write(f"# {COUNT} held-out words, face {hershey.HELDOUT_FACE}, seeds 0-{COUNT - 1}\n")
        for i, w in enumerate(words):
            f.write(line(face, w, i))
    os.makedirs(os.path.dirname(HELLO), exist_ok=True)
    with open(HELLO, "w", encoding="utf-8") as f:
        f.write(f"# the word written in face {hershey.HELDOUT_FACE}, seed {COUNT}\n")
        f.write(line(face, "hello", COUNT))


if __name__ == "__main__":
    main()

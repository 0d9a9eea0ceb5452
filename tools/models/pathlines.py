"""Writes the held-out lines the whole path is scored on: lines of 3-6 words of the held-out books,
each traced as pen paths from a handwriting font the text reader never saw (skeletons of the
fontsource OFL fonts, as the router's data makes them). The same texts go to a prompts file for
`--eval-prompts`, so a person can write them too.

Usage: FONTCONFIG_FILE=... /usr/bin/python3 tools/models/pathlines.py [lines.txt] [prompts.json]
The fonts: `npm pack @fontsource/<name>` in a temporary folder, the latin-400 woff turned into TTF
with python3-fonttools, and a fonts.conf naming that folder (see README.md).
Line format: the words, then one field per stroke ("x,y x,y ..." page units, y down), tab-separated;
"# font <family>" before each font's lines.
"""
import json
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "router"))
import corpus  # noqa: E402
import fontink  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LINES = os.path.join(ROOT, "tests/canvas/recognition/data/written-lines.txt")
PROMPTS = os.path.join(ROOT, "tests/journeys/data/written-lines.json")
FONTS = ["Caveat", "Kalam", "Patrick Hand", "Indie Flower", "Dancing Script"]
PER_FONT = 12
SEED = 7
HEIGHT = 26.0  # page units from the top of an ascender to the baseline, about one rule


def texts(n, seed, sentences=None):
    """`n` distinct lines of 3-6 words of `sentences` (the held-out books' by default)."""
    if sentences is None:
        sentences, _ = corpus.heldout_text()
    rng = random.Random(seed)
    out = []
    while len(out) < n:
        words = [w.strip(".,;:!?'\"()-").lower() for w in rng.choice(sentences).split(" ")]
        words = [w for w in words if w.isalpha() and len(w) >= 2]
        k = rng.randint(3, 6)
        if len(words) < k:
            continue
        at = rng.randint(0, len(words) - k)
        line = " ".join(words[at:at + k])
        if line not in out:
            out.append(line)
    return out


def traced(text, family, rng):
    strokes = fontink.trace(text, family, rng)
    allp = np.concatenate(strokes)
    # The tallest letters of the line reach HEIGHT; the line starts at the page's left margin.
    top, left = allp[:, 1].min(), allp[:, 0].min()
    ref = fontink.trace("dhl", family, random.Random(0))
    refp = np.concatenate(ref)
    k = HEIGHT / max(np.ptp(refp[:, 1]), 1.0)
    return [np.stack([(s[:, 0] - left) * k + 40, (s[:, 1] - top) * k + 40], 1) for s in strokes]


def main():
    lines_out = sys.argv[1] if len(sys.argv) > 1 else LINES
    prompts_out = sys.argv[2] if len(sys.argv) > 2 else PROMPTS
    all_texts = texts(PER_FONT * len(FONTS), SEED)
    rng = random.Random(SEED)
    prompts = []
    os.makedirs(os.path.dirname(lines_out), exist_ok=True)
    with open(lines_out, "w", encoding="utf-8") as f:
        f.write(f"# {PER_FONT} held-out lines in each of {len(FONTS)} fonts the reader never saw, seed {SEED}\n")
        for i, family in enumerate(FONTS):
            f.write(f"# font {family}\n")
            for text in all_texts[i * PER_FONT:(i + 1) * PER_FONT]:
                fields = [" ".join(f"{x:.1f},{y:.1f}" for x, y in s) for s in traced(text, family, rng)]
                f.write(text + "\t" + "\t".join(fields) + "\n")
                prompts.append({"promptId": f"line{len(prompts) + 1}", "expected": text, "kind": "sentence"})
    os.makedirs(os.path.dirname(prompts_out), exist_ok=True)
    with open(prompts_out, "w", encoding="utf-8") as f:
        json.dump(prompts, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()

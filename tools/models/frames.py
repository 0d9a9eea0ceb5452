"""Frames a character the app's encoder gives: the held-out path lines font by font against the
training ink as train_ctc.py draws it. The two should be alike, or the model learns letters from
pieces the canvas never gives.

Usage: FONTCONFIG_FILE=... /usr/bin/python3 tools/models/frames.py [training samples, 400]
"""
import sys

import numpy as np

import features
import pathlines
import train_ctc


def path_lines(path=pathlines.LINES):
    """{font: [(text, strokes)]} of the written-lines file."""
    out, font = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# font "):
                font = line[len("# font "):]
            elif line and not line.startswith("#"):
                text, *fields = line.split("\t")
                strokes = [np.array([[float(v) for v in p.split(",")] for p in s.split(" ")]) for s in fields]
                out.setdefault(font, []).append((text, strokes))
    return out


def per_char(text, rows):
    letters = len(text.replace(" ", ""))
    return len(rows) / letters if letters else None


def summary(values):
    v = [x for x in values if x is not None]
    return f"mean {np.mean(v):.2f}, median {np.median(v):.2f} ({len(v)})"


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    for font, lines in path_lines().items():
        print(f"held out, {font}: {summary(per_char(t, features.encode(s)) for t, s in lines)}")
    train_ctc._fonts = train_ctc._find_fonts()
    seeds = range(train_ctc.TRAIN_SEED_BASE, train_ctc.TRAIN_SEED_BASE + n)
    print(f"training ink: {summary(per_char(*train_ctc._make(s)) for s in seeds)}")


if __name__ == "__main__":
    main()

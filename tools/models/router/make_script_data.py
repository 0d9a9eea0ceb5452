"""Makes the script router's training pictures (/tmp/router27/script-*.npz) and the committed
held-out ink of the held-out fonts.

Usage: /usr/bin/python3 tools/models/router/make_script_data.py [--per-class 12000]
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import script_data  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
HELDOUT = os.path.join(ROOT, "tests/engine/recognition/data/heldout-scripts.txt")
OUT = "/tmp/router27"
HELDOUT_PER_CLASS = 200


def write_heldout(path, per_class):
    """Label, then one field per stroke ("x,y ..." page units, y down), tab-separated; seeds 0..."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"# {per_class} per script from held-out fonts: Hershey scripts, Lohit Tamil, Lohit Devanagari\n")
        for c, script in enumerate(script_data.CLASSES):
            rng = np.random.default_rng(c)
            for _ in range(per_class):
                strokes = script_data.sample(script, "heldout", rng)
                fields = [" ".join(f"{x:.1f},{y:.1f}" for x, y in s) for s in strokes]
                f.write(script + "\t" + "\t".join(fields) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--per-class", type=int, default=12000)
    args = ap.parse_args()
    os.makedirs(OUT, exist_ok=True)
    write_heldout(HELDOUT, HELDOUT_PER_CLASS)
    imgs, labels = script_data.make(300, "train", 5_000_000)
    np.savez(os.path.join(OUT, "script-val.npz"), x=imgs, y=labels)
    imgs, labels = script_data.make(args.per_class, "train", 1_000_000)
    np.savez(os.path.join(OUT, "script-train.npz"), x=imgs, y=labels)


if __name__ == "__main__":
    main()

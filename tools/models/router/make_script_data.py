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
import common  # noqa: E402
import script_data  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
HELDOUT = os.path.join(ROOT, "tests/engine/recognition/data/heldout-scripts.txt")
OUT = "/tmp/router27"
HELDOUT_PER_CLASS = 200


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--per-class", type=int, default=12000)
    args = ap.parse_args()
    os.makedirs(OUT, exist_ok=True)
    common.write_heldout(HELDOUT, f"# {HELDOUT_PER_CLASS} per script from held-out fonts: Hershey scripts, "
                         "Lohit Tamil, Lohit Devanagari", script_data.CLASSES, script_data.sample, HELDOUT_PER_CLASS)
    imgs, labels = script_data.make(300, "train", 5_000_000)
    np.savez(os.path.join(OUT, "script-val.npz"), x=imgs, y=labels)
    imgs, labels = script_data.make(args.per_class, "train", 1_000_000)
    np.savez(os.path.join(OUT, "script-train.npz"), x=imgs, y=labels)


if __name__ == "__main__":
    main()

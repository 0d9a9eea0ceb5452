# Writes the tiny models of the recognition orchestration tests into one directory, from the
# engine tests' builders: segment routers with fixed answers, script routers that answer one
# script with a fixed confidence, the vision reader parts, and the CTC text model.
import math
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINE = os.path.join(HERE, "..", "..", "engine", "recognition")
sys.path.insert(0, ENGINE)

import onnx  # noqa: E402

import make_ctc_model  # noqa: E402
import make_reader_models as readers  # noqa: E402


def logits(probabilities):
    return [math.log(p) for p in probabilities]


def script_router(script, p):
    rest = (1 - p) / 2
    values = [rest, rest, rest]
    values[["latin", "tamil", "devanagari"].index(script)] = p
    return readers.constant_classifier([1, 3, 8, 8], logits(values))


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, p in {"route_text55": (0.55, 0.45), "route_even": (0.5, 0.5), "route_math70": (0.3, 0.7)}.items():
        onnx.save(readers.constant_classifier([1, 10, 32], logits(p), "features"), f"{out}/{name}.onnx")
    for name, (script, p) in {"script_deva96": ("devanagari", 0.96), "script_deva949": ("devanagari", 0.949),
                              "script_latin": ("latin", 0.99), "script_tamil": ("tamil", 0.6)}.items():
        onnx.save(script_router(script, p), f"{out}/{name}.onnx")
    # The vision reader's parts (vision.onnx, step_*.onnx, vocab.json) and the CTC model (ctc.onnx).
    sys.argv = [sys.argv[0], out]
    exec(open(os.path.join(ENGINE, "make_reader_models.py")).read(), {"__name__": "__main__"})
    onnx.save(make_ctc_model.ctc_model(), f"{out}/ctc.onnx")

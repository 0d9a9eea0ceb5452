# Writes tiny wake-word models for the detector tests.
# Stage 1: logit = first sample of the frame + k * mean(state 1); every state + 1 per frame.
# Stage 2: output [1, 4] whose value 3 is one chosen sample of the 24000-sample window.
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F = TensorProto.FLOAT
STATES = [[1, 2, 40], [1, 4, 64], [1, 8, 64], [1, 16, 64], [1, 32, 64], [1, 64, 64]]


def model(nodes, inputs, outputs, inits):
    g = helper.make_graph(nodes, "m", inputs, outputs,
                          initializer=[numpy_helper.from_array(v, k) for k, v in inits.items()])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m


def vi(name, shape):
    return helper.make_tensor_value_info(name, F, shape)


def i64(*v):
    return np.array(v, dtype=np.int64)


def stage1(k, outputs=7, bad_state=None):
    inits = {"k": np.array(k, dtype=np.float32), "one": np.array(1.0, dtype=np.float32),
             "s0": i64(0), "s1": i64(1), "ax": i64(1)}
    nodes = [
        helper.make_node("Slice", ["audio", "s0", "s1", "ax"], ["first"]),
        helper.make_node("ReduceMean", ["state1"], ["m"], keepdims=0),
        helper.make_node("Mul", ["m", "k"], ["km"]),
        helper.make_node("Add", ["first", "km"], ["logit"]),
    ]
    outs = [vi("logit", [1, 1])]
    for i, shape in enumerate(STATES, start=1):
        nodes.append(helper.make_node("Add", [f"state{i}", "one"], [f"next{i}"]))
        if bad_state == i:
            # a state output of another shape: half of it
            h = shape[2] // 2
            inits[f"e{i}"] = i64(h)
            inits["z"] = i64(0)
            inits["a2"] = i64(2)
            nodes.append(helper.make_node("Slice", [f"next{i}", "z", f"e{i}", "a2"], [f"out{i}"]))
            outs.append(vi(f"out{i}", shape[:2] + [h]))
        else:
            nodes.append(helper.make_node("Identity", [f"next{i}"], [f"out{i}"]))
            outs.append(vi(f"out{i}", shape))
    inputs = [vi("audio", [1, 400])] + [vi(f"state{i}", s) for i, s in enumerate(STATES, start=1)]
    return model(nodes, inputs, outs[:outputs], inits)


def stage2(index, classes=4):
    inits = {"zeros": np.zeros((1, classes - 1), dtype=np.float32),
             "b": i64(index), "e": i64(index + 1), "ax": i64(1)}
    nodes = [
        helper.make_node("Slice", ["window", "b", "e", "ax"], ["score"]),
        helper.make_node("Concat", ["zeros", "score"], ["out"], axis=1),
    ]
    return model(nodes, [vi("window", [1, 24000])], [vi("out", [1, classes])], inits)


def main(out):
    files = {
        "stage1_k0.onnx": stage1(0.0),
        "stage1_k1.onnx": stage1(1.0),
        "stage1_six_outputs.onnx": stage1(0.0, outputs=6),
        "stage1_bad_state3.onnx": stage1(0.0, bad_state=3),
        "stage2_last.onnx": stage2(23999),
        "stage2_three.onnx": stage2(23999, classes=3),
    }
    for name, m in files.items():
        onnx.save(m, f"{out}/{name}")


if __name__ == "__main__":
    main(sys.argv[1])

# A stage 1 of realistic size for the wake-word benchmark (conv front end + two GRUs, ~200 k
# parameters, random weights) and a trivial stage 2. The six state tensors pass through unchanged
# except state 1, which feeds the logit, so every input is used.
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F = TensorProto.FLOAT
STATES = [[1, 2, 40], [1, 4, 64], [1, 8, 64], [1, 16, 64], [1, 32, 64], [1, 64, 64]]
rng = np.random.default_rng(7)


def w(*shape):
    return (rng.standard_normal(shape) * 0.1).astype(np.float32)


def i64(*v):
    return np.array(v, dtype=np.int64)


def model(nodes, inputs, outputs, inits):
    g = helper.make_graph(nodes, "m", inputs, outputs,
                          initializer=[numpy_helper.from_array(v, k) for k, v in inits.items()])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m


def vi(name, shape):
    return helper.make_tensor_value_info(name, F, shape)


def stage1():
    inits = {
        "shape_in": i64(1, 1, 400),
        "c1w": w(64, 1, 25), "c1b": w(64),
        "c2w": w(64, 64, 5), "c2b": w(64),
        "g1w": w(1, 384, 64), "g1r": w(1, 384, 128), "g1b": w(1, 768),
        "g2w": w(1, 384, 128), "g2r": w(1, 384, 128), "g2b": w(1, 768),
        "ow": w(128, 1), "k": np.array(0.01, dtype=np.float32), "zero": np.array(0.0, dtype=np.float32),
        "last_b": i64(-1), "last_e": i64(2**31 - 1), "ax0": i64(0), "shape_h": i64(1, 128),
    }
    nodes = [
        helper.make_node("Reshape", ["audio", "shape_in"], ["x0"]),
        helper.make_node("Conv", ["x0", "c1w", "c1b"], ["c1"], strides=[5]),
        helper.make_node("Relu", ["c1"], ["r1"]),
        helper.make_node("Conv", ["r1", "c2w", "c2b"], ["c2"], strides=[2]),
        helper.make_node("Relu", ["c2"], ["r2"]),                       # [1, 64, 36]
        helper.make_node("Transpose", ["r2"], ["seq"], perm=[2, 0, 1]),  # [36, 1, 64]
        helper.make_node("GRU", ["seq", "g1w", "g1r", "g1b"], ["h1", ""], hidden_size=128),
        helper.make_node("Squeeze", ["h1", "ax1"], ["s1"]),           # [36, 1, 128]
        helper.make_node("GRU", ["s1", "g2w", "g2r", "g2b"], ["", "h2"], hidden_size=128),  # [1, 1, 128]
        helper.make_node("Reshape", ["h2", "shape_h"], ["hl"]),
        helper.make_node("MatMul", ["hl", "ow"], ["o"]),
        helper.make_node("ReduceMean", ["state1"], ["m"], keepdims=0),
        helper.make_node("Mul", ["m", "k"], ["km"]),
        helper.make_node("Add", ["o", "km"], ["logit"]),
    ]
    inits["ax1"] = i64(1)
    outs = [vi("logit", [1, 1])]
    for i, shape in enumerate(STATES, start=1):
        nodes.append(helper.make_node("Add", [f"state{i}", "zero"], [f"out{i}"]))
        outs.append(vi(f"out{i}", shape))
    inputs = [vi("audio", [1, 400])] + [vi(f"state{i}", s) for i, s in enumerate(STATES, start=1)]
    return model(nodes, inputs, outs, inits)


def stage2():
    inits = {"zeros": np.zeros((1, 3), dtype=np.float32), "b": i64(23999), "e": i64(24000), "ax": i64(1)}
    nodes = [helper.make_node("Slice", ["window", "b", "e", "ax"], ["score"]),
             helper.make_node("Concat", ["zeros", "score"], ["out"], axis=1)]
    return model(nodes, [vi("window", [1, 24000])], [vi("out", [1, 4])], inits)


if __name__ == "__main__":
    m = stage1()
    print("stage 1 parameters:", sum(int(np.prod(t.dims)) for t in m.graph.initializer), file=sys.stderr)
    onnx.save(m, sys.argv[1] + "/stage1.onnx")
    onnx.save(stage2(), sys.argv[1] + "/stage2.onnx")

# Writes tiny CTC text models for the text reader's tests: features [1, S, 10] -> MatMul -> Add ->
# LogSoftmax -> log-probabilities [1, S, 4]. Classes: 0 blank, 1 for rightward strokes, 2 for
# upward strokes, 3 for leftward strokes (feature 0 is a piece's dx, feature 1 its dy).
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def ctc_model():
    w = np.zeros((10, 4), dtype=np.float32)
    w[0] = [0, 50, 0, -50]
    w[1] = [0, 0, 50, 0]
    b = np.array([5, 0, 0, 0], dtype=np.float32)
    nodes = [
        helper.make_node("MatMul", ["features", "w"], ["logits0"]),
        helper.make_node("Add", ["logits0", "b"], ["logits"]),
        helper.make_node("LogSoftmax", ["logits"], ["log_probs"], axis=-1),
    ]
    out = helper.make_tensor_value_info("log_probs", TensorProto.FLOAT, [1, "S", 4])
    return graph(nodes, [numpy_helper.from_array(w, "w"), numpy_helper.from_array(b, "b")], out)


def short_model():
    # Ignores the frames: one row of log-probabilities whatever it is given.
    c = numpy_helper.from_array(np.log(np.full((1, 1, 4), 0.25, dtype=np.float32)), "c")
    nodes = [
        helper.make_node("ReduceSum", ["features"], ["s"], keepdims=1),
        helper.make_node("Mul", ["s", "zero"], ["z"]),
        helper.make_node("Add", ["c", "z"], ["log_probs"]),
    ]
    zero = numpy_helper.from_array(np.zeros((), dtype=np.float32), "zero")
    out = helper.make_tensor_value_info("log_probs", TensorProto.FLOAT, [1, 1, 4])
    return graph(nodes, [c, zero], out)


def graph(nodes, inits, out):
    inp = helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, "S", 10])
    g = helper.make_graph(nodes, "ctc", [inp], [out], initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m


if __name__ == "__main__":
    onnx.save(ctc_model(), sys.argv[1] + "/ctc.onnx")
    onnx.save(short_model(), sys.argv[1] + "/short.onnx")

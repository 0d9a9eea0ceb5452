"""Writes the benchmark models into OUTDIR: a conv + BiLSTM handwriting recogniser ([1, S, 10] ->
[1, S, 80], about 1.5 M parameters) and a small CNN image classifier ([1, 3, 64, 64] -> [1, 3])."""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out = sys.argv[1]
rng = np.random.default_rng(3)


def w(*shape, scale=0.1):
    return (rng.standard_normal(shape) * scale).astype(np.float32)


def save(name, nodes, inputs, outputs, inits):
    graph = helper.make_graph(nodes, name, inputs, outputs, [numpy_helper.from_array(v, k) for k, v in inits.items()])
    onnx.save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), f"{out}/{name}.onnx")
    print(name, sum(v.size for v in inits.values()), "parameters")


H, C = 192, 80
inits = {"c1w": w(128, 10, 5), "c1b": w(128), "c2w": w(128, 128, 5, scale=0.05), "c2b": w(128),
         "l1w": w(2, 4 * H, 128), "l1r": w(2, 4 * H, H), "l1b": w(2, 8 * H),
         "l2w": w(2, 4 * H, 2 * H), "l2r": w(2, 4 * H, H), "l2b": w(2, 8 * H),
         "ow": w(2 * H, C), "ob": w(C), "shape_sb": np.array([0, 0, -1], np.int64)}
nodes = [
    helper.make_node("Transpose", ["x"], ["xt"], perm=[0, 2, 1]),                       # [1, 10, S]
    helper.make_node("Conv", ["xt", "c1w", "c1b"], ["c1"], pads=[2, 2]), helper.make_node("Relu", ["c1"], ["r1"]),
    helper.make_node("Conv", ["r1", "c2w", "c2b"], ["c2"], pads=[2, 2]), helper.make_node("Relu", ["c2"], ["r2"]),
    helper.make_node("Transpose", ["r2"], ["seq"], perm=[2, 0, 1]),                     # [S, 1, 128]
    helper.make_node("LSTM", ["seq", "l1w", "l1r", "l1b"], ["y1"], hidden_size=H, direction="bidirectional"),
    helper.make_node("Transpose", ["y1"], ["y1t"], perm=[0, 2, 1, 3]),                  # [S, 1, 2, H]
    helper.make_node("Reshape", ["y1t", "shape_sb"], ["s2"]),                            # [S, 1, 2H]
    helper.make_node("LSTM", ["s2", "l2w", "l2r", "l2b"], ["y2"], hidden_size=H, direction="bidirectional"),
    helper.make_node("Transpose", ["y2"], ["y2t"], perm=[2, 0, 1, 3]),                  # [1, S, 2, H]
    helper.make_node("Reshape", ["y2t", "shape_sb"], ["feat"]),                          # [1, S, 2H]
    helper.make_node("MatMul", ["feat", "ow"], ["lo"]), helper.make_node("Add", ["lo", "ob"], ["logits"]),
    helper.make_node("LogSoftmax", ["logits"], ["y"], axis=-1),
]
save("recogniser", nodes, [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "S", 10])],
     [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, "S", C])], inits)

inits = {"k1": w(32, 3, 3, 3), "s1": np.ones(32, np.float32), "b1": w(32), "m1": w(32), "v1": np.ones(32, np.float32),
         "k2": w(64, 32, 3, 3, scale=0.05), "kb2": w(64), "k3": w(128, 64, 3, 3, scale=0.05), "kb3": w(128),
         "fw": w(3, 128), "fb": w(3)}
nodes = [
    helper.make_node("Conv", ["x", "k1"], ["a1"], pads=[1, 1, 1, 1]),
    helper.make_node("BatchNormalization", ["a1", "s1", "b1", "m1", "v1"], ["n1"]), helper.make_node("Relu", ["n1"], ["r1"]),
    helper.make_node("MaxPool", ["r1"], ["p1"], kernel_shape=[2, 2], strides=[2, 2]),
    helper.make_node("Conv", ["p1", "k2", "kb2"], ["a2"], pads=[1, 1, 1, 1]), helper.make_node("Relu", ["a2"], ["r2"]),
    helper.make_node("MaxPool", ["r2"], ["p2"], kernel_shape=[2, 2], strides=[2, 2]),
    helper.make_node("Conv", ["p2", "k3", "kb3"], ["a3"], pads=[1, 1, 1, 1]), helper.make_node("Relu", ["a3"], ["r3"]),
    helper.make_node("GlobalAveragePool", ["r3"], ["g"]), helper.make_node("Flatten", ["g"], ["f"]),
    helper.make_node("Gemm", ["f", "fw", "fb"], ["y"], transB=1),
]
save("classifier", nodes, [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 64, 64])],
     [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 3])], inits)

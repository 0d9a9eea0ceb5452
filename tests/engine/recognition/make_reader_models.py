# Writes tiny models for the script router, segment router, vision reader and mathematics reader
# tests. Scores come from constant tables, so each test knows what the readers must answer.
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

F, I64 = TensorProto.FLOAT, TensorProto.INT64


def model(nodes, inputs, outputs, inits):
    g = helper.make_graph(nodes, "m", inputs, outputs, initializer=[numpy_helper.from_array(v, k) for k, v in inits.items()])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m


def vi(name, t, shape):
    return helper.make_tensor_value_info(name, t, shape)


def constant_classifier(in_shape, values, in_name="image"):
    # out = values + 0 * sum(input): the input is read but does not change the answer.
    c = np.array([values], dtype=np.float32)
    nodes = [
        helper.make_node("ReduceSum", [in_name], ["s"], keepdims=0),
        helper.make_node("Mul", ["s", "zero"], ["z"]),
        helper.make_node("Add", ["c", "z"], ["out"]),
    ]
    return model(nodes, [vi(in_name, F, in_shape)], [vi("out", F, list(c.shape))],
                 {"c": c, "zero": np.zeros((), dtype=np.float32)})


def byte_chars():
    keep = list(range(0x21, 0x7F)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    table, n = {}, 0
    for b in range(256):
        if b in keep:
            table[b] = chr(b)
        else:
            table[b] = chr(0x100 + n)
            n += 1
    return table


def byte_token(text):
    t = byte_chars()
    return "".join(t[b] for b in text.encode("utf-8"))


VISION_TOKENS = [" the", "\u00e9", "\u093f", "\u0915"]  # ids 1..4; start 5, end 6


def vision_encoder():
    # [1, 3, 8, 16] -> memory [1, 24, 16]
    nodes = [helper.make_node("Reshape", ["image", "shape"], ["memory"])]
    return model(nodes, [vi("image", F, [1, 3, 8, 16])], [vi("memory", F, [1, 24, 16])],
                 {"shape": np.array([1, 24, 16], dtype=np.int64)})


def vision_step(rows, logits=7, h_shape=(1, 1, 1), memory=(1, 24, 16)):
    # The step counter lives in h: logits are row h of the table, h grows by one per step.
    table = np.full((128, logits), -1.0, dtype=np.float32)
    for i in range(128):
        table[i, rows[min(i, len(rows) - 1)] % logits] = 1.0
    nodes = [
        helper.make_node("ReduceSum", ["h_in"], ["hs"], keepdims=0),
        helper.make_node("Cast", ["hs"], ["hi"], to=I64),
        helper.make_node("Reshape", ["hi", "one"], ["idx"]),
        helper.make_node("Gather", ["table", "idx"], ["logits"], axis=0),
        helper.make_node("Add", ["h_in", "inc"], ["h_out"]),
        helper.make_node("Identity", ["c_in"], ["c_out"]),
        helper.make_node("Identity", ["ctx"], ["ctx_out"]),
    ]
    inputs = [vi("token", I64, [1]), vi("h_in", F, list(h_shape)), vi("c_in", F, list(h_shape)),
              vi("ctx", F, [1, h_shape[2]]), vi("memory", F, list(memory))]
    outputs = [vi("logits", F, [1, logits]), vi("h_out", F, list(h_shape)), vi("c_out", F, list(h_shape)),
               vi("ctx_out", F, [1, h_shape[2]])]
    inc = np.zeros(h_shape, dtype=np.float32)
    inc.flat[0] = 1.0
    return model(nodes, inputs, outputs, {"table": table, "one": np.array([1], dtype=np.int64), "inc": inc})


def math_encoder():
    nodes = [
        helper.make_node("ReduceSum", ["features", "axes"], ["s"], keepdims=1),
        helper.make_node("Reshape", ["s", "shape"], ["mem0"]),
        helper.make_node("Identity", ["mem0"], ["mem1"]),
    ]
    return model(nodes, [vi("features", F, [1, "T", 10])], [vi("mem0", F, [1, 1, "T", 1]), vi("mem1", F, [1, 1, "T", 1])],
                 {"axes": np.array([2], dtype=np.int64), "shape": np.array([1, 1, -1, 1], dtype=np.int64)})


def math_step(table):
    table = np.array(table, dtype=np.float32)
    nodes = [
        helper.make_node("Reshape", ["step", "one"], ["idx"]),
        helper.make_node("Gather", ["table", "idx"], ["g"], axis=0),
        helper.make_node("Reshape", ["g", "score_shape"], ["scores"]),
        helper.make_node("Concat", ["cache1", "unit"], ["cache1_out"], axis=2),
        helper.make_node("Concat", ["cache2", "unit"], ["cache2_out"], axis=2),
    ]
    cache = [1, 1, "P", 1]
    mem = [1, 1, "T", 1]
    inputs = [vi("prev", I64, [1, 1]), vi("step", I64, [1, 1]), vi("cache1", F, cache), vi("cache2", F, cache),
              vi("mem0", F, mem), vi("mem1", F, mem)]
    outputs = [vi("scores", F, [1, 1, table.shape[1]]), vi("cache1_out", F, [1, 1, "P1", 1]),
               vi("cache2_out", F, [1, 1, "P1", 1])]
    return model(nodes, inputs, outputs, {"table": table, "one": np.array([1], dtype=np.int64),
                                          "score_shape": np.array([1, 1, table.shape[1]], dtype=np.int64),
                                          "unit": np.ones((1, 1, 1, 1), dtype=np.float32)})


if __name__ == "__main__":
    out = sys.argv[1]
    onnx.save(constant_classifier([1, 3, 8, 8], [2.0, 2.0, 1.0]), out + "/router.onnx")
    onnx.save(constant_classifier([1, 3, 8, 8], [0.0, 0.0, 3.0]), out + "/router_deva.onnx")
    onnx.save(constant_classifier([1, 1, 64, 64], [2.0, 2.0, 1.0]), out + "/router_narrow.onnx")
    onnx.save(constant_classifier([1, 3, 8, 8], [2.0, 2.0, 1.0, 0.0]), out + "/router_four.onnx")
    onnx.save(constant_classifier([1, 3, 8, 8], [float("nan"), 1.0, 0.0]), out + "/router_nan.onnx")
    onnx.save(constant_classifier([1, 3, 100000, 100000], [2.0, 2.0, 1.0]), out + "/router_huge.onnx")
    onnx.save(constant_classifier([1, 10, 32], [0.0, 0.0, 0.0], "features"), out + "/route.onnx")
    onnx.save(vision_encoder(), out + "/vision.onnx")
    onnx.save(vision_step([1, 2, 6]), out + "/step_the.onnx")
    onnx.save(vision_step([3, 4, 6]), out + "/step_deva.onnx")
    onnx.save(vision_step([1]), out + "/step_never.onnx")
    onnx.save(vision_step([6]), out + "/step_end.onnx")
    onnx.save(vision_step([0, 5, 6]), out + "/step_pad.onnx")
    onnx.save(vision_step([6], logits=99), out + "/step_99.onnx")
    onnx.save(vision_step([6], h_shape=(2, 4, 256)), out + "/step_h.onnx")
    onnx.save(vision_step([6], memory=(1, 48, 16)), out + "/step_mem.onnx")
    vocab = {"added_tokens": [], "model": {"vocab": {byte_token(t): i for i, t in enumerate(VISION_TOKENS)}}}
    with open(out + "/vocab.json", "w", encoding="utf-8") as f:
        json.dump(vocab, f, ensure_ascii=False)
    # Mathematics: classes 0 none, 1..3 tokenizer ids 0..2, eos 4. Row 0 ties classes 2 and 3.
    onnx.save(math_encoder(), out + "/math_encoder.onnx")
    onnx.save(math_step([[0, 0, 5, 5, 0], [9, 0, 0, 0, 0], [0, 7, 0, 0, 0], [0, 0, 0, 0, 9]] + [[0] * 5] * 60),
              out + "/math_step.onnx")
    onnx.save(math_step([[9, 0, 0, 0, 0]] * 64), out + "/math_step_blank.onnx")

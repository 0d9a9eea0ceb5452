#!/usr/bin/python3
"""Writes the text detector the app ships: an ONNX graph from a normalised RGB picture
[1, 3, H, W] to a text probability per pixel [1, 1, H, W].

Dark strokes on bright paper: grey by a 1x1 convolution (which also undoes the ImageNet
normalisation), the paper's brightness as a separable 41 x 41 running maximum (taken every 8
pixels and spread back: it changes slowly, and the full-resolution pools cost most of a run), the
darkness below it through a sigmoid, and a 15-wide, 5-high running maximum so that the letters of
a word join. Sides must be multiples of 8 (the app's are multiples of 32).

Usage: make_text_detector.py OUTPUT
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MEAN = np.array([0.485, 0.456, 0.406], dtype=np.float32)
STD = np.array([0.229, 0.224, 0.225], dtype=np.float32)
LUMA = np.array([0.299, 0.587, 0.114], dtype=np.float32)
PAPER = 41            # window of the paper brightness, wider than any stroke
PAPER_STEP = 8
DARK_OFFSET = 0.18    # darkness below the paper at which a pixel is half text
DARK_GAIN = 25.0
JOIN_W, JOIN_H = 15, 5


def max_pool(name, src, kh, kw, sh=1, sw=1):
    return helper.make_node(
        "MaxPool", [src], [name], name=name, kernel_shape=[kh, kw],
        pads=[kh // 2, kw // 2, kh // 2, kw // 2], strides=[sh, sw])


def build():
    # v / 255 = x * std + mean, so grey = sum(luma * std * x) + sum(luma * mean).
    weight = (LUMA * STD).reshape(1, 3, 1, 1).astype(np.float32)
    bias = np.array([float(np.dot(LUMA, MEAN))], dtype=np.float32)
    inits = [
        numpy_helper.from_array(weight, "grey_w"),
        numpy_helper.from_array(bias, "grey_b"),
        numpy_helper.from_array(np.array(DARK_OFFSET, dtype=np.float32), "dark_offset"),
        numpy_helper.from_array(np.array(DARK_GAIN, dtype=np.float32), "dark_gain"),
        numpy_helper.from_array(np.array([1, 1, PAPER_STEP, PAPER_STEP], dtype=np.float32), "paper_scales"),
    ]
    nodes = [
        helper.make_node("Conv", ["image", "grey_w", "grey_b"], ["grey"], name="grey", kernel_shape=[1, 1]),
        max_pool("paper_row", "grey", 1, PAPER, 1, PAPER_STEP),
        max_pool("paper_coarse", "paper_row", PAPER, 1, PAPER_STEP, 1),
        helper.make_node("Resize", ["paper_coarse", "", "paper_scales"], ["paper"], name="paper", mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
        helper.make_node("Sub", ["paper", "grey"], ["darkness"], name="darkness"),
        helper.make_node("Sub", ["darkness", "dark_offset"], ["shifted"], name="shifted"),
        helper.make_node("Mul", ["shifted", "dark_gain"], ["logit"], name="logit"),
        helper.make_node("Sigmoid", ["logit"], ["ink"], name="ink"),
        max_pool("join_row", "ink", 1, JOIN_W),
        max_pool("prob", "join_row", JOIN_H, 1),
    ]
    graph = helper.make_graph(
        nodes, "text_detector",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, "H", "W"])],
        [helper.make_tensor_value_info("prob", TensorProto.FLOAT, [1, 1, "H", "W"])],
        inits)
    model = helper.make_model(graph, producer_name="plumo", opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(sys.argv[1], "wb") as f:
        f.write(build().SerializeToString())


if __name__ == "__main__":
    main()

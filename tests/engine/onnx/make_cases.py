"""Builds the tiny models and their NumPy expectations for the inference tests.

Usage: make_cases.py OUTDIR. Each case is OUTDIR/<name>.onnx plus OUTDIR/<name>.case holding the
inputs, the expected outputs (or the expected error) in a small binary format read by cases.cpp.
"""
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OUT = sys.argv[1]
rng = np.random.default_rng(7)

TYPES = {np.float32: (0, TensorProto.FLOAT), np.int64: (1, TensorProto.INT64),
         np.int32: (2, TensorProto.INT32), np.bool_: (3, TensorProto.BOOL)}
KIND = {"run": 0, "load": 1, "run_error": 2, "prepare": 3}


def code(a):
    return TYPES[a.dtype.type]


def pack_tensor(a):
    a = np.array(a, order="C")
    out = struct.pack("<II", code(a)[0], a.ndim)
    out += b"".join(struct.pack("<q", d) for d in a.shape)
    return out + (a.astype(np.uint8) if a.dtype == np.bool_ else a).tobytes()


def pack_str(s):
    b = s.encode()
    return struct.pack("<I", len(b)) + b


def f32(*shape, lo=-1.0, hi=1.0):
    return rng.uniform(lo, hi, size=shape).astype(np.float32)


def write(name, model, inputs, outputs=None, kind="run", error="", tol=1e-5, model_file=None):
    if model is not None:
        onnx.save(model, f"{OUT}/{name}.onnx")
    body = b"PLCASE1\n" + struct.pack("<I", KIND[kind]) + pack_str(error) + pack_str(model_file or name)
    body += struct.pack("<I", len(inputs)) + b"".join(pack_tensor(a) for a in inputs)
    outputs = outputs or []
    body += struct.pack("<I", len(outputs)) + b"".join(pack_tensor(a) for a in outputs)
    body += struct.pack("<f", tol)
    with open(f"{OUT}/{name}.case", "wb") as f:
        f.write(body)


def model_of(nodes, inputs, outputs, inits=(), opset=17, in_shapes=None):
    """inputs: list of arrays (names x0, x1, ...), outputs: count or list of names."""
    vi = []
    for i, a in enumerate(inputs):
        shape = in_shapes[i] if in_shapes else list(a.shape)
        vi.append(helper.make_tensor_value_info(f"x{i}", code(a)[1], shape))
    outs = [helper.make_tensor_value_info(n, TensorProto.UNDEFINED, None) for n in outputs]
    graph = helper.make_graph(nodes, "g", vi, outs, [numpy_helper.from_array(v, k) for k, v in inits])
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])


def case(name, op, inputs, expected, attrs=None, inits=(), opset=17, n_out=None, tol=1e-5, extra_inputs=()):
    """One node of `op` over inputs x0..; `extra_inputs` names appended (initializers or '')."""
    outs = [f"y{i}" for i in range(n_out or len(expected))]
    names = [f"x{i}" for i in range(len(inputs))] + list(extra_inputs)
    node = helper.make_node(op, names, outs, **(attrs or {}))
    write(name, model_of([node], inputs, outs, inits, opset), inputs, expected, tol=tol)


def error_case(name, op, inputs, error, attrs=None, inits=(), opset=17, n_out=1, extra_inputs=(), kind="run_error"):
    outs = [f"y{i}" for i in range(n_out)]
    names = [f"x{i}" for i in range(len(inputs))] + list(extra_inputs)
    node = helper.make_node(op, names, outs, **(attrs or {}))
    write(name, model_of([node], inputs, outs, inits, opset), inputs, kind=kind, error=error)


# ---- elementwise ----------------------------------------------------------------------------
a, b = f32(2, 3, 4), f32(3, 1)
pos = f32(2, 3, lo=0.1, hi=3)
for op, fn in [("Add", np.add), ("Sub", np.subtract), ("Mul", np.multiply)]:
    case(f"elementwise_{op}_broadcast", op, [a, b], [fn(a, b)])
case("elementwise_Div_broadcast", "Div", [a, pos[:1, :1]], [a / pos[:1, :1]])
ia, ib = np.array([[7, -7, 9]], np.int64), np.array([[2], [-3]], np.int64)
case("elementwise_Div_int_truncates", "Div", [ia, ib], [np.trunc(ia / ib).astype(np.int64)])
case("elementwise_Add_int32", "Add", [ia.astype(np.int32), ib.astype(np.int32)], [(ia + ib).astype(np.int32)])
case("elementwise_Pow", "Pow", [pos, np.array([2.0, 0.5, 3.0], np.float32)], [np.power(pos, [2.0, 0.5, 3.0]).astype(np.float32)], tol=1e-4)
case("elementwise_Pow_int_exponent", "Pow", [pos, np.array(2, np.int64)], [pos * pos])
x = f32(3, 5, lo=-3, hi=3)
for op, fn in [("Sqrt", lambda v: np.sqrt(np.abs(v))), ("Exp", np.exp), ("Neg", np.negative), ("Abs", np.abs),
               ("Tanh", np.tanh), ("Sigmoid", lambda v: 1 / (1 + np.exp(-v))), ("Relu", lambda v: np.maximum(v, 0)),
               ("Floor", np.floor), ("Ceil", np.ceil)]:
    inp = np.abs(x) if op == "Sqrt" else x
    case(f"elementwise_{op}", op, [inp], [fn(inp).astype(np.float32)])
case("elementwise_Log", "Log", [np.abs(x) + 0.1], [np.log(np.abs(x) + 0.1)])
import math
case("elementwise_Erf", "Erf", [x], [np.vectorize(math.erf)(x).astype(np.float32)])
case("elementwise_LeakyRelu", "LeakyRelu", [x], [np.where(x >= 0, x, 0.1 * x).astype(np.float32)], {"alpha": 0.1})
case("elementwise_Clip_inputs", "Clip", [x, np.array(-1, np.float32), np.array(0.5, np.float32)], [np.clip(x, -1, 0.5)])
case("elementwise_Clip_max_only", "Clip", [x], [np.minimum(x, 0.25)], extra_inputs=["", "hi"],
     inits=[("hi", np.array(0.25, np.float32))])
case("elementwise_Relu_int", "Relu", [ia], [np.maximum(ia, 0)])
for op, fn in [("Equal", np.equal), ("Less", np.less), ("Greater", np.greater)]:
    case(f"elementwise_{op}", op, [np.array([[1, 2, 3]], np.float32), np.array([[2], [3]], np.float32)],
         [fn(np.array([[1, 2, 3]]), np.array([[2], [3]]))])
case("elementwise_Equal_int", "Equal", [ia, np.array([7], np.int64)], [ia == 7])
ba, bb = np.array([True, False, True, False]), np.array([[True], [False]])
case("elementwise_And", "And", [ba, bb], [np.logical_and(ba, bb)])
case("elementwise_Not", "Not", [ba], [np.logical_not(ba)])
cond = np.array([[True], [False], [True]])
case("elementwise_Where_broadcast", "Where", [cond, a[0], np.array(9, np.float32)], [np.where(cond, a[0], 9).astype(np.float32)])
case("elementwise_Where_int", "Where", [cond[:2], ia, ib], [np.where(cond[:2], ia, ib)])
for to, dt in [(TensorProto.INT64, np.int64), (TensorProto.INT32, np.int32), (TensorProto.BOOL, np.bool_)]:
    src = np.array([-2.7, -0.2, 0.0, 1.5, 3.9], np.float32)
    exp = src.astype(dt) if dt != np.bool_ else src != 0
    case(f"elementwise_Cast_f32_to_{dt.__name__}", "Cast", [src], [exp], {"to": to})
case("elementwise_Cast_i64_to_f32", "Cast", [ia], [ia.astype(np.float32)], {"to": TensorProto.FLOAT})
case("elementwise_Cast_bool_to_i64", "Cast", [ba], [ba.astype(np.int64)], {"to": TensorProto.INT64})
case("elementwise_Max_variadic", "Max", [a, b, np.array(0.2, np.float32)], [np.maximum(np.maximum(a, b), 0.2)])
case("elementwise_Min_variadic", "Min", [a, b], [np.minimum(a, b)])
case("elementwise_Reciprocal", "Reciprocal", [pos], [1 / pos])
for op, fn in [("Or", np.logical_or), ("Xor", np.logical_xor)]:
    case(f"elementwise_{op}", op, [ba, bb], [fn(ba, bb)])
for op, fn in [("LessOrEqual", np.less_equal), ("GreaterOrEqual", np.greater_equal)]:
    case(f"elementwise_{op}", op, [ia, np.array([7], np.int64)], [fn(ia, 7)])
error_case("elementwise_Add_shapes_do_not_broadcast", "Add", [f32(2, 3), f32(4)], "cannot be broadcast")
error_case("elementwise_Add_mixed_types", "Add", [f32(2), np.array([1, 2], np.int64)], "operands hold f32 and i64")
error_case("elementwise_Div_int_by_zero", "Div", [ia, np.array([0], np.int64)], "division by zero")

# ---- linear -----------------------------------------------------------------------------------
m1, m2 = f32(4, 5), f32(5, 3)
case("linear_MatMul_2d", "MatMul", [m1, m2], [m1 @ m2])
ba3, bb3 = f32(2, 1, 4, 5), f32(3, 5, 2)
case("linear_MatMul_batch_broadcast", "MatMul", [ba3, bb3], [np.matmul(ba3, bb3)])
t3 = f32(2, 6, 5)
case("linear_MatMul_batch_by_matrix", "MatMul", [t3, m2], [t3 @ m2])
v5 = f32(5)
case("linear_MatMul_vector_left", "MatMul", [v5, m2], [v5 @ m2])
case("linear_MatMul_vector_right", "MatMul", [m1, v5], [m1 @ v5])
lg1, lg2 = f32(256, 512), f32(512, 300)
case("linear_MatMul_large_split_over_threads", "MatMul", [lg1, lg2], [lg1 @ lg2], tol=1e-4)
case("linear_MatMul_int", "MatMul", [np.array([[1, 2], [3, 4]], np.int64), np.array([[5], [6]], np.int64)], [np.array([[17], [39]], np.int64)])
error_case("linear_MatMul_inner_mismatch", "MatMul", [f32(4, 5), f32(4, 3)], "do not multiply")
ga, gb, gc = f32(3, 4), f32(5, 4), f32(5)
case("linear_Gemm_transB_bias", "Gemm", [ga, gb, gc], [0.5 * ga @ gb.T + 2.0 * gc], {"transB": 1, "alpha": 0.5, "beta": 2.0})
gat = f32(4, 3)
case("linear_Gemm_transA_no_bias", "Gemm", [gat, gb.T.copy()], [gat.T @ gb.T], {"transA": 1})
gcol = f32(3, 1)
case("linear_Gemm_column_bias", "Gemm", [ga, gb.T.copy(), gcol], [ga @ gb.T + gcol])
error_case("linear_Gemm_bad_bias", "Gemm", [ga, gb.T.copy(), f32(4)], "cannot be broadcast")


# ---- convolution --------------------------------------------------------------------------------
def conv_ref(x, w, b=None, strides=(1, 1), pads=(0, 0, 0, 0), dil=(1, 1), group=1):
    n, c, h, wd = x.shape
    m, cg, kh, kw = w.shape
    xp = np.pad(x, ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])))
    oh = (h + pads[0] + pads[2] - ((kh - 1) * dil[0] + 1)) // strides[0] + 1
    ow = (wd + pads[1] + pads[3] - ((kw - 1) * dil[1] + 1)) // strides[1] + 1
    y = np.zeros((n, m, oh, ow), np.float64)
    mg = m // group
    for o in range(m):
        g = o // mg
        for i in range(oh):
            for j in range(ow):
                patch = xp[:, g * cg:(g + 1) * cg, i * strides[0]:i * strides[0] + (kh - 1) * dil[0] + 1:dil[0],
                           j * strides[1]:j * strides[1] + (kw - 1) * dil[1] + 1:dil[1]]
                y[:, o, i, j] = (patch * w[o]).sum(axis=(1, 2, 3))
        if b is not None:
            y[:, o] += b[o]
    return y.astype(np.float32)


cx, cw, cb = f32(1, 4, 7, 6), f32(6, 2, 3, 3), f32(6)
case("conv_Conv_2d_groups_pads_strides", "Conv", [cx, cw, cb], [conv_ref(cx, cw, cb, (2, 1), (1, 0, 1, 2), (1, 1), 2)],
     {"group": 2, "strides": [2, 1], "pads": [1, 0, 1, 2]}, tol=1e-4)
cw2 = f32(3, 4, 2, 2)
case("conv_Conv_2d_dilation", "Conv", [cx, cw2], [conv_ref(cx, cw2, dil=(2, 2))], {"dilations": [2, 2]}, tol=1e-4)
cw1 = f32(5, 4, 1, 1)
case("conv_Conv_pointwise", "Conv", [cx, cw1], [conv_ref(cx, cw1)], tol=1e-4)
case("conv_Conv_same_upper", "Conv", [cx, cw2], [conv_ref(cx, cw2, pads=(0, 0, 1, 1))], {"auto_pad": "SAME_UPPER"}, tol=1e-4)
x1, w1, b1 = f32(2, 3, 9), f32(4, 3, 3), f32(4)
case("conv_Conv_1d", "Conv", [x1, w1, b1], [conv_ref(x1[:, :, None], w1[:, :, None], b1, pads=(0, 1, 0, 1))[:, :, 0]],
     {"pads": [1, 1]}, tol=1e-4)
wdw = f32(3, 1, 3)
case("conv_Conv_1d_depthwise", "Conv", [x1, wdw], [conv_ref(x1[:, :, None], wdw[:, :, None], group=3)[:, :, 0]], {"group": 3}, tol=1e-4)
# 3x3 stride-1 convolutions with enough channels take the Winograd path: odd output sizes, uneven pads,
# with and without a bias, a batch of two.
wx, ww, wb = f32(2, 9, 7, 10), f32(12, 9, 3, 3), f32(12)
case("conv_Conv_3x3_many_channels", "Conv", [wx, ww, wb], [conv_ref(wx, ww, wb, pads=(1, 1, 1, 1))], {"pads": [1, 1, 1, 1]}, tol=1e-4)
case("conv_Conv_3x3_many_channels_uneven_pads", "Conv", [wx, ww], [conv_ref(wx, ww, pads=(0, 2, 1, 0))],
     {"pads": [0, 2, 1, 0]}, tol=1e-4)
error_case("conv_Conv_channel_mismatch", "Conv", [cx, f32(2, 3, 3, 3)], "do not fit")


def conv_t_ref(x, w, b, stride, pads, outpad=(0, 0)):
    n, c, h, wd = x.shape
    _, m, kh, kw = w.shape
    full = np.zeros((n, m, (h - 1) * stride[0] + kh + outpad[0], (wd - 1) * stride[1] + kw + outpad[1]))
    for i in range(h):
        for j in range(wd):
            full[:, :, i * stride[0]:i * stride[0] + kh, j * stride[1]:j * stride[1] + kw] += np.einsum("nc,cmkl->nmkl", x[:, :, i, j], w)
    y = full[:, :, pads[0]:full.shape[2] - pads[2], pads[1]:full.shape[3] - pads[3]] + b[None, :, None, None]
    return y.astype(np.float32)


tx, tw, tb = f32(1, 3, 4, 5), f32(3, 2, 3, 3), f32(2)
case("conv_ConvTranspose_stride_pads", "ConvTranspose", [tx, tw, tb], [conv_t_ref(tx, tw, tb, (2, 2), (1, 1, 1, 0), (1, 0))],
     {"strides": [2, 2], "pads": [1, 1, 1, 0], "output_padding": [1, 0]}, tol=1e-4)
case("conv_ConvTranspose_output_shape", "ConvTranspose", [tx, tw, tb], [conv_t_ref(tx, tw, tb, (2, 2), (1, 1, 0, 0))],
     {"strides": [2, 2], "output_shape": [8, 10]}, tol=1e-4)
px = f32(1, 2, 5, 6)
mp = np.pad(px, ((0, 0), (0, 0), (1, 1), (1, 1)), constant_values=-np.inf)
case("conv_MaxPool_pads_strides", "MaxPool", [px],
     [np.array([[[[mp[0, c, i * 2:i * 2 + 3, j * 2:j * 2 + 3].max() for j in range(3)] for i in range(3)] for c in range(2)]], np.float32)],
     {"kernel_shape": [3, 3], "strides": [2, 2], "pads": [1, 1, 1, 1]})
case("conv_MaxPool_ceil_mode", "MaxPool", [px], [np.array([[[[px[0, c, i * 2:i * 2 + 2, j * 2:j * 2 + 2].max() for j in range(3)]
                                                              for i in range(3)] for c in range(2)]], np.float32)],
     {"kernel_shape": [2, 2], "strides": [2, 2], "ceil_mode": 1})
pp = np.pad(px, ((0, 0), (0, 0), (1, 1), (1, 1)))
cnt = np.pad(np.ones((5, 6)), 1)
case("conv_AveragePool_exclude_pad", "AveragePool", [px],
     [np.array([[[[pp[0, c, i:i + 3, j:j + 3].sum() / cnt[i:i + 3, j:j + 3].sum() for j in range(6)] for i in range(5)]
                 for c in range(2)]], np.float32)], {"kernel_shape": [3, 3], "pads": [1, 1, 1, 1]})
case("conv_AveragePool_include_pad", "AveragePool", [px],
     [np.array([[[[pp[0, c, i:i + 3, j:j + 3].sum() / 9 for j in range(6)] for i in range(5)] for c in range(2)]], np.float32)],
     {"kernel_shape": [3, 3], "pads": [1, 1, 1, 1], "count_include_pad": 1})
qx = f32(2, 3, 5, 7)
qx[0, 1, 2, 3], qx[1, 2, 0, 0] = np.inf, -np.inf
case("conv_MaxPool_2x2_inside", "MaxPool", [qx],
     [np.array([[[[qx[n, c, i * 2:i * 2 + 2, j * 2:j * 2 + 2].max() for j in range(3)] for i in range(2)] for c in range(3)]
                for n in range(2)], np.float32)], {"kernel_shape": [2, 2], "strides": [2, 2]})
case("conv_MaxPool_1d", "MaxPool", [x1], [np.maximum(x1[:, :, 0:8:2], np.maximum(x1[:, :, 1:9:2], x1[:, :, 2:10:2][:, :, :4]))],
     {"kernel_shape": [3], "strides": [2]})
case("conv_GlobalMaxPool", "GlobalMaxPool", [px], [px.max(axis=(2, 3), keepdims=True)])
case("conv_GlobalAveragePool", "GlobalAveragePool", [px], [px.mean(axis=(2, 3), keepdims=True)])

# ---- normalisation, softmax, reductions --------------------------------------------------------
sx = f32(2, 3, 4, lo=-4, hi=4)


def softmax(v, axis):
    e = np.exp(v - v.max(axis=axis, keepdims=True))
    return e / e.sum(axis=axis, keepdims=True)


case("norm_Softmax_last", "Softmax", [sx], [softmax(sx, -1)])
case("norm_Softmax_axis1", "Softmax", [sx], [softmax(sx, 1)], {"axis": 1})
case("norm_Softmax_opset11_flattens", "Softmax", [sx], [softmax(sx.reshape(2, 12), 1).reshape(2, 3, 4)], {"axis": 1}, opset=11)
case("norm_LogSoftmax", "LogSoftmax", [sx], [np.log(softmax(sx, -1))])
big = np.array([[1000.0, 0.0, -1000.0]], np.float32)
case("norm_LogSoftmax_large_values", "LogSoftmax", [big], [np.array([[0.0, -1000.0, -2000.0]], np.float32)])
# Masked entries (-inf) and ones too far below the largest for a float exponential come out as 0.
masked = np.array([[-np.inf, 0.0, 1.0, -200.0], [3.0, -np.inf, -np.inf, 2.0]], np.float32)
case("norm_Softmax_masked", "Softmax", [masked], [softmax(masked, -1)])
bx = f32(2, 3, 2, 2)
sc, bi, mu, var = f32(3), f32(3), f32(3), f32(3, lo=0.5, hi=2)
case("norm_BatchNormalization", "BatchNormalization", [bx, sc, bi, mu, var],
     [((bx - mu[None, :, None, None]) / np.sqrt(var[None, :, None, None] + 1e-3) * sc[None, :, None, None] + bi[None, :, None, None]).astype(np.float32)],
     {"epsilon": 1e-3})
lx, lg, lb = f32(2, 5, 6), f32(6), f32(6)
mean = lx.mean(-1, keepdims=True)
inv = 1 / np.sqrt(((lx - mean) ** 2).mean(-1, keepdims=True) + 1e-5)
case("norm_LayerNormalization", "LayerNormalization", [lx, lg, lb], [((lx - mean) * inv * lg + lb).astype(np.float32)])
lg2 = f32(5, 6)
mean2 = lx.mean((1, 2), keepdims=True)
inv2 = 1 / np.sqrt(((lx - mean2) ** 2).mean((1, 2), keepdims=True) + 1e-5)
case("norm_LayerNormalization_axis1_stats", "LayerNormalization", [lx, lg2], [((lx - mean2) * inv2 * lg2).astype(np.float32),
     mean2.astype(np.float32), inv2.astype(np.float32)], {"axis": 1}, n_out=3, tol=1e-4)
ix, isc, ib2 = f32(2, 3, 5), f32(3), f32(3)
im = ix.mean(-1, keepdims=True)
iv = ((ix - im) ** 2).mean(-1, keepdims=True)
case("norm_InstanceNormalization", "InstanceNormalization", [ix, isc, ib2],
     [((ix - im) / np.sqrt(iv + 1e-5) * isc[None, :, None] + ib2[None, :, None]).astype(np.float32)], tol=1e-4)
case("reduce_ReduceMean_axes_keep", "ReduceMean", [sx], [sx.mean(axis=(0, 2), keepdims=True)], {"axes": [0, -1]})
case("reduce_ReduceMean_all_drop", "ReduceMean", [sx], [np.array(sx.mean(), np.float32)], {"keepdims": 0})
case("reduce_ReduceSum_axes_input", "ReduceSum", [sx, np.array([1], np.int64)], [sx.sum(axis=1, keepdims=False)], {"keepdims": 0})
case("reduce_ReduceSum_opset11_attr", "ReduceSum", [sx], [sx.sum(axis=2, keepdims=True)], {"axes": [2]}, opset=11)
case("reduce_ReduceSum_noop_empty", "ReduceSum", [sx], [sx], {"noop_with_empty_axes": 1})
case("reduce_ReduceMax", "ReduceMax", [sx], [sx.max(axis=1, keepdims=True)], {"axes": [1]})
case("reduce_ReduceSum_int", "ReduceSum", [ia], [ia.sum(keepdims=True)])
case("reduce_ReduceMin", "ReduceMin", [sx], [sx.min(axis=(1, 2), keepdims=False)], {"axes": [1, 2], "keepdims": 0})
case("reduce_ReduceProd", "ReduceProd", [pos], [pos.prod(axis=0, keepdims=True)], {"axes": [0]})
case("reduce_ReduceL2", "ReduceL2", [sx], [np.sqrt((sx ** 2).sum(axis=-1, keepdims=True))], {"axes": [-1]})
case("reduce_ReduceSumSquare", "ReduceSumSquare", [sx], [(sx ** 2).sum(axis=(0, 2), keepdims=True)], {"axes": [0, 2]}, tol=1e-4)
tie = np.array([[1, 5, 5, 2], [3, 3, 0, 3]], np.float32)
case("reduce_ArgMax_first_tie", "ArgMax", [tie], [np.array([[1], [0]], np.int64)], {"axis": 1})
case("reduce_ArgMax_last_tie", "ArgMax", [tie], [np.array([2, 3], np.int64)], {"axis": 1, "keepdims": 0, "select_last_index": 1})
case("reduce_ArgMin", "ArgMin", [tie], [np.array([[0, 1, 1, 0]], np.int64)], {"axis": 0})
error_case("reduce_ReduceMean_bad_axis", "ReduceMean", [sx], "out of range", {"axes": [3]})


# ---- recurrent ----------------------------------------------------------------------------------
def sig(v):
    return 1 / (1 + np.exp(-v))


def lstm_ref(x, w, r, b, h0, c0, lens, direction, peep=None):
    seq, batch, _ = x.shape
    dirs, g4, _ = w.shape
    hid = g4 // 4
    y = np.zeros((seq, dirs, batch, hid))
    yh, yc = np.zeros((dirs, batch, hid)), np.zeros((dirs, batch, hid))
    for d in range(dirs):
        rev = direction == "reverse" or d == 1
        for n in range(batch):
            h, c = h0[d, n].astype(np.float64), c0[d, n].astype(np.float64)
            steps = range(lens[n] - 1, -1, -1) if rev else range(lens[n])
            for t in steps:
                g = w[d] @ x[t, n] + r[d] @ h + b[d, :g4] + b[d, g4:]
                i, o, f, cc = g[:hid], g[hid:2 * hid], g[2 * hid:3 * hid], g[3 * hid:]
                if peep is not None:
                    i = i + peep[d, :hid] * c
                    f = f + peep[d, 2 * hid:] * c
                i, f, cc = sig(i), sig(f), np.tanh(cc)
                c = f * c + i * cc
                if peep is not None:
                    o = o + peep[d, hid:2 * hid] * c
                h = sig(o) * np.tanh(c)
                y[t, d, n] = h
            yh[d, n], yc[d, n] = h, c
    return [v.astype(np.float32) for v in (y, yh, yc)]


def gru_ref(x, w, r, b, h0, direction, lbr):
    seq, batch, _ = x.shape
    dirs, g3, _ = w.shape
    hid = g3 // 3
    y = np.zeros((seq, dirs, batch, hid))
    yh = np.zeros((dirs, batch, hid))
    for d in range(dirs):
        rev = direction == "reverse" or d == 1
        wb, rb = b[d, :g3], b[d, g3:]
        for n in range(batch):
            h = h0[d, n].astype(np.float64)
            for t in (range(seq - 1, -1, -1) if rev else range(seq)):
                xw = w[d] @ x[t, n] + wb
                z = sig(xw[:hid] + r[d, :hid] @ h + rb[:hid])
                rr = sig(xw[hid:2 * hid] + r[d, hid:2 * hid] @ h + rb[hid:2 * hid])
                if lbr:
                    hh = np.tanh(xw[2 * hid:] + rr * (r[d, 2 * hid:] @ h + rb[2 * hid:]))
                else:
                    hh = np.tanh(xw[2 * hid:] + r[d, 2 * hid:] @ (rr * h) + rb[2 * hid:])
                h = (1 - z) * hh + z * h
                y[t, d, n] = h
            yh[d, n] = h
    return [v.astype(np.float32) for v in (y, yh)]


for direction in ["forward", "reverse", "bidirectional"]:
    dirs = 2 if direction == "bidirectional" else 1
    S, B, I, H = 5, 3, 4, 6
    x, w, r, b = f32(S, B, I), f32(dirs, 4 * H, I), f32(dirs, 4 * H, H), f32(dirs, 8 * H)
    h0, c0 = f32(dirs, B, H), f32(dirs, B, H)
    lens = np.array([5, 3, 1], np.int32)
    case(f"rnn_LSTM_{direction}", "LSTM", [x, w, r, b, lens, h0, c0], lstm_ref(x, w, r, b, h0, c0, lens, direction),
         {"hidden_size": H, "direction": direction})
    xg, wg, rg, bg, hg = f32(S, B, I), f32(dirs, 3 * H, I), f32(dirs, 3 * H, H), f32(dirs, 6 * H), f32(dirs, B, H)
    for lbr in (0, 1):
        case(f"rnn_GRU_{direction}_lbr{lbr}", "GRU", [xg, wg, rg, bg], gru_ref(xg, wg, rg, bg, np.zeros((dirs, B, H)), direction, lbr),
             {"hidden_size": H, "direction": direction, "linear_before_reset": lbr})
S, B, I, H = 4, 2, 3, 5
x, w, r, b, p = f32(S, B, I), f32(1, 4 * H, I), f32(1, 4 * H, H), f32(1, 8 * H), f32(1, 3 * H)
z = np.zeros((1, B, H), np.float32)
y, yh, yc = lstm_ref(x, w, r, b, z, z, [S] * B, "forward", p)
case("rnn_LSTM_peepholes", "LSTM", [x, w, r, b], [y, yh, yc], {"hidden_size": H}, extra_inputs=["", "", "", "p"], inits=[("p", p)])
y, yh, yc = lstm_ref(x, w, r, b, z, z, [S] * B, "forward")
case("rnn_LSTM_batch_first", "LSTM", [x.transpose(1, 0, 2).copy(), w, r, b],
     [y.transpose(2, 0, 1, 3).copy(), yh.transpose(1, 0, 2).copy(), yc.transpose(1, 0, 2).copy()], {"hidden_size": H, "layout": 1}, opset=14)
error_case("rnn_LSTM_weight_shape", "LSTM", [x, f32(1, 4 * H, I + 1), r], "W is", {"hidden_size": H}, n_out=1)

# ---- shaping ----------------------------------------------------------------------------------
t = f32(2, 3, 4)
case("shape_Transpose_perm", "Transpose", [t], [t.transpose(2, 0, 1)], {"perm": [2, 0, 1]})
case("shape_Transpose_default", "Transpose", [t], [t.T])
# Only axes of length 1 move (the data keeps its order), then one that moves a real axis past them.
t1 = f32(3, 1, 2, 1, 4)
case("shape_Transpose_unit_axes", "Transpose", [t1], [t1.transpose(1, 0, 3, 2, 4)], {"perm": [1, 0, 3, 2, 4]})
case("shape_Transpose_unit_axes_and_swap", "Transpose", [t1], [t1.transpose(1, 4, 3, 2, 0)], {"perm": [1, 4, 3, 2, 0]})
case("shape_Transpose_int", "Transpose", [ia], [ia.T])
case("shape_Reshape_zero_and_infer", "Reshape", [t, np.array([0, -1, 2], np.int64)], [t.reshape(2, 6, 2)])
error_case("shape_Reshape_wrong_count", "Reshape", [t, np.array([5, -1], np.int64)], "cannot reshape")
case("shape_Flatten", "Flatten", [t], [t.reshape(2, 12)])
case("shape_Flatten_axis0", "Flatten", [t], [t.reshape(1, 24)], {"axis": 0})
s1 = f32(1, 3, 1, 2)
case("shape_Squeeze_input_axes", "Squeeze", [s1, np.array([0, -2], np.int64)], [s1.reshape(3, 2)])
case("shape_Squeeze_all", "Squeeze", [s1], [s1.reshape(3, 2)])
case("shape_Squeeze_opset11_attr", "Squeeze", [s1], [s1.reshape(3, 1, 2)], {"axes": [0]}, opset=11)
error_case("shape_Squeeze_not_one", "Squeeze", [s1, np.array([1], np.int64)], "cannot squeeze")
case("shape_Unsqueeze", "Unsqueeze", [t, np.array([0, 4], np.int64)], [t.reshape(1, 2, 3, 4, 1)])
case("shape_Unsqueeze_opset11_attr", "Unsqueeze", [t], [t.reshape(2, 1, 3, 4)], {"axes": [1]}, opset=11)
c2 = f32(2, 1, 4)
case("shape_Concat_axis1", "Concat", [t, c2], [np.concatenate([t, c2], 1)], {"axis": 1})
case("shape_Concat_int_negative_axis", "Concat", [ia, ia], [np.concatenate([ia, ia], -1)], {"axis": -1})
error_case("shape_Concat_mismatch", "Concat", [t, f32(2, 1, 5)], "do not concatenate", {"axis": 1})
case("shape_Split_sizes_input", "Split", [t, np.array([1, 3], np.int64)], [t[:, :, :1], t[:, :, 1:]], {"axis": 2})
case("shape_Split_equal", "Split", [t], [t[:, 0:1], t[:, 1:2], t[:, 2:3]], {"axis": 1}, n_out=3)
case("shape_Split_opset11_attr", "Split", [t], [t[:1], t[1:]], {"split": [1, 1]}, opset=11)
sl = np.arange(60, dtype=np.float32).reshape(3, 4, 5)
case("shape_Slice_steps_negative", "Slice", [sl, np.array([-1, 1], np.int64), np.array([-100, 100], np.int64),
                                            np.array([2, 0], np.int64), np.array([-2, 2], np.int64)], [sl[1:100:2][:, :, ::-2]])
case("shape_Slice_clamps", "Slice", [sl, np.array([1, -3], np.int64), np.array([1000, -1], np.int64)], [sl[1:1000, -3:-1]])
case("shape_Slice_empty", "Slice", [sl, np.array([3], np.int64), np.array([1], np.int64), np.array([1], np.int64)], [sl[:, 3:1]])
gd = f32(5, 3)
case("shape_Gather_axis0_negative", "Gather", [gd, np.array([[0, -1], [2, 2]], np.int64)], [gd[[[0, 4], [2, 2]]]])
case("shape_Gather_axis1_scalar", "Gather", [gd, np.array(1, np.int64)], [gd[:, 1]], {"axis": 1})
error_case("shape_Gather_out_of_range", "Gather", [gd, np.array([5], np.int64)], "out of range")
ge_idx = np.array([[0, 2], [1, 0], [2, 2]], np.int64)
case("shape_GatherElements", "GatherElements", [gd, ge_idx], [np.take_along_axis(gd[:3], ge_idx, 1)], {"axis": 1})
error_case("shape_GatherElements_out_of_range", "GatherElements", [gd, np.array([[3]], np.int64)], "out of range", {"axis": 1})
e31 = f32(3, 1)
case("shape_Expand", "Expand", [e31, np.array([2, 1, 4], np.int64)], [np.broadcast_to(e31, (2, 3, 4)).copy()])
error_case("shape_Expand_incompatible", "Expand", [f32(3, 2), np.array([4, 4], np.int64)], "cannot be broadcast")
case("shape_Tile", "Tile", [ia, np.array([2, 2], np.int64)], [np.tile(ia, (2, 2))])
pd = f32(2, 3)
case("shape_Pad_constant", "Pad", [pd, np.array([1, 0, 0, 2], np.int64), np.array(7, np.float32)], [np.pad(pd, ((1, 0), (0, 2)), constant_values=7)])
case("shape_Pad_reflect", "Pad", [pd, np.array([0, 2, 1, 2], np.int64)], [np.pad(pd, ((0, 1), (2, 2)), mode="reflect")], {"mode": "reflect"})
case("shape_Pad_edge", "Pad", [pd, np.array([1, 1, 1, 1], np.int64)], [np.pad(pd, 1, mode="edge")], {"mode": "edge"})
case("shape_Pad_negative_crops", "Pad", [pd, np.array([0, -1, 0, 0], np.int64)], [pd[:, 1:]])
rz = np.arange(6, dtype=np.float32).reshape(1, 1, 2, 3)
case("shape_Resize_nearest_scales", "Resize", [rz, np.array([], np.float32), np.array([1, 1, 2, 2], np.float32)],
     [rz.repeat(2, 2).repeat(2, 3)], {"mode": "nearest", "coordinate_transformation_mode": "asymmetric", "nearest_mode": "floor"})
def lin_ref(v, n_out, ct):
    n = v.shape[-1]
    outv = []
    for o in range(n_out):
        xo = (o + 0.5) * n / n_out - 0.5 if ct == "half_pixel" else (o * (n - 1) / (n_out - 1))
        xo = min(max(xo, 0), n - 1)
        i0 = int(np.floor(xo)); i1 = min(i0 + 1, n - 1); f = xo - i0
        outv.append(v[..., i0] * (1 - f) + v[..., i1] * f)
    return np.stack(outv, -1)
r1 = f32(1, 2, 1, 4)
for ct in ["half_pixel", "align_corners"]:
    case(f"shape_Resize_linear_{ct}", "Resize", [r1], [lin_ref(r1, 7, ct).astype(np.float32)],
         {"mode": "linear", "coordinate_transformation_mode": ct}, extra_inputs=["", "", "sizes"], inits=[("sizes", np.array([1, 2, 1, 7], np.int64))])
def cubic_ref(v, n_out, a=-0.75):
    n = v.shape[-1]
    def k(d):
        d = abs(d)
        if d <= 1:
            return ((a + 2) * d - (a + 3)) * d * d + 1
        if d < 2:
            return ((a * d - 5 * a) * d + 8 * a) * d - 4 * a
        return 0.0
    outv = []
    for o in range(n_out):
        xo = (o + 0.5) * n / n_out - 0.5
        i = int(np.floor(xo))
        outv.append(sum(v[..., min(max(i - 1 + j, 0), n - 1)] * k(xo - i - (j - 1)) for j in range(4)))
    return np.stack(outv, -1)
case("shape_Resize_cubic", "Resize", [r1], [cubic_ref(r1, 7).astype(np.float32)], {"mode": "cubic"},
     extra_inputs=["", "", "sizes"], inits=[("sizes", np.array([1, 2, 1, 7], np.int64))])
case("shape_Shape", "Shape", [t], [np.array([2, 3, 4], np.int64)])
case("shape_Shape_start_end", "Shape", [t], [np.array([3], np.int64)], {"start": 1, "end": -1})
case("shape_Size", "Size", [t], [np.array(24, np.int64)])
case("shape_ConstantOfShape", "ConstantOfShape", [np.array([2, 3], np.int64)], [np.full((2, 3), 5, np.int64)],
     {"value": numpy_helper.from_array(np.array([5], np.int64))})
case("shape_ConstantOfShape_default", "ConstantOfShape", [np.array([2], np.int64)], [np.zeros(2, np.float32)])
case("shape_Range_float", "Range", [np.array(1, np.float32), np.array(2.1, np.float32), np.array(0.25, np.float32)],
     [np.arange(1, 2.1, 0.25, dtype=np.float32)])
case("shape_Range_int_down", "Range", [np.array(10, np.int64), np.array(3, np.int64), np.array(-3, np.int64)], [np.array([10, 7, 4], np.int64)])
case("shape_Identity", "Identity", [ia], [ia])
case("shape_Dropout_inference", "Dropout", [t], [t, np.ones(t.shape, np.bool_)], n_out=2)

# ---- small graphs -----------------------------------------------------------------------------
# Constant folding through Shape/Gather feeding Reshape, and a Constant node.
g_nodes = [
    helper.make_node("Constant", [], ["two"], value=numpy_helper.from_array(np.array([2], np.int64))),
    helper.make_node("Shape", ["x0"], ["s"]),
    helper.make_node("Gather", ["s", "zero"], ["n"], axis=0),
    helper.make_node("Concat", ["n", "two", "minus"], ["target"], axis=0),
    helper.make_node("Reshape", ["x0", "target"], ["r"]),
    helper.make_node("Relu", ["r"], ["y0"]),
]
gx = f32(3, 8)
write("graph_shape_arithmetic", model_of(g_nodes, [gx], ["y0"], [("zero", np.array([0], np.int64)), ("minus", np.array([-1], np.int64))]),
      [gx], [np.maximum(gx.reshape(3, 2, 4), 0)])

# A convolution takes in the BatchNormalization, Relu and 2x2 max pooling after it when the plan is
# prepared (constant filters): through Winograd and through im2col, odd sizes, a batch of two, with and
# without a bias; a convolution whose output is also read elsewhere keeps it.
def bn_ref(v, sc, bi, mu, var, eps=1e-5):
    shape = (1, -1) + (1,) * (v.ndim - 2)
    return (v - mu.reshape(shape)) / np.sqrt(var.reshape(shape) + eps) * sc.reshape(shape) + bi.reshape(shape)


def pool_ref(v):
    h, w = v.shape[2] // 2 * 2, v.shape[3] // 2 * 2
    v = v[:, :, :h, :w]
    return v.reshape(v.shape[0], v.shape[1], h // 2, 2, w // 2, 2).max(axis=(3, 5))


def conv_chain(name, x, w, b, pads, bn, relu, pool):
    m = w.shape[0]
    inits = [("w", w)] + ([("b", b)] if b is not None else [])
    nodes = [helper.make_node("Conv", ["x0", "w"] + (["b"] if b is not None else []), ["c"], pads=pads)]
    y = conv_ref(x, w, b, pads=(pads[0], pads[1], pads[2], pads[3])).astype(np.float64)
    last = "c"
    if bn:
        sc, bi, mu, var = f32(m), f32(m), f32(m), f32(m, lo=0.5, hi=2)
        inits += [("sc", sc), ("bi", bi), ("mu", mu), ("var", var)]
        nodes.append(helper.make_node("BatchNormalization", [last, "sc", "bi", "mu", "var"], ["n"]))
        y, last = bn_ref(y, sc, bi, mu, var), "n"
    if relu:
        nodes.append(helper.make_node("Relu", [last], ["r"]))
        y, last = np.maximum(y, 0), "r"
    if pool:
        nodes.append(helper.make_node("MaxPool", [last], ["p"], kernel_shape=[2, 2], strides=[2, 2]))
        y, last = pool_ref(y), "p"
    nodes.append(helper.make_node("Identity", [last], ["y0"]))
    write(name, model_of(nodes, [x], ["y0"], inits), [x], [y.astype(np.float32)], tol=1e-4)


fx = f32(2, 9, 9, 12)
conv_chain("graph_conv_bn_relu_pool_winograd", fx, f32(12, 9, 3, 3), None, [1, 0, 0, 1], True, True, True)
conv_chain("graph_conv_bias_relu_pool_winograd_odd", f32(1, 10, 11, 9), f32(8, 10, 3, 3), f32(8), [1, 1, 1, 1], False, True, True)
conv_chain("graph_conv_bias_bn_winograd", fx, f32(16, 9, 3, 3), f32(16), [1, 1, 1, 1], True, False, False)
conv_chain("graph_conv_relu_winograd", fx, f32(12, 9, 3, 3), f32(12), [0, 0, 0, 0], False, True, False)
conv_chain("graph_conv_bn_relu_pool_few_channels", f32(2, 3, 9, 7), f32(5, 3, 3, 3), None, [1, 1, 1, 1], True, True, True)
conv_chain("graph_conv_bias_pool_few_channels", f32(1, 3, 6, 19), f32(9, 3, 3, 3), f32(9), [1, 2, 0, 1], False, False, True)
conv_chain("graph_conv_bias_relu_few_channels", f32(2, 1, 5, 17), f32(4, 1, 3, 3), f32(4), [0, 0, 0, 0], False, True, False)
conv_chain("graph_conv_2x2_bn_relu_pool_im2col", f32(1, 3, 7, 9), f32(6, 3, 2, 2), f32(6), [0, 0, 0, 0], True, True, True)
# Conv output read by the Relu and also a graph output: nothing is merged.
sx2, sw2 = f32(1, 9, 6, 6), f32(8, 9, 3, 3)
shared = [helper.make_node("Conv", ["x0", "w"], ["y1"], pads=[1, 1, 1, 1]), helper.make_node("Relu", ["y1"], ["y0"])]
sref = conv_ref(sx2, sw2, pads=(1, 1, 1, 1))
write("graph_conv_output_also_read", model_of(shared, [sx2], ["y0", "y1"], [("w", sw2)]), [sx2], [np.maximum(sref, 0), sref], tol=1e-4)
# Conv1d + Relu as in a recogniser.
x1d, w1d, b1d = f32(1, 6, 11), f32(7, 6, 5), f32(7)
c1d = [helper.make_node("Conv", ["x0", "w", "b"], ["c"], pads=[2, 2]), helper.make_node("Relu", ["c"], ["y0"])]
write("graph_conv1d_relu", model_of(c1d, [x1d], ["y0"], [("w", w1d), ("b", b1d)]), [x1d],
      [np.maximum(conv_ref(x1d[:, :, None], w1d[:, :, None], b1d, pads=(0, 2, 0, 2))[:, :, 0], 0)], tol=1e-4)

# LSTM with constant weights runs with them packed when the plan is prepared: hidden sizes that fill
# the packed blocks exactly and not, both directions, uneven lengths, initial states, a batch of two.
# A batch of three runs the GEMM per step instead.
for direction, H, lens in [("bidirectional", 20, [6, 4]), ("forward", 16, [6, 6]), ("reverse", 5, [3, 6]),
                           ("bidirectional", 7, [2, 6, 5])]:
    dirs = 2 if direction == "bidirectional" else 1
    S, B, I = 6, len(lens), 7
    x, w, r, b = f32(S, B, I), f32(dirs, 4 * H, I), f32(dirs, 4 * H, H), f32(dirs, 8 * H)
    h0, c0 = f32(dirs, B, H), f32(dirs, B, H)
    ln = np.array(lens, np.int32)
    node = helper.make_node("LSTM", ["x0", "w", "r", "b", "x1", "x2", "x3"], ["y0", "y1", "y2"], hidden_size=H,
                            direction=direction, activations=["Sigmoid", "Tanh", "Tanh"] * dirs)
    write(f"graph_lstm_packed_{direction}_H{H}_B{B}", model_of([node], [x, ln, h0, c0], ["y0", "y1", "y2"],
                                                          [("w", w), ("r", r), ("b", b)]),
          [x, ln, h0, c0], lstm_ref(x, w, r, b, h0, c0, ln, direction))
S, B, I, H = 5, 1, 4, 9
x, w, r = f32(S, B, I), f32(1, 4 * H, I), f32(1, 4 * H, H)
z = np.zeros((1, B, H), np.float32)
node = helper.make_node("LSTM", ["x0", "w", "r"], ["y0"], hidden_size=H)
write("graph_lstm_packed_no_bias", model_of([node], [x], ["y0"], [("w", w), ("r", r)]), [x],
      [lstm_ref(x, w, r, np.zeros((1, 8 * H), np.float32), z, z, [S], "forward")[0]])

# CTC-style recogniser: [1, S, 10] -> [1, S, C] log-probabilities, one model for every S.
C = 12
wc, bc = f32(10, 16), f32(16)
wo, bo = f32(16, C), f32(C)
ctc_nodes = [helper.make_node("MatMul", ["x0", "w1"], ["h"]), helper.make_node("Add", ["h", "b1"], ["ha"]),
             helper.make_node("Tanh", ["ha"], ["ht"]), helper.make_node("MatMul", ["ht", "w2"], ["o"]),
             helper.make_node("Add", ["o", "b2"], ["oa"]), helper.make_node("LogSoftmax", ["oa"], ["y0"], axis=-1)]
ctc = model_of(ctc_nodes, [f32(1, 1, 10)], ["y0"], [("w1", wc), ("b1", bc), ("w2", wo), ("b2", bo)], in_shapes=[[1, "S", 10]])
onnx.save(ctc, f"{OUT}/ctc.onnx")
for S in (1, 7, 400):
    xs = f32(1, S, 10)
    logits = np.tanh(xs @ wc + bc) @ wo + bo
    write(f"ctc_S{S}", None, [xs], [np.log(softmax(logits, -1)).astype(np.float32)], tol=1e-4, model_file="ctc")

# An image classifier shape for fixInput and output inference: [1, 3, "H", "W"] -> [1, 3].
cls_nodes = [helper.make_node("Conv", ["x0", "cw"], ["c"], pads=[1, 1, 1, 1]), helper.make_node("Relu", ["c"], ["r"]),
             helper.make_node("GlobalAveragePool", ["r"], ["p"]), helper.make_node("Flatten", ["p"], ["f"]),
             helper.make_node("Gemm", ["f", "gw", "gb"], ["y0"], transB=1)]
onnx.save(model_of(cls_nodes, [f32(1, 3, 8, 8)], ["y0"], [("cw", f32(4, 3, 3, 3)), ("gw", f32(3, 4)), ("gb", f32(3))],
                   in_shapes=[[1, 3, "H", "W"]]), f"{OUT}/classifier.onnx")

# ---- load failures --------------------------------------------------------------------------
unknown = model_of([helper.make_node("FancyOp", ["x0"], ["y0"])], [f32(2)], ["y0"])
write("load_unknown_operator", unknown, [], kind="load", error="unsupported operator FancyOp")
custom = model_of([helper.make_node("FusedConv", ["x0"], ["y0"], domain="com.example")], [f32(2)], ["y0"])
custom.opset_import.append(helper.make_opsetid("com.example", 1))
write("load_custom_domain", custom, [], kind="load", error="unsupported operator com.example.FusedConv")
ext = model_of([helper.make_node("Add", ["x0", "w"], ["y0"])], [f32(2)], ["y0"], [("w", f32(2))])
ext.graph.initializer[0].ClearField("raw_data")
ext.graph.initializer[0].data_location = TensorProto.EXTERNAL
e = ext.graph.initializer[0].external_data.add()
e.key, e.value = "location", "../../etc/passwd"
write("load_external_data", ext, [], kind="load", error="external data")
short = model_of([helper.make_node("Add", ["x0", "w"], ["y0"])], [f32(4)], ["y0"], [("w", f32(4))])
short.graph.initializer[0].raw_data = short.graph.initializer[0].raw_data[:8]
write("load_initializer_too_short", short, [], kind="load", error="holds 8 bytes")
huge = model_of([helper.make_node("Add", ["x0", "w"], ["y0"])], [f32(2)], ["y0"], [("w", f32(2))])
del huge.graph.initializer[0].dims[:]
huge.graph.initializer[0].dims.extend([1 << 30, 1 << 20])
write("load_initializer_huge_dims", huge, [], kind="load", error="is too large")
old = model_of([helper.make_node("Relu", ["x0"], ["y0"])], [f32(2)], ["y0"], opset=9)
write("load_old_opset", old, [], kind="load", error="opset 9 is not supported")
# Winograd F(4x4) up to 64 input channels, F(2x2) beyond: outputs not a multiple of the tile, uneven
# pads, more tiles than one block, the merged pooling with an odd pooled size, a batch of two, the
# 64-channel bound (F(4x4)'s error is largest there) and both sides of it.
wcases = [("odd_pads_blocks", f32(1, 16, 37, 35), f32(8, 16, 3, 3), f32(8), (2, 0, 1, 1)),
          ("64_channels", f32(1, 64, 9, 10), f32(8, 64, 3, 3), f32(8), (1, 1, 1, 1)),
          ("72_channels", f32(1, 72, 6, 7), f32(8, 72, 3, 3), None, (1, 1, 1, 1))]
for name, x, w, b, pads in wcases:
    case(f"conv_Conv_3x3_winograd_{name}", "Conv", [x, w] + ([b] if b is not None else []),
         [conv_ref(x, w, b, pads=pads)], {"pads": list(pads)}, tol=1e-4)
conv_chain("graph_conv_bias_relu_pool_winograd4_odd_blocks", f32(1, 32, 33, 30), f32(8, 32, 3, 3), f32(8),
           [1, 1, 1, 1], False, True, True)
conv_chain("graph_conv_bn_relu_pool_winograd4_batch", f32(2, 24, 10, 9), f32(12, 24, 3, 3), None, [0, 1, 1, 0],
           True, True, True)
conv_chain("graph_conv_bias_pool_winograd4_64_channels", f32(1, 64, 11, 12), f32(8, 64, 3, 3), f32(8), [1, 1, 1, 1],
           False, False, True)
conv_chain("graph_conv_bias_relu_pool_winograd2_72_channels", f32(1, 72, 9, 11), f32(8, 72, 3, 3), f32(8),
           [1, 1, 1, 1], False, True, True)

# A packed LSTM over one step of one sequence: its input product is a matrix-vector one.
x, w, r, b = f32(1, 1, 5), f32(1, 64, 5), f32(1, 64, 16), f32(1, 128)
z = np.zeros((1, 1, 16), np.float32)
node = helper.make_node("LSTM", ["x0", "w", "r", "b"], ["y0", "y1"], hidden_size=16)
write("graph_lstm_packed_one_step", model_of([node], [x], ["y0", "y1"], [("w", w), ("r", r), ("b", b)]), [x],
      lstm_ref(x, w, r, b, z, z, [1], "forward")[:2])

print("ok")

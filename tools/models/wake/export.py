"""Writes the trained stages as ONNX graphs (opset 13) that the engine's runtime runs.

Stage 1 is the streaming form of the causal convolutions: each state holds the last 2·d inputs of
its layer, so one step concatenates state and new row, takes the taps t−2d, t−d, t and keeps the
newest 2·d rows. The tuned thresholds are folded in as output biases, so the detector's default
thresholds (fire 0.6, verify 0.3) stand for the tuned ones.
"""
import math

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import audio

F = TensorProto.FLOAT
STATES = [[1, 2, 40], [1, 4, 64], [1, 8, 64], [1, 16, 64], [1, 32, 64], [1, 64, 64]]
DEFAULT_FIRE, DEFAULT_VERIFY = 0.6, 0.3


def _logit(p):
    return math.log(p / (1 - p))


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.n = [], [], 0

    def const(self, value, dtype=np.float32):
        name = f"c{len(self.inits)}"
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def op(self, kind, inputs, out=None, **attrs):
        self.n += 1
        out = out or f"t{self.n}"
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def model(self, inputs, outputs, name):
        g = helper.make_graph(self.nodes, name, inputs, outputs, initializer=self.inits)
        m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)], producer_name="plumo-ruvowake")
        m.ir_version = 8
        onnx.checker.check_model(m)
        return m


def _i64(*v):
    return np.array(v, dtype=np.int64)


def _np(t):
    return t.detach().cpu().numpy().astype(np.float32)


def _log_mel_tail(g, power, mean, inv):
    mel = g.op("MatMul", [power, g.const(audio.MEL)])
    lm = g.op("Log", [g.op("Add", [mel, g.const(audio.LOG_FLOOR)])])
    return g.op("Mul", [g.op("Sub", [lm, g.const(mean)]), g.const(inv)])


def _pointwise(g, x, conv, shift=0.0, out=None):
    """A 1×1 convolution on one [1, C] row: MatMul and bias."""
    w = _np(conv.weight)[:, :, 0].T
    return g.op("Add", [g.op("MatMul", [x, g.const(w)]), g.const(_np(conv.bias) + np.float32(shift))], out=out)


def write_stage1(model, fire_threshold, path):
    g = Graph()
    spec = g.op("MatMul", ["audio", g.const(audio.DFT)])
    re = g.op("Slice", [spec, g.const(_i64(0), np.int64), g.const(_i64(audio.BINS), np.int64), g.const(_i64(1), np.int64)])
    im = g.op("Slice", [spec, g.const(_i64(audio.BINS), np.int64), g.const(_i64(2 * audio.BINS), np.int64),
                        g.const(_i64(1), np.int64)])
    power = g.op("Add", [g.op("Mul", [re, re]), g.op("Mul", [im, im])])
    feats = _log_mel_tail(g, power, _np(model.mean), _np(model.inv))
    x = g.op("Reshape", [feats, g.const(_i64(1, 1, audio.MELS), np.int64)])
    outputs = []
    prev = None
    for i, (conv, proj, d) in enumerate(zip(model.convs, model.projs, model.DILATIONS)):
        cin = conv.weight.shape[1]
        cat = g.op("Concat", [f"state{i + 1}", x], axis=1)
        outputs.append(g.op("Slice", [cat, g.const(_i64(1), np.int64), g.const(_i64(2 * d + 1), np.int64),
                                      g.const(_i64(1), np.int64)], out=f"next_state{i + 1}"))
        taps = g.op("Gather", [cat, g.const(_i64(0, d, 2 * d), np.int64)], axis=1)
        flat = g.op("Reshape", [taps, g.const(_i64(1, 3 * cin), np.int64)])
        w = _np(conv.weight).transpose(2, 1, 0).reshape(3 * cin, model.HIDDEN)
        h = g.op("Relu", [g.op("Add", [g.op("MatMul", [flat, g.const(w)]), g.const(_np(conv.bias))])])
        y = _pointwise(g, h, proj)
        prev = y if prev is None else g.op("Add", [prev, y])
        x = g.op("Reshape", [prev, g.const(_i64(1, 1, 64), np.int64)])
    shift = _logit(DEFAULT_FIRE) - _logit(fire_threshold)
    h = g.op("Relu", [_pointwise(g, g.op("Relu", [prev]), model.hidden)])
    _pointwise(g, h, model.head, shift, out="logit")
    inputs = [helper.make_tensor_value_info("audio", F, [1, audio.FRAME])]
    inputs += [helper.make_tensor_value_info(f"state{i + 1}", F, s) for i, s in enumerate(STATES)]
    outs = [helper.make_tensor_value_info("logit", F, [1, 1])]
    outs += [helper.make_tensor_value_info(f"next_state{i + 1}", F, s) for i, s in enumerate(STATES)]
    onnx.save(g.model(inputs, outs, "ruvowake_stage1"), path)


def _conv(g, x, conv, stride=1, pad=0, dilation=1):
    return g.op("Conv", [x, g.const(_np(conv.weight)), g.const(_np(conv.bias))], kernel_shape=[conv.weight.shape[2]],
                strides=[stride], pads=[pad, pad], dilations=[dilation])


def _stage2_logits(g, feats, model):
    """One verifier's class logits [1, 4] from the standardised features [1, 148, 40]."""
    if getattr(model, "cmn", False):
        feats = g.op("Sub", [feats, g.op("ReduceMean", [feats], axes=[1], keepdims=1)])
    h = g.op("Transpose", [feats], perm=[0, 2, 1])
    h = g.op("Relu", [_conv(g, h, model.c1, pad=2)])
    h = g.op("Relu", [_conv(g, h, model.c2, stride=2, pad=2)])
    h = g.op("Relu", [_conv(g, h, model.c3, stride=2, pad=2)])
    h = g.op("Add", [h, g.op("Relu", [_conv(g, h, model.c4, pad=2, dilation=2)])])
    if getattr(model, "pool", False):
        h = g.op("Add", [h, g.op("Relu", [_conv(g, h, model.c5, pad=4, dilation=4)])])
        h = g.op("Add", [h, g.op("Relu", [_conv(g, h, model.c6, pad=8, dilation=8)])])
        pooled = [g.op("ReduceMax", [h], axes=[2], keepdims=0), g.op("ReduceMean", [h], axes=[2], keepdims=0)]
        if getattr(model, "att", None) is not None:
            # each head's weights over time [1, H, T]; the channels' weighted means [1, C, H] by MatMul
            a = g.op("Softmax", [_conv(g, h, model.att)], axis=2)
            means = g.op("MatMul", [h, g.op("Transpose", [a], perm=[0, 2, 1])])
            pooled.append(g.op("Reshape", [means, g.const(_i64(1, -1), np.int64)]))
        flat = g.op("Concat", pooled, axis=1)
    else:
        h = g.op("Relu", [_conv(g, h, model.c5, pad=4, dilation=4)])
        flat = g.op("Reshape", [h, g.const(_i64(1, -1), np.int64)])
    hid = g.op("Relu", [g.op("Gemm", [flat, g.const(_np(model.fc1.weight)), g.const(_np(model.fc1.bias))], transB=1)])
    z = g.op("Gemm", [hid, g.const(_np(model.fc.weight)), g.const(_np(model.fc.bias))], transB=1)
    return _merge_fine(g, z, model.fc.weight.shape[0]) if getattr(model, "fine", False) else z


def _merge_fine(g, z, k, cut=3):
    """[noise, speech, log-sum-exp of the near misses, phrase] of the fine logits [1, k] (phrase at 2,
    the near misses from `cut` on), the sum as a MatMul with ones."""
    def part(a, b):
        return g.op("Slice", [z, g.const(_i64(a), np.int64), g.const(_i64(b), np.int64), g.const(_i64(1), np.int64)])
    near = part(cut, k)
    top = g.op("ReduceMax", [near], axes=[1], keepdims=1)
    total = g.op("MatMul", [g.op("Exp", [g.op("Sub", [near, top])]), g.const(np.ones((k - cut, 1), np.float32))])
    return g.op("Concat", [part(0, 2), g.op("Add", [g.op("Log", [total]), top]), part(2, 3)], axis=1)


def write_stage2(model, verify_threshold, path, verify_logit=None):
    """verify_logit: the threshold as the phrase's log-odds (for thresholds too near 1 to write as p)."""
    if verify_logit is None:
        verify_logit = _logit(verify_threshold)
    g = Graph()
    x = g.op("Reshape", ["window", g.const(_i64(1, 1, 24000), np.int64)])
    basis = audio.DFT.T[:, None, :].copy()  # [402, 1, 400]
    spec = g.op("Conv", [x, g.const(basis)], kernel_shape=[audio.FRAME], strides=[audio.HOP])
    re = g.op("Slice", [spec, g.const(_i64(0), np.int64), g.const(_i64(audio.BINS), np.int64), g.const(_i64(1), np.int64)])
    im = g.op("Slice", [spec, g.const(_i64(audio.BINS), np.int64), g.const(_i64(2 * audio.BINS), np.int64),
                        g.const(_i64(1), np.int64)])
    power = g.op("Transpose", [g.op("Add", [g.op("Mul", [re, re]), g.op("Mul", [im, im])])], perm=[0, 2, 1])
    members = getattr(model, "members", [model])
    feats = _log_mel_tail(g, power, _np(members[0].mean), _np(members[0].inv))
    zs = [_stage2_logits(g, feats, m) for m in members]
    z = zs[0]
    for other in zs[1:]:
        z = g.op("Add", [z, other])
    if len(zs) > 1:
        z = g.op("Mul", [z, g.const(np.float32(1.0 / len(zs)))])
    shift = np.array([0, 0, 0, _logit(DEFAULT_VERIFY) - verify_logit], dtype=np.float32)
    g.op("Softmax", [g.op("Add", [z, g.const(shift)])], out="classes", axis=1)
    onnx.save(g.model([helper.make_tensor_value_info("window", F, [1, 24000])],
                      [helper.make_tensor_value_info("classes", F, [1, 4])], "ruvowake_stage2"), path)


# --- reading the shipped graphs back --------------------------------------------------------------

def _inits(m):
    return {i.name: numpy_helper.to_array(i) for i in m.graph.initializer}


def _consumers(m, name):
    return [n for n in m.graph.node if name in n.input]


def _bias_of(m, values, out):
    """The initializer that the Add consuming `out` adds (a MatMul's bias)."""
    add, = [n for n in _consumers(m, out) if n.op_type == "Add"]
    return values[[i for i in add.input if i != out][0]]


def _front_end(m, values):
    """(mean, inv) of the front end: the Sub and Mul that follow the Log."""
    log_ = next(n for n in m.graph.node if n.op_type == "Log")
    sub, = _consumers(m, log_.output[0])
    mul, = _consumers(m, sub.output[0])
    return values[sub.input[1]], values[mul.input[1]]


def float32_preimage(guess, forward, target):
    """guess with each element moved by at most one float32 step so that forward(element) gives the
    target's element exactly (where a neighbour does); undoes a float32 operation written into a file."""
    out = np.array(guess, dtype=np.float32)
    for k in range(out.size):
        for cand in (out.flat[k], np.nextafter(out.flat[k], np.float32(np.inf)),
                     np.nextafter(out.flat[k], np.float32(-np.inf))):
            if forward(cand) == target.flat[k]:
                out.flat[k] = cand
                break
    return out


def read_stage1(path, fire_threshold):
    """Stage 1's weights as its torch state dict (numpy) from a graph write_stage1 wrote with this fire
    threshold folded into the head's bias (the bias is found whose float32 sum with the fold is the
    file's)."""
    m = onnx.load(path)
    values = _inits(m)
    mean, inv = _front_end(m, values)
    mats = [n for n in m.graph.node if n.op_type == "MatMul"][2:]  # past the DFT and the mel bands
    state = {"mean": mean, "inv": inv}
    layers = len(STATES)
    for i in range(layers):
        conv, proj = mats[2 * i], mats[2 * i + 1]
        w = values[conv.input[1]]
        state[f"convs.{i}.weight"] = w.reshape(3, w.shape[0] // 3, w.shape[1]).transpose(2, 1, 0).copy()
        state[f"convs.{i}.bias"] = _bias_of(m, values, conv.output[0])
        state[f"projs.{i}.weight"] = values[proj.input[1]].T[:, :, None].copy()
        state[f"projs.{i}.bias"] = _bias_of(m, values, proj.output[0])
    for name, node in (("hidden", mats[2 * layers]), ("head", mats[2 * layers + 1])):
        state[f"{name}.weight"] = values[node.input[1]].T[:, :, None].copy()
        state[f"{name}.bias"] = _bias_of(m, values, node.output[0])
    shift = np.float32(_logit(DEFAULT_FIRE) - _logit(fire_threshold))
    folded = state["head.bias"]
    # the float32 subtraction can land an ulp off the trained bias
    state["head.bias"] = float32_preimage(folded - shift, lambda b: b + shift, folded)
    return state


def read_stage2(path):
    """The verifiers of a graph write_stage2 wrote: ([(state dict, flags)], verify log-odds), flags
    "cmn", "pool" as train.load_stage2 reads them; each member's logits are as trained (the threshold
    is folded after their mean)."""
    m = onnx.load(path)
    values = _inits(m)
    mean, inv = _front_end(m, values)
    producer = {o: n for n in m.graph.node for o in n.output}
    convs = [n for n in m.graph.node if n.op_type == "Conv" and len(n.input) == 3]
    gemms = [n for n in m.graph.node if n.op_type == "Gemm"]
    starts = [i for i, n in enumerate(convs) if values[n.input[1]].shape[1] == audio.MELS]
    members = []
    for k, a in enumerate(starts):
        own = convs[a:starts[k + 1] if k + 1 < len(starts) else len(convs)]
        state = {"mean": mean, "inv": inv}
        names = ["c1", "c2", "c3", "c4", "c5", "c6"][:len(own)]
        if len(own) == 7:
            names.append("att")
        for name, n in zip(names, own):
            state[f"{name}.weight"], state[f"{name}.bias"] = values[n.input[1]], values[n.input[2]]
        for name, n in zip(("fc1", "fc"), gemms[2 * k:2 * k + 2]):
            state[f"{name}.weight"], state[f"{name}.bias"] = values[n.input[1]], values[n.input[2]]
        # c1's input is the transposed features, or their band means taken away first
        feeds = producer[producer[own[0].input[0]].input[0]]
        flags = (["cmn"] if feeds.op_type == "Sub" else []) + (["pool"] if len(own) >= 6 else [])
        members.append((state, flags))
    softmax = next(n for n in m.graph.node if n.op_type == "Softmax" and n.output[0] == "classes")
    add = producer[softmax.input[0]]
    shift = next(values[i] for i in add.input if i in values)
    return members, _logit(DEFAULT_VERIFY) - float(shift[3])

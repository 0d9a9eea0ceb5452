"""Tiny Tarvish model directories for the generator's tests and bench, and the NumPy reference.

make_tarvish.py models OUT             random (L 2, H 2, D 8), scripted, scripted_zero, scripted_eos, probe
                                       and unsupported_op.onnx (an operator the interpreter lacks)
make_tarvish.py bench OUT              random L 4, H 4, D 32 writing 300 tokens
make_tarvish.py reference DIR CASES OUT
    CASES: per case u32 text length, the text, f32 fraction, 3 x 224 x 224 f32 image tensor;
    OUT: per case u32 count and that many i64 tokens, from the same maths in NumPy.
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def tokenizer():
    # Letters a..z are ids 1..26 (no merges): easy to work out by hand and in the reference.
    vocab = {"<unk>": 0}
    vocab.update({c: i + 1 for i, c in enumerate(LETTERS)})
    return {"version": "1.0", "added_tokens": [{"id": 0, "content": "<unk>", "special": True}],
            "normalizer": {"type": "Lowercase"}, "pre_tokenizer": {"type": "Whitespace"},
            "model": {"type": "BPE", "unk_token": "<unk>", "vocab": vocab, "merges": []},
            "decoder": None}


def text_ids(text):
    return [LETTERS.index(c) + 1 if c in LETTERS else 0 for c in text.lower() if not c.isspace()]


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def const(self, arr):
        self.count += 1
        name = "c%d" % self.count
        self.inits.append(numpy_helper.from_array(np.asarray(arr), name))
        return name

    def op(self, kind, inputs, **attrs):
        self.count += 1
        out = "t%d" % self.count
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def save(self, path, inputs, outputs):
        ins = [helper.make_tensor_value_info(n, t, s) for n, t, s in inputs]
        outs = []
        for name, value in outputs:
            self.nodes.append(helper.make_node("Identity", [value], [name]))
            outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, None))
        graph = helper.make_graph(self.nodes, os.path.basename(path), ins, outs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        onnx.save(model, path)


MEMORY_INPUTS = [("image", TensorProto.FLOAT, [1, 3, 224, 224]), ("ids", TensorProto.INT64, [1, "Lt"]),
                 ("mask", TensorProto.INT64, [1, "Lt"]), ("fraction", TensorProto.FLOAT, [1])]


def decoder_inputs(s):
    return [("tokens", TensorProto.INT64, [s]), ("positions", TensorProto.INT64, [s]),
            ("cache_k", TensorProto.FLOAT, ["L", "H", "P", "D"]), ("cache_v", TensorProto.FLOAT, ["L", "H", "P", "D"]),
            ("mem_k", TensorProto.FLOAT, ["L", "H", "M", "D"]), ("mem_v", TensorProto.FLOAT, ["L", "H", "M", "D"])]


# ---- the random model: image patches pooled, text embedded, attention over cache and memory ----

def weights(L, H, D, V, positions, seed):
    rng = np.random.default_rng(seed)
    E = H * D
    w = lambda *s, k=1.0: (rng.standard_normal(s) * k / np.sqrt(s[0])).astype(np.float32)
    return {"img": w(3, E, k=3.0), "text": w(27, E, k=8.0), "frac": (rng.standard_normal(E) * 4).astype(np.float32),
            "mk": w(E, L * E, k=2.0), "mv": w(E, L * E, k=2.0), "emb": w(V, E, k=8.0), "pos": w(positions, E, k=8.0),
            "q": np.stack([w(E, E, k=2.0) for _ in range(L)]), "k": np.stack([w(E, E, k=2.0) for _ in range(L)]),
            "v": np.stack([w(E, E, k=2.0) for _ in range(L)]), "o": np.stack([w(E, E, k=2.0) for _ in range(L)]),
            "out": w(E, V, k=6.0)}


def random_memory(path, W, L, H, D):
    g = Graph()
    pooled = g.op("AveragePool", ["image"], kernel_shape=[32, 32], strides=[32, 32])
    patches = g.op("Transpose", [g.op("Reshape", [pooled, g.const(np.array([1, 3, 49], np.int64))])], perm=[0, 2, 1])
    pe = g.op("MatMul", [patches, g.const(W["img"])])
    te = g.op("Gather", [g.const(W["text"]), "ids"])
    mf = g.op("Unsqueeze", [g.op("Cast", ["mask"], to=TensorProto.FLOAT), g.const(np.array([2], np.int64))])
    x = g.op("Concat", [pe, g.op("Mul", [te, mf])], axis=1)
    x = g.op("Tanh", [g.op("Add", [x, g.op("Mul", ["fraction", g.const(W["frac"])])])])
    outs = []
    for key in ("mk", "mv"):
        m = g.op("Reshape", [g.op("MatMul", [x, g.const(W[key])]), g.const(np.array([-1, L, H, D], np.int64))])
        outs.append(g.op("Transpose", [m], perm=[1, 2, 0, 3]))
    g.save(path, MEMORY_INPUTS, [("memory_k", outs[0]), ("memory_v", outs[1])])


def random_decoder(path, W, L, H, D, s):
    g = Graph()
    E = H * D
    x = g.op("Add", [g.op("Gather", [g.const(W["emb"]), "tokens"]), g.op("Gather", [g.const(W["pos"]), "positions"])])
    scale = g.const(np.array(1 / np.sqrt(D), np.float32))
    heads = g.const(np.array([-1, H, D], np.int64))
    attend = lambda q, k, v: g.op("MatMul", [g.op("Softmax", [g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 2, 1])]), scale])], axis=-1), v])
    split = lambda t: g.op("Transpose", [g.op("Reshape", [t, heads])], perm=[1, 0, 2])
    ks, vs = [], []
    for l in range(L):
        layer = g.const(np.array(l, np.int64))
        q, k, v = (split(g.op("MatMul", [x, g.const(W[n][l])])) for n in ("q", "k", "v"))
        K = g.op("Concat", [g.op("Gather", ["cache_k", layer], axis=0), k], axis=1)
        Vv = g.op("Concat", [g.op("Gather", ["cache_v", layer], axis=0), v], axis=1)
        a = g.op("Add", [attend(q, K, Vv),
                         attend(q, g.op("Gather", ["mem_k", layer], axis=0), g.op("Gather", ["mem_v", layer], axis=0))])
        a = g.op("Reshape", [g.op("Transpose", [a], perm=[1, 0, 2]), g.const(np.array([-1, E], np.int64))])
        x = g.op("Tanh", [g.op("Add", [x, g.op("MatMul", [a, g.const(W["o"][l])])])])
        zero = g.const(np.array([0], np.int64))
        ks.append(g.op("Unsqueeze", [K, zero]))
        vs.append(g.op("Unsqueeze", [Vv, zero]))
    logits = g.op("MatMul", [x, g.const(W["out"])])
    g.save(path, decoder_inputs(s), [("logits", logits), ("new_k", g.op("Concat", ks, axis=0)),
                                     ("new_v", g.op("Concat", vs, axis=0))])


def softmax(a):
    e = np.exp(a - a.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def reference_tokens(W, meta, image, ids, fraction):
    L, H, D = meta["n_layer"], meta["n_head"], meta["head_dim"]
    E = H * D
    pooled = image.reshape(3, 7, 32, 7, 32).mean(axis=(2, 4)).reshape(3, 49).T
    x = np.concatenate([pooled @ W["img"], W["text"][ids]], axis=0)
    x = np.tanh(x + np.float32(fraction) * W["frac"])
    mem = [(x @ W[k]).reshape(-1, L, H, D).transpose(1, 2, 0, 3) for k in ("mk", "mv")]
    cache = [np.zeros((L, H, 0, D), np.float32), np.zeros((L, H, 0, D), np.float32)]

    def run(tokens, positions):
        x = W["emb"][tokens] + W["pos"][positions]
        att = lambda q, k, v: softmax(q @ k.transpose(0, 2, 1) / np.sqrt(D)) @ v
        split = lambda t: t.reshape(-1, H, D).transpose(1, 0, 2)
        nk, nv = [], []
        for l in range(L):
            q, k, v = (split(x @ W[n][l]) for n in ("q", "k", "v"))
            K = np.concatenate([cache[0][l], k], axis=1)
            V = np.concatenate([cache[1][l], v], axis=1)
            a = att(q, K, V) + att(q, mem[0][l], mem[1][l])
            x = np.tanh(x + a.transpose(1, 0, 2).reshape(-1, E) @ W["o"][l])
            nk.append(K)
            nv.append(V)
        cache[0], cache[1] = np.stack(nk), np.stack(nv)
        row = (x @ W["out"])[-1]
        return int(len(row) - 1 - np.argmax(row[::-1]))

    seq = [meta["bos"], meta["svg"]]
    nxt = run(np.array(seq), np.array([0, 1]))
    appended = 0
    while appended < meta["max_new_tokens"]:
        seq.append(nxt)
        appended += 1
        if nxt == meta["eos"] or len(seq) >= meta["max_positions"] or appended >= meta["max_new_tokens"]:
            break
        nxt = run(np.array([nxt]), np.array([len(seq) - 1]))
    return seq


def random_model(out, L, H, D, V, max_new, eos, seed):
    os.makedirs(out, exist_ok=True)
    meta = {"n_layer": L, "n_head": H, "head_dim": D, "vocab_size": V, "max_positions": max_new + 8,
            "bos": 1, "eos": eos, "svg": 3, "max_new_tokens": max_new}
    W = weights(L, H, D, V, meta["max_positions"], seed)
    np.savez(os.path.join(out, "weights.npz"), **W)
    write_common(out, meta)
    random_memory(os.path.join(out, "tarvish_memory.onnx"), W, L, H, D)
    random_decoder(os.path.join(out, "tarvish_prefill.onnx"), W, L, H, D, "S")
    random_decoder(os.path.join(out, "tarvish_step.onnx"), W, L, H, D, 1)


def write_common(out, meta):
    with open(os.path.join(out, "tokenizer.json"), "w") as f:
        json.dump(tokenizer(), f)
    with open(os.path.join(out, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)


# ---- scripted models: logits from a table by position, and a probe of the memory graph's inputs ----

def scripted(out, script, max_new=100):
    os.makedirs(out, exist_ok=True)
    V, positions = 320, 64
    meta = {"n_layer": 1, "n_head": 1, "head_dim": 1, "vocab_size": V, "max_positions": positions,
            "bos": 1, "eos": 2, "svg": 3, "max_new_tokens": max_new}
    write_common(out, meta)
    table = np.full((positions, V), -1.0, np.float32)
    for p in range(positions):
        table[p, script[p + 1] if p + 1 < len(script) else 2] = 1.0
    g = Graph()
    memory = g.const(np.zeros((1, 1, 1, 1), np.float32))
    g.save(os.path.join(out, "tarvish_memory.onnx"), MEMORY_INPUTS, [("memory_k", memory), ("memory_v", memory)])
    for name, s in (("tarvish_prefill.onnx", "S"), ("tarvish_step.onnx", 1)):
        g = Graph()
        logits = g.op("Gather", [g.const(table), "positions"])
        g.save(os.path.join(out, name), decoder_inputs(s), [("logits", logits), ("new_k", "cache_k"), ("new_v", "cache_v")])


def probe(out):
    # The prefill picks the number of mask ones, the step the sum of the ids.
    os.makedirs(out, exist_ok=True)
    V = 600
    write_common(out, {"n_layer": 1, "n_head": 1, "head_dim": 1, "vocab_size": V, "max_positions": 64,
                       "bos": 1, "eos": 599, "svg": 3, "max_new_tokens": 2})
    g = Graph()
    column = g.const(np.array([1, 1, -1, 1], np.int64))
    k = g.op("Reshape", [g.op("Cast", ["ids"], to=TensorProto.FLOAT), column])
    v = g.op("Reshape", [g.op("Cast", ["mask"], to=TensorProto.FLOAT), column])
    g.save(os.path.join(out, "tarvish_memory.onnx"), MEMORY_INPUTS, [("memory_k", k), ("memory_v", v)])
    for name, s, source in (("tarvish_prefill.onnx", "S", "mem_v"), ("tarvish_step.onnx", 1, "mem_k")):
        g = Graph()
        n = g.op("Reshape", [g.op("ReduceSum", [source], keepdims=0), g.const(np.array([1], np.int64))])
        d = g.op("Sub", [g.const(np.arange(V, dtype=np.float32)), n])
        logits = g.op("Reshape", [g.op("Neg", [g.op("Mul", [d, d])]), g.const(np.array([1, V], np.int64))])
        g.save(os.path.join(out, name), decoder_inputs(s), [("logits", logits), ("new_k", "cache_k"), ("new_v", "cache_v")])


def main():
    mode, out = sys.argv[1], sys.argv[2]
    if mode == "models":
        random_model(os.path.join(out, "random"), 2, 2, 8, 64, 12, 2, seed=5)
        path = [1, 3, 5, 7, 110, 210, 8, 160, 260, 210, 310, 6, 2]
        scripted(os.path.join(out, "scripted"), path)
        scripted(os.path.join(out, "scripted_zero"), path, max_new=0)
        scripted(os.path.join(out, "scripted_eos"), [1, 3, 2, 5, 7, 110, 210])
        probe(os.path.join(out, "probe"))
        g = Graph()
        g.save(os.path.join(out, "unsupported_op.onnx"), MEMORY_INPUTS, [("memory_k", g.op("Hardmax", ["image"])),
                                                                          ("memory_v", g.op("Hardmax", ["image"]))])
    elif mode == "bench":
        random_model(out, 4, 4, 32, 64, 300, -1, seed=9)
    elif mode == "reference":
        with open(os.path.join(out, "meta.json")) as f:
            meta = json.load(f)
        W = dict(np.load(os.path.join(out, "weights.npz")))
        data, result, at = open(sys.argv[3], "rb").read(), b"", 0
        while at < len(data):
            (n,) = struct.unpack_from("<I", data, at)
            text = data[at + 4:at + 4 + n].decode()
            at += 4 + n
            (fraction,) = struct.unpack_from("<f", data, at)
            at += 4
            image = np.frombuffer(data, np.float32, 3 * 224 * 224, at).reshape(3, 224, 224)
            at += 3 * 224 * 224 * 4
            seq = reference_tokens(W, meta, image, np.array(text_ids(text)[:32]), fraction)
            result += struct.pack("<I", len(seq)) + b"".join(struct.pack("<q", t) for t in seq)
        open(sys.argv[4], "wb").write(result)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""NumPy reference for lm_bench: the prompt pass and cached single-token steps of the model in DIR
(written by make_gemma.py), float32 products on OpenBLAS. Prints "prompt_s decode_tokens_per_s ids".

lm_numpy.py DIR STEPS ID...
"""
import json
import math
import struct
import sys
import time

import numpy as np


def load(directory):
    with open(directory + "/config.json") as f:
        c = json.load(f)
    raw = np.memmap(directory + "/model.safetensors", dtype=np.uint8, mode="r")
    n = struct.unpack("<Q", bytes(raw[:8]))[0]
    header = json.loads(bytes(raw[8:8 + n]))
    w = {}
    for name, t in header.items():
        if name == "__metadata__":
            continue
        a, b = t["data_offsets"]
        w[name] = np.frombuffer(raw[8 + n + a:8 + n + b], dtype="<f4").reshape(t["shape"])
    return c, w


def rms(x, w, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * (1.0 + w)


class Model:
    def __init__(self, c, w):
        self.c, self.w = c, w
        hd = c["head_dim"]
        self.freq = {b: (1.0 / b ** (np.arange(0, hd, 2) / hd)).astype(np.float32)
                     for b in (c["rope_theta"], c["rope_local_base_freq"])}
        self.cache = [None] * c["num_hidden_layers"]

    def rope(self, x, pos, base):
        d = x.shape[-1]
        ang = pos[:, None] * self.freq[base][None, :]
        co, si = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
        a, b = x[..., : d // 2], x[..., d // 2:]
        return np.concatenate([a * co - b * si, b * co + a * si], axis=-1)

    def forward(self, ids, offset):
        c, w = self.c, self.w
        n, h, hd = len(ids), c["hidden_size"], c["head_dim"]
        nq, nkv, eps = c["num_attention_heads"], c["num_key_value_heads"], c["rms_norm_eps"]
        pos = np.arange(offset, offset + n, dtype=np.float32)
        x = w["model.embed_tokens.weight"][ids] * np.float32(math.sqrt(h))
        for l in range(c["num_hidden_layers"]):
            p = "model.layers.%d." % l
            glob = (l + 1) % c["sliding_window_pattern"] == 0
            base = c["rope_theta"] if glob else c["rope_local_base_freq"]
            y = rms(x, w[p + "input_layernorm.weight"], eps)
            q = (y @ w[p + "self_attn.q_proj.weight"].T).reshape(n, nq, hd)
            k = (y @ w[p + "self_attn.k_proj.weight"].T).reshape(n, nkv, hd)
            v = (y @ w[p + "self_attn.v_proj.weight"].T).reshape(n, nkv, hd)
            q = self.rope(rms(q, w[p + "self_attn.q_norm.weight"], eps), pos, base)
            k = self.rope(rms(k, w[p + "self_attn.k_norm.weight"], eps), pos, base)
            if offset:
                pk, pv = self.cache[l]
                k, v = np.concatenate([pk, k]), np.concatenate([pv, v])
            self.cache[l] = (k, v)
            rep = nq // nkv
            kk, vv = np.repeat(k, rep, axis=1), np.repeat(v, rep, axis=1)
            s = np.einsum("qhd,khd->hqk", q, kk) * np.float32(c["query_pre_attn_scalar"] ** -0.5)
            qi, ki = np.arange(offset, offset + n)[:, None], np.arange(offset + n)[None, :]
            allowed = ki <= qi
            if not glob:
                allowed &= qi - ki < c["sliding_window"]
            s = np.where(allowed[None], s, -np.inf)
            s = np.exp(s - s.max(axis=-1, keepdims=True))
            s /= s.sum(axis=-1, keepdims=True)
            a = np.einsum("hqk,khd->qhd", s, vv).reshape(n, nq * hd)
            x = x + rms(a @ w[p + "self_attn.o_proj.weight"].T, w[p + "post_attention_layernorm.weight"], eps)
            y = rms(x, w[p + "pre_feedforward_layernorm.weight"], eps)
            g = y @ w[p + "mlp.gate_proj.weight"].T
            g = 0.5 * g * (1 + np.tanh(np.float32(math.sqrt(2 / math.pi)) * (g + np.float32(0.044715) * g ** 3)))
            m = g * (y @ w[p + "mlp.up_proj.weight"].T)
            x = x + rms(m @ w[p + "mlp.down_proj.weight"].T, w[p + "post_feedforward_layernorm.weight"], eps)
        x = rms(x[-1:], w["model.norm.weight"], eps)
        return (x @ w.get("lm_head.weight", w["model.embed_tokens.weight"]).T)[0]


def main():
    directory, steps, ids = sys.argv[1], int(sys.argv[2]), [int(t) for t in sys.argv[3:]]
    model = Model(*load(directory))
    start = time.perf_counter()
    out = [int(np.argmax(model.forward(np.array(ids), 0)))]
    prompt = time.perf_counter() - start
    start = time.perf_counter()
    for i in range(1, steps):
        out.append(int(np.argmax(model.forward(np.array(out[-1:]), len(ids) + i - 1))))
    decode = time.perf_counter() - start
    print(prompt, (steps - 1) / decode, " ".join(map(str, out)))


if __name__ == "__main__":
    main()

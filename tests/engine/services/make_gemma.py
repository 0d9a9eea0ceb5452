#!/usr/bin/python3
"""Tiny Gemma 3 model directories for the tests and the bench, and a NumPy forward pass.

make_gemma.py DIR SPEC_FILE writes DIR/config.json, DIR/tokenizer.json and DIR/model.safetensors from
the JSON in SPEC_FILE:
  config     keys over the defaults below ("drop" lists keys to leave out)
  seed       random weights (default 1); "successor" ({token: next token}, others map to
             themselves) instead makes every layer zero and lm_head choose each token's successor
  dtype      "F32" (default) or "BF16"
  lm_head    true: a separate lm_head.weight
  words      the vocabulary after the special tokens (WordLevel over Metaspace pieces)
  specials   special tokens, ids from 0 (default <pad> <eos> <bos> <unk>)
  runs       token lists; DIR/ref_<i>.f32 gets the logits of every position, [len, vocab] float32
"""
import json
import math
import struct
import sys

import numpy as np

DEFAULTS = {
    "attention_bias": False, "head_dim": 8, "hidden_activation": "gelu_pytorch_tanh", "hidden_size": 16,
    "intermediate_size": 24, "num_attention_heads": 4, "num_hidden_layers": 2, "num_key_value_heads": 2,
    "rms_norm_eps": 1e-6, "rope_theta": 1000000.0, "rope_local_base_freq": 10000.0, "vocab_size": 32,
    "final_logit_softcapping": None, "attn_logit_softcapping": None, "query_pre_attn_scalar": 8,
    "sliding_window": 3, "sliding_window_pattern": 2, "max_position_embeddings": 64,
}


def shapes(c):
    h, hd, q, kv, i = c["hidden_size"], c["head_dim"], c["num_attention_heads"], c["num_key_value_heads"], \
        c["intermediate_size"]
    out = {"model.embed_tokens.weight": (c["vocab_size"], h), "model.norm.weight": (h,)}
    for l in range(c["num_hidden_layers"]):
        p = "model.layers.%d." % l
        out.update({p + "input_layernorm.weight": (h,), p + "self_attn.q_proj.weight": (q * hd, h),
                    p + "self_attn.k_proj.weight": (kv * hd, h), p + "self_attn.v_proj.weight": (kv * hd, h),
                    p + "self_attn.o_proj.weight": (h, q * hd), p + "self_attn.q_norm.weight": (hd,),
                    p + "self_attn.k_norm.weight": (hd,), p + "post_attention_layernorm.weight": (h,),
                    p + "pre_feedforward_layernorm.weight": (h,), p + "post_feedforward_layernorm.weight": (h,),
                    p + "mlp.gate_proj.weight": (i, h), p + "mlp.up_proj.weight": (i, h),
                    p + "mlp.down_proj.weight": (h, i)})
        if c["attention_bias"]:
            out.update({p + "self_attn.q_proj.bias": (q * hd,), p + "self_attn.k_proj.bias": (kv * hd,),
                        p + "self_attn.v_proj.bias": (kv * hd,), p + "self_attn.o_proj.bias": (h,)})
    return out


def to_bf16(a):
    """Rounds to the nearest bfloat16; returns the bits and the values they stand for."""
    bits = a.astype(np.float32).view(np.uint32)
    bits = ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16).astype(np.uint16)
    return bits, (bits.astype(np.uint32) << 16).view(np.float32)


def write_safetensors(path, tensors, dtype):
    header, blobs, offset = {}, [], 0
    for name, a in tensors.items():
        raw = a.astype("<f4").tobytes() if dtype == "F32" else to_bf16(a)[0].astype("<u2").tobytes()
        header[name] = {"dtype": dtype, "shape": list(a.shape), "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + b"".join(blobs))


def tokenizer(specials, words):
    vocab = {t: i for i, t in enumerate(specials)}
    for w in words:
        vocab.setdefault(w, len(vocab))
    added = [{"id": vocab[t], "content": t, "special": True} for t in specials]
    post = None
    if "<bos>" in vocab:
        post = {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}},
                                                         {"Sequence": {"id": "A", "type_id": 0}}],
                "special_tokens": {"<bos>": {"id": "<bos>", "ids": [vocab["<bos>"]], "tokens": ["<bos>"]}}}
    unk = "<unk>" if "<unk>" in vocab else None
    return {"version": "1.0", "added_tokens": added, "normalizer": None,
            "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
            "post_processor": post,
            # Gemma's decoder: no blank is stripped, so a continuation may start a new word.
            "decoder": {"type": "Sequence", "decoders": [
                {"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
                {"type": "ByteFallback"}, {"type": "Fuse"}]},
            "model": {"type": "WordLevel", "vocab": vocab, "unk_token": unk}}, vocab


def rms(x, w, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * (1.0 + w)


def rope(x, pos, base):
    d = x.shape[-1]
    freq = 1.0 / base ** (np.arange(0, d, 2) / d)
    ang = pos[:, None] * freq[None, :]
    c, s = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
    a, b = x[..., : d // 2], x[..., d // 2:]
    return np.concatenate([a * c - b * s, b * c + a * s], axis=-1)


def gelu(x, kind):
    if kind == "gelu_pytorch_tanh":
        return 0.5 * x * (1 + np.tanh(math.sqrt(2 / math.pi) * (x + 0.044715 * x ** 3)))
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1 + erf(x / math.sqrt(2)))


def forward(c, w, ids, dt=np.float64):
    """Logits of every position of `ids`, the whole sequence at once."""
    w = {k: v.astype(dt) for k, v in w.items()}
    n, h, hd = len(ids), c["hidden_size"], c["head_dim"]
    nq, nkv = c["num_attention_heads"], c["num_key_value_heads"]
    eps, pos = c["rms_norm_eps"], np.arange(n, dtype=np.float64)
    x = w["model.embed_tokens.weight"][ids] * dt(math.sqrt(h))
    for l in range(c["num_hidden_layers"]):
        p = "model.layers.%d." % l
        g = lambda k: w[p + k]
        b = lambda k: w[p + k] if c["attention_bias"] else 0
        glob = (l + 1) % c["sliding_window_pattern"] == 0
        base = c["rope_theta"] if glob else c["rope_local_base_freq"]
        y = rms(x, g("input_layernorm.weight"), eps)
        q = (y @ g("self_attn.q_proj.weight").T + b("self_attn.q_proj.bias")).reshape(n, nq, hd)
        k = (y @ g("self_attn.k_proj.weight").T + b("self_attn.k_proj.bias")).reshape(n, nkv, hd)
        v = (y @ g("self_attn.v_proj.weight").T + b("self_attn.v_proj.bias")).reshape(n, nkv, hd)
        q = rope(rms(q, g("self_attn.q_norm.weight"), eps), pos, base)
        k = rope(rms(k, g("self_attn.k_norm.weight"), eps), pos, base)
        rep = nq // nkv
        k, v = np.repeat(k, rep, axis=1), np.repeat(v, rep, axis=1)
        s = np.einsum("qhd,khd->hqk", q, k) * c["query_pre_attn_scalar"] ** -0.5
        if c.get("attn_logit_softcapping"):
            cap = c["attn_logit_softcapping"]
            s = cap * np.tanh(s / cap)
        qi, ki = np.arange(n)[:, None], np.arange(n)[None, :]
        allowed = ki <= qi
        if not glob:
            allowed &= qi - ki < c["sliding_window"]
        s = np.where(allowed[None], s, -np.inf)
        s = np.exp(s - s.max(axis=-1, keepdims=True))
        s /= s.sum(axis=-1, keepdims=True)
        a = np.einsum("hqk,khd->qhd", s, v).reshape(n, nq * hd)
        o = a @ g("self_attn.o_proj.weight").T + b("self_attn.o_proj.bias")
        x = x + rms(o, g("post_attention_layernorm.weight"), eps)
        y = rms(x, g("pre_feedforward_layernorm.weight"), eps)
        m = gelu(y @ g("mlp.gate_proj.weight").T, c["hidden_activation"]) * (y @ g("mlp.up_proj.weight").T)
        x = x + rms(m @ g("mlp.down_proj.weight").T, g("post_feedforward_layernorm.weight"), eps)
    x = rms(x, w["model.norm.weight"], eps)
    head = w.get("lm_head.weight", w["model.embed_tokens.weight"])
    logits = x @ head.T
    if c.get("final_logit_softcapping"):
        cap = c["final_logit_softcapping"]
        logits = cap * np.tanh(logits / cap)
    return logits


def effective(c):
    c = dict(c)
    if "_sliding_window_pattern" in c:
        c["sliding_window_pattern"] = c["_sliding_window_pattern"]
    return c


def build(directory, spec):
    config = dict(DEFAULTS)
    config.update(spec.get("config", {}))
    specials = spec.get("specials", ["<pad>", "<eos>", "<bos>", "<unk>"])
    tok, vocab = tokenizer(specials, spec.get("words", []))
    names = {i: t for t, i in vocab.items()}
    if "vocab_size" not in spec.get("config", {}):
        config["vocab_size"] = max(config["vocab_size"], len(vocab))
    rng = np.random.default_rng(spec.get("seed", 1))
    weights = {}
    succ = spec.get("successor")
    for name, shape in shapes(effective(config)).items():
        if succ is not None:
            weights[name] = np.zeros(shape, np.float32)
        else:
            scale = 0.1 if "norm" in name else 1.0 / math.sqrt(shape[-1])
            weights[name] = (rng.standard_normal(shape) * scale).astype(np.float32)
    if succ is not None:  # one-hot embeddings; lm_head row s collects every token whose successor is s
        v, h = config["vocab_size"], config["hidden_size"]
        weights["model.embed_tokens.weight"] = np.eye(v, h, dtype=np.float32)
        head = np.zeros((v, h), np.float32)
        for t in range(len(vocab)):
            target = vocab.get(succ.get(names[t], names[t]), t)
            if t < h and target < v:
                head[target, t] = 1.0
        weights["lm_head.weight"] = head
    elif spec.get("lm_head"):
        weights["lm_head.weight"] = (rng.standard_normal((config["vocab_size"], config["hidden_size"])) * 0.25).astype(
            np.float32)
    dtype = spec.get("dtype", "F32")
    if dtype == "BF16":  # the reference sees what the file holds
        weights = {k: to_bf16(a)[1] for k, a in weights.items()}
    for k in spec.get("drop", []):
        config.pop(k, None)
    with open(directory + "/config.json", "w") as f:
        json.dump(config, f)
    with open(directory + "/tokenizer.json", "w") as f:
        json.dump(tok, f, ensure_ascii=False)
    write_safetensors(directory + "/model.safetensors", weights, dtype)
    for i, ids in enumerate(spec.get("runs", [])):
        forward(effective(config), weights, np.array(ids)).astype("<f4").tofile(directory + "/ref_%d.f32" % i)
    return config, weights


if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        build(sys.argv[1], json.load(f))

"""The maths reader: a convolutional image encoder over the engine's ink picture and an attention
LSTM step decoder, in the vision reader's two-model form ("vision.onnx", "step.onnx"), with the
byte-level token table "vocab.json".

Token ids of the decoder: 0 pad, 1..n the vocabulary, n + 1 start, n + 2 end.
"""
import json
import os

import torch
from torch import nn

H, W = 64, 256
HIDDEN = 160  # K: the LSTM's size, the memory's width and the context's
EMBED = 48
SYMBOLS = "0123456789abcdefghijklmnopqrstuvwxyz+-×÷=()/.^"
N = len(SYMBOLS)
PAD, START, END = 0, N + 1, N + 2
CLASSES = N + 3


def encode_text(text):
    return [SYMBOLS.index(c) + 1 for c in text]


def decode_ids(ids):
    return "".join(SYMBOLS[i - 1] for i in ids if 1 <= i <= N)


def _byte_chars():
    """GPT-2's byte-level alphabet: byte -> the character that stands for it."""
    own = list(range(0x21, 0x7F)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    table, extra = {}, 0
    for b in range(256):
        if b in own:
            table[b] = chr(b)
        else:
            table[b] = chr(0x100 + extra)
            extra += 1
    return table


def write_vocab(path):
    table = _byte_chars()
    vocab = {"".join(table[b] for b in c.encode("utf-8")): i for i, c in enumerate(SYMBOLS)}
    doc = {"version": "1.0", "added_tokens": [], "model": {"type": "BPE", "vocab": vocab, "merges": []}}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1, sort_keys=True)


def block(cin, cout, stride=1):
    return [nn.Conv2d(cin, cout, 3, stride, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]


class Encoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.body = nn.Sequential(
            *block(3, 16, 2), *block(16, 32, 2),                   # 16 x 64
            *block(32, 64), nn.MaxPool2d(2),                       # 8 x 32
            *block(64, 128), nn.MaxPool2d((2, 1)),                 # 4 x 32
            *block(128, HIDDEN))
        self.pos = nn.Parameter(torch.zeros(1, HIDDEN, H // 16, W // 8))
        nn.init.normal_(self.pos, std=0.1)

    def forward(self, x):  # [B, 3, H, W] -> memory [B, P, K]
        f = self.body(x) + self.pos
        return f.flatten(2).transpose(1, 2)


class Decoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.embed = nn.Embedding(CLASSES, EMBED)
        self.cell = nn.LSTMCell(EMBED + HIDDEN, HIDDEN)
        self.query = nn.Linear(HIDDEN, HIDDEN, bias=False)
        self.mix = nn.Linear(2 * HIDDEN, HIDDEN)
        self.out = nn.Linear(HIDDEN, CLASSES)

    def step(self, token, h, c, ctx, memory):
        """One step for a batch: token [B], h, c, ctx [B, K], memory [B, P, K]."""
        x = torch.cat([self.embed(token), ctx], 1)
        h, c = self.cell(x, (h, c))
        q = self.query(h).unsqueeze(2)                                # [B, K, 1]
        alpha = torch.softmax(torch.bmm(memory, q).squeeze(2) * HIDDEN ** -0.5, 1)
        ctx = torch.bmm(alpha.unsqueeze(1), memory).squeeze(1)       # [B, K]
        logits = self.out(torch.tanh(self.mix(torch.cat([h, ctx], 1))))
        return logits, h, c, ctx

    def forward(self, memory, inputs):
        """Teacher forcing: inputs [B, T] (start first) -> logits [B, T, CLASSES]."""
        b = memory.shape[0]
        h = c = ctx = memory.new_zeros(b, HIDDEN)
        out = []
        for t in range(inputs.shape[1]):
            logits, h, c, ctx = self.step(inputs[:, t], h, c, ctx, memory)
            out.append(logits)
        return torch.stack(out, 1)

    @torch.no_grad()
    def greedy(self, memory, limit=32):
        b = memory.shape[0]
        h = c = ctx = memory.new_zeros(b, HIDDEN)
        token = torch.full((b,), START, dtype=torch.long)
        done = torch.zeros(b, dtype=torch.bool)
        ids = [[] for _ in range(b)]
        for _ in range(limit):
            logits, h, c, ctx = self.step(token, h, c, ctx, memory)
            token = logits.argmax(1)
            for i in range(b):
                if not done[i]:
                    if token[i] == END:
                        done[i] = True
                    else:
                        ids[i].append(int(token[i]))
            if done.all():
                break
        return [decode_ids(x) for x in ids]


class StepExport(nn.Module):
    """The engine's step form: token [1], h_in [1, 1, K], c_in [1, 1, K], context [1, K], memory [1, P, K]
    -> logits [1, CLASSES], h, c, context."""

    def __init__(self, dec):
        super().__init__()
        self.dec = dec

    def forward(self, token, h_in, c_in, context, memory):
        logits, h, c, ctx = self.dec.step(token, h_in[0], c_in[0], context, memory)
        return logits, h.unsqueeze(0), c.unsqueeze(0), ctx


def export(enc, dec, out_dir):
    import onnx
    os.makedirs(out_dir, exist_ok=True)
    enc.eval()
    dec.eval()
    image = torch.zeros(1, 3, H, W)
    torch.onnx.export(enc, image, os.path.join(out_dir, "vision.onnx"), opset_version=13, input_names=["ink"],
                      output_names=["memory"], do_constant_folding=True)
    memory = enc(image)
    z = torch.zeros(1, 1, HIDDEN)
    args = (torch.tensor([START]), z, z, torch.zeros(1, HIDDEN), memory)
    torch.onnx.export(StepExport(dec), args, os.path.join(out_dir, "step.onnx"), opset_version=13,
                      input_names=["token", "h_in", "c_in", "context", "memory"],
                      output_names=["logits", "h_out", "c_out", "context_out"], do_constant_folding=True)
    write_vocab(os.path.join(out_dir, "vocab.json"))
    for name in ("vision.onnx", "step.onnx"):
        m = onnx.load(os.path.join(out_dir, name))
        onnx.checker.check_model(m)
        print(name, sorted({n.op_type for n in m.graph.node}), os.path.getsize(os.path.join(out_dir, name)), "bytes")

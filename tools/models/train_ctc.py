"""Trains the CTC text recogniser on synthetic Hershey ink and exports it to ONNX.

Usage: /usr/bin/python3 tools/models/train_ctc.py [--minutes 40] [--samples 160000] [--threads 6]
Writes assets/models/tessary-text-ctc-v0.1.0.onnx and its .charset.txt; the rendered features are
cached in --cache (default /tmp/tessary-ink), so a second run starts at the training.
"""
import argparse
import math
import multiprocessing
import os
import pickle
import random
import time

# One BLAS thread per process: OpenBLAS ignores torch.set_num_threads, and its own threads only
# fight each other on a shared machine.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np
import torch

import corpus

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "assets/models/tessary-text-ctc-v0.1.0")
CHECKPOINT = "/tmp/tessary-text-ctc.pt"
TRAIN_SEED_BASE = 1_000_000  # held-out ink uses seeds below this
VALID_SEED_BASE = 9_000_000  # validation ink: training faces and text, seeds no training sample uses
CHANNELS = 96
HIDDEN = 128
CHUNK = 10_000  # samples per cache file
SMOOTH_SHARE = 0.85  # training samples drawn without per-point jitter, as steady ink reaches the canvas
FONT_SHARE = 0.6  # training samples from the handwriting fonts, when installed
# Of the font samples, those printed letter by letter, each letter's strokes from its top
# (`--print-share`; 0 keeps the ink of the runs before).
PRINT_SHARE = 0.0
# Print only samples of one word (`--print-words`): printed letters all stand apart and the features
# hold no pen-up travel, so in printed running text a word gap looks as a letter gap.
PRINT_WORDS = False
# Faces drawn with one pen line, as a hand writes; the others draw each line two or three times over
# for weight, which gives two to four times the pieces a letter of written ink.
PEN_FACES = ["futural", "rowmans", "scripts", "cursive"]
PEN_SHARE = 0.9  # Hershey samples in a pen face


# Font skeleton ink joins the Hershey ink when the training fonts are installed (fonthand.py).
_fonts = []
# The validation split's fonts: the first list only, so that runs with more fonts are judged on the
# same words as the runs before.
_valid_fonts = []


def _find_fonts(more=False, extra=False):
    import subprocess
    import fonthand
    listed = subprocess.run(["fc-list", ":", "family"], capture_output=True, text=True).stdout
    have = {f.strip() for line in listed.splitlines() for f in line.split(",")}
    wanted = fonthand.TRAIN_FONTS + (fonthand.MORE_FONTS if more else []) + (fonthand.EXTRA_FONTS if extra else [])
    return [f for f in wanted if f in have]


def _sources():
    import hershey
    import textgen
    global _faces, _texts
    if "_faces" not in globals():
        _faces = {f: hershey.load_face(f) for f in hershey.TRAIN_FACES}
        _texts = textgen.TextSource()
    return _faces, _texts


def _make(seed):
    import features
    import hershey
    faces, texts = _sources()
    rng = np.random.default_rng(seed)
    prng = random.Random(seed)
    text = texts.sample(prng)
    face = faces[prng.choice(PEN_FACES if prng.random() < PEN_SHARE else hershey.TRAIN_FACES)]
    # Most samples also vary letter by letter; the rest keep the fonts' own regular letters.
    glyph_rng = np.random.default_rng([seed, 1]) if prng.random() < 0.7 else None
    strokes = []
    if _fonts and prng.random() < FONT_SHARE:
        import fonthand
        family = prng.choice(_fonts)
        if _printed(seed, text):
            strokes = fonthand.render_print(family, text, rng)
        else:
            strokes = fonthand.render(family, text, rng)
    if not strokes:
        strokes = hershey.render(face, text, rng, glyph_rng=glyph_rng)
    # A steady hand: jitter-free ink fits in few long pieces, as neat print and the held-out fonts do.
    if prng.random() < SMOOTH_SHARE:
        strokes = smoothed(strokes)
    # Window ink sits on the screen's pixel grid.
    if prng.random() < 0.5:
        strokes = hershey.quantise(strokes, np.random.default_rng([seed, 2]))
    return text, features.encode(strokes)


def smoothed(strokes):
    """Each stroke through a 5-point moving average, ends kept: the per-point jitter goes, the shape stays."""
    k = np.array([1, 2, 3, 2, 1], dtype=np.float64) / 9
    out = []
    for s in strokes:
        if len(s) < 5:
            out.append(s)
            continue
        padded = np.concatenate([np.repeat(s[:1], 2, 0), s, np.repeat(s[-1:], 2, 0)])
        out.append(np.stack([np.convolve(padded[:, 0], k, "valid"), np.convolve(padded[:, 1], k, "valid")], 1))
    return out


def valid_word(prng, texts):
    """A lower-case word of 3-10 letters, of the training books' vocabulary or the word list."""
    pool = texts.book_vocab if prng.random() < 0.5 else texts.words
    while True:
        w = prng.choice(pool).lower()
        if 3 <= len(w) <= 10 and w.isalpha():
            return w


def _make_valid(seed):
    """A single lower-case word, as the app's notes mostly hold: half in a training font, of the rest a
    third in the simplex face and the others in pen faces, all written steadily."""
    import features
    import hershey
    faces, texts = _sources()
    prng = random.Random(seed)
    w = valid_word(prng, texts)
    rng = np.random.default_rng(seed)
    # Half of them in a training font, written steadily, when the fonts are installed.
    if _valid_fonts and prng.random() < 0.5:
        import fonthand
        strokes = fonthand.render(prng.choice(_valid_fonts), w, rng)
        if strokes:
            return w, features.encode(smoothed(strokes))
    face = hershey.HELDOUT_FACE if prng.random() < 1 / 3 else prng.choice(PEN_FACES)
    return w, features.encode(smoothed(hershey.render(faces[face], w, rng)))


def _printed(seed, text):
    """Whether sample `seed` of `text` is printed, if its draw goes to a font (the draw is its own, so
    the other samples come out as they do without print)."""
    if PRINT_WORDS and " " in text:
        return False
    return bool(PRINT_SHARE) and random.Random(f"print {seed}").random() < PRINT_SHARE


def _cached(kind, make, first, n, workers, cache, base=None):
    """Samples first .. first + n - 1, rendered once into `cache`. With `base`, a cache of the same
    seeds rendered without print, only the samples that may be printed are rendered again."""
    path = os.path.join(cache, f"{kind}-{first}-{n}.pkl")
    if os.path.exists(path):
        with open(path, "rb") as f:
            return pickle.load(f)
    seeds = range(first, first + n)
    base_path = base and os.path.join(base, os.path.basename(path))
    if base_path and os.path.exists(base_path):
        with open(base_path, "rb") as f:
            data = pickle.load(f)
        redo = [s for s in seeds if _printed(s, data[s - first][0])]
        with multiprocessing.Pool(workers) as pool:
            for s, sample in zip(redo, pool.map(make, redo, chunksize=16)):
                data[s - first] = sample
    else:
        with multiprocessing.Pool(workers) as pool:
            data = pool.map(make, seeds, chunksize=64)
    os.makedirs(cache, exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        pickle.dump(data, f, protocol=pickle.HIGHEST_PROTOCOL)
    os.replace(path + ".tmp", path)
    return data


def dataset(n, workers, first, cache, shard=0, shards=1, base=None):
    """Samples first .. first + n - 1 (those with at least two frames), or every shards-th of them."""
    data = []
    for start in range(first, first + n, CHUNK):
        chunk = _cached("train", _make, TRAIN_SEED_BASE + start, min(CHUNK, first + n - start), workers, cache,
                        base)
        data += [(t, f) for t, f in chunk[shard::shards] if len(f) >= 2]
    return data


def validation(n, workers, cache):
    return _cached("valid", _make_valid, VALID_SEED_BASE, n, workers, cache)


class Block(torch.nn.Module):
    def __init__(self, dilation):
        super().__init__()
        self.conv = torch.nn.Conv1d(CHANNELS, CHANNELS, 3, padding=dilation, dilation=dilation)

    def forward(self, h):
        return h + torch.relu(self.conv(h))


class Recogniser(torch.nn.Module):
    """Convolutions over the frames for the shape of each piece and its neighbours, two bidirectional
    LSTM layers over the word both ways (a frame holds only its own piece's displacement, so where the
    pen is on the line is for the model to add up), one row out per frame. The shipped model runs its
    LSTMs at half the frame rate (a stride-2 step down, a transposed convolution back up); with
    `full_rate` they see every frame, as steady ink gives only three to five pieces a letter and at
    half of that a double letter ("all") or an i's dot has little room for CTC's blank."""

    def __init__(self, classes, full_rate=False):
        super().__init__()
        # Features 2, 3 (arm ratios) and 6-8 (time profile) reach 20: bring all to a similar range.
        scale = torch.tensor([4, 4, 0.5, 0.5, 1, 1, 0.5, 0.5, 0.5, 1], dtype=torch.float32).view(1, 10, 1)
        self.register_buffer("scale", scale)
        self.full_rate = full_rate
        self.inp = torch.nn.Conv1d(10, CHANNELS, 3, padding=1)
        self.blocks = torch.nn.Sequential(*[Block(d) for d in (1, 2, 4)])
        if not full_rate:
            self.down = torch.nn.Conv1d(CHANNELS, CHANNELS, 4, stride=2, padding=1)
            self.up = torch.nn.ConvTranspose1d(2 * HIDDEN, 2 * HIDDEN, 2, stride=2)
        self.rnn = torch.nn.LSTM(CHANNELS, HIDDEN, num_layers=2, bidirectional=True, batch_first=True, dropout=0.1)
        self.out = torch.nn.Conv1d(2 * HIDDEN, classes, 1)

    def forward(self, x):  # x: [B, S, 10] -> log-probabilities [B, S, classes]
        frames = x.shape[1]
        h = torch.relu(self.inp(x.transpose(1, 2) * self.scale))
        if self.full_rate:
            h = self.blocks(h)
        else:
            # One zero frame more: the stride-2 step then covers every frame (for an even count the
            # zero is the one the convolution pads with anyway), and the way back up gives each its row.
            h = torch.relu(self.down(self.blocks(torch.nn.functional.pad(h, (0, 1)))))
        # Batches hold words of nearly one length, so the few padded steps are left in (packing the
        # batch costs more than it saves on the CPU); the loss ignores them.
        h, _ = self.rnn(h.transpose(1, 2))
        h = h.transpose(1, 2)
        if not self.full_rate:
            h = torch.relu(self.up(h))[:, :, :frames]
        return torch.log_softmax(self.out(h).transpose(1, 2), dim=-1)


def recogniser_for(state):
    """The Recogniser whose layers a saved state dict holds."""
    return Recogniser(len(corpus.CHARSET) + 1, full_rate="down.weight" not in state)


def load_weights(model, path):
    state = torch.load(path)
    state.pop("temperature", None)  # early checkpoints kept one; calibrate.py folds it into `out` now
    model.load_state_dict(state)
    return state


def onnx_weights(path):
    """The state dict of an exported Recogniser: the named initializers as they are, the LSTMs'
    from ONNX's gate order (input, output, forget, cell) back to torch's (input, forget, cell, output)."""
    import onnx
    from onnx import numpy_helper
    graph = onnx.load(path).graph
    init = {i.name: numpy_helper.to_array(i) for i in graph.initializer}
    state = {k: torch.tensor(v.copy()) for k, v in init.items() if not k.startswith("onnx::")}
    lstms = [n for n in graph.node if n.op_type == "LSTM"]

    def gates(w):  # [4H, ...] iofc -> ifco
        i, o, f, c = np.split(w, 4, axis=0)
        return np.concatenate([i, f, c, o], axis=0)

    for layer, node in enumerate(lstms):
        w, r, b = (init[name] for name in node.input[1:4])
        for d, suffix in enumerate(["", "_reverse"]):
            h4 = w.shape[1]
            state[f"rnn.weight_ih_l{layer}{suffix}"] = torch.tensor(gates(w[d]).copy())
            state[f"rnn.weight_hh_l{layer}{suffix}"] = torch.tensor(gates(r[d]).copy())
            state[f"rnn.bias_ih_l{layer}{suffix}"] = torch.tensor(gates(b[d][:h4]).copy())
            state[f"rnn.bias_hh_l{layer}{suffix}"] = torch.tensor(gates(b[d][h4:]).copy())
    return state


def batches(data, frames, rng):
    """Groups of similar length holding about `frames` frames each, in random order."""
    order = sorted(range(len(data)), key=lambda i: len(data[i][1]))
    groups, cur, longest = [], [], 0
    for i in order:
        longest = max(longest, len(data[i][1]))
        if cur and longest * (len(cur) + 1) > frames:
            groups.append(cur)
            cur, longest = [], len(data[i][1])
        cur.append(i)
    groups.append(cur)
    rng.shuffle(groups)
    return groups


def pad(items):
    lens = torch.tensor([len(f) for _, f in items])
    x = torch.zeros(len(items), int(lens.max()), 10)
    for k, (_, f) in enumerate(items):
        x[k, :len(f)] = torch.from_numpy(f)
    return x, lens


def greedy(logp, n):
    best = logp[:n].argmax(-1).tolist()
    out, prev = [], 0
    for c in best:
        if c != prev and c != 0:
            out.append(corpus.CHARSET[c - 1])
        prev = c
    return "".join(out)


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diag, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            up = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1]))
            diag = up
    return row[len(b)]


def evaluate(model, data):
    """Best-path character error rate and word accuracy."""
    model.eval()
    errors = chars = right = 0
    data = sorted(data, key=lambda d: len(d[1]))  # little padding, which the backward LSTM would read
    with torch.no_grad():
        for k in range(0, len(data), 64):
            items = data[k:k + 64]
            x, lens = pad(items)
            logp = model(x)
            for j, (t, _) in enumerate(items):
                got = greedy(logp[j], int(lens[j])).strip()
                errors += edit_distance(t, got)
                chars += len(t)
                right += got == t
    model.train()
    return errors / max(chars, 1), right / max(len(data), 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=40)
    ap.add_argument("--samples", type=int, default=200000)
    ap.add_argument("--first-sample", type=int, default=0, help="offset of the sample seeds")
    ap.add_argument("--procs", type=int, default=6, help="training processes, one thread each")
    ap.add_argument("--cache", default="/tmp/tessary-ink")
    ap.add_argument("--resume", help="state dict saved by an earlier run")
    ap.add_argument("--from-onnx", help="start from the weights of an exported model (the shipped one)")
    ap.add_argument("--no-fonts", action="store_true", help="Hershey ink only")
    ap.add_argument("--more-fonts", action="store_true", help="train on fonthand.MORE_FONTS too")
    ap.add_argument("--extra-fonts", action="store_true", help="and fonthand.EXTRA_FONTS")
    ap.add_argument("--print-share", type=float, default=0.0, help="font samples printed letter by letter")
    ap.add_argument("--print-words", action="store_true", help="print only the samples of one word")
    ap.add_argument("--base-cache", help="a cache of the same seeds without print: only printed samples are rendered")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--batch-frames", type=int, default=4000)
    ap.add_argument("--checkpoint", default=CHECKPOINT)
    ap.add_argument("--no-export", action="store_true")
    ap.add_argument("--full-rate", action="store_true", help="LSTMs over every frame (a new model, not the shipped one)")
    args = ap.parse_args()
    t0 = time.time()
    torch.set_num_threads(1)
    global _fonts, _valid_fonts, PRINT_SHARE, PRINT_WORDS
    _fonts = [] if args.no_fonts else _find_fonts(args.more_fonts, args.extra_fonts)
    _valid_fonts = [] if args.no_fonts else _find_fonts()
    PRINT_SHARE = args.print_share
    PRINT_WORDS = args.print_words
    print(f"font ink from {len(_fonts)} fonts", flush=True)
    if args.from_onnx and not args.resume:
        model = Recogniser(len(corpus.CHARSET) + 1, args.full_rate)
        state = onnx_weights(args.from_onnx)
        if args.full_rate:  # the half-rate model's step down and back up have no place here
            state = {k: v for k, v in state.items() if not k.startswith(("down.", "up."))}
        model.load_state_dict(state)
        args.resume = args.checkpoint + ".init"
        torch.save(model.state_dict(), args.resume)
    dataset(args.samples, args.procs, args.first_sample, args.cache, base=args.base_cache)  # fills the cache once
    validation(600, args.procs, args.cache)
    print(f"ink ready in {time.time() - t0:.0f} s", flush=True)
    port = 29500 + os.getpid() % 1000
    torch.multiprocessing.spawn(train, args=(args, port), nprocs=args.procs)
    if not args.no_export:
        model = recogniser_for(torch.load(args.checkpoint))
        load_weights(model, args.checkpoint)
        export(model)


def train(rank, args, port):
    """One of `procs` data-parallel processes, each on one thread: on a shared machine one thread per
    process outruns a multi-threaded LSTM, whose threads mostly wait for each other."""
    import torch.distributed as dist
    torch.set_num_threads(1)
    dist.init_process_group("gloo", init_method=f"tcp://127.0.0.1:{port}", rank=rank, world_size=args.procs)
    torch.manual_seed(7)
    rng = random.Random(7 + rank)
    index = {c: i + 1 for i, c in enumerate(corpus.CHARSET)}
    data = dataset(args.samples, args.procs, args.first_sample, args.cache, rank, args.procs)
    valid = validation(600, args.procs, args.cache) if rank == 0 else None
    if rank == 0:
        print(f"{len(data) * args.procs} samples; mean frames {np.mean([len(f) for _, f in data]):.1f}, "
              f"mean chars {np.mean([len(t) for t, _ in data]):.1f}", flush=True)
    model = Recogniser(len(corpus.CHARSET) + 1, args.full_rate)
    if args.resume:
        load_weights(model, args.resume)
    if rank == 0:
        print(f"{sum(p.numel() for p in model.parameters())} weights", flush=True)
    ddp = torch.nn.parallel.DistributedDataParallel(model)
    opt = torch.optim.AdamW(ddp.parameters(), lr=args.lr, weight_decay=1e-4)
    ctc = torch.nn.CTCLoss(blank=0, zero_infinity=True)
    start = time.time()
    total = args.minutes * 60
    best, step, epoch, done = None, 0, 0, False
    clock = torch.zeros(1)
    while not done:
        epoch += 1
        for group in batches(data, args.batch_frames, rng):
            # Every process follows rank 0's clock, so all stop at the same step.
            clock[0] = (time.time() - start) / total if rank == 0 else 0.0
            dist.broadcast(clock, 0)
            frac = float(clock[0])
            if frac >= 1:
                done = True
                break
            # A short warm-up, then a cosine down to zero at the deadline.
            lr = args.lr * min(1.0, step / 300 + 0.05) * 0.5 * (1 + math.cos(math.pi * frac))
            for g in opt.param_groups:
                g["lr"] = lr
            items = [data[i] for i in group]
            x, lens = pad(items)
            targets = torch.tensor([index[c] for t, _ in items for c in t])
            tlens = torch.tensor([len(t) for t, _ in items])
            logp = ddp(x).transpose(0, 1)
            loss = ctc(logp, targets, lens, tlens)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(ddp.parameters(), 5.0)
            opt.step()
            step += 1
            if rank == 0 and step % 100 == 0:
                print(f"epoch {epoch} step {step} loss {loss.item():.3f} lr {lr:.2e} {time.time() - start:.0f} s",
                      flush=True)
            if rank == 0 and step % 400 == 0:
                best = checkpoint(model, valid, best, args.checkpoint, step)
    if rank == 0:
        best = checkpoint(model, valid, best, args.checkpoint, step)
        print(f"best validation CER {100 * best[0]:.2f} % at step {best[2]}; {step} steps in "
              f"{time.time() - start:.0f} s", flush=True)
    dist.destroy_process_group()


def checkpoint(model, valid, best, path, step):
    cer, acc = evaluate(model, valid)
    print(f"validation step {step}: best path CER {100 * cer:.2f} %, word accuracy {100 * acc:.1f} %", flush=True)
    if best is None or cer < best[0]:
        torch.save(model.state_dict(), path)
        return (cer, acc, step)
    return best


def export(model, out=OUT):
    model.eval()
    dummy = torch.zeros(1, 20, 10)
    torch.onnx.export(model, dummy, out + ".onnx", input_names=["features"], output_names=["log_probs"],
                      dynamic_axes={"features": {1: "S"}, "log_probs": {1: "S"}}, opset_version=13)
    with open(out + ".charset.txt", "w", encoding="utf-8") as f:
        f.write(corpus.CHARSET + "\n")
    model.train()


if __name__ == "__main__":
    main()

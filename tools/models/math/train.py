"""Trains the maths reader on make_data.py's pictures and exports it to
assets/models/tessary-mathdigits-v0.1.0/ (vision.onnx, step.onnx, vocab.json).

    /usr/bin/python3 tools/models/math/train.py --minutes 34 --threads 6

AdamW, a short warm-up and a cosine rate to zero at the deadline, teacher forcing with cross
entropy, gradients clipped at 5, weight seed 1 and batch seed 2. Every --eval-minutes the exact
reading rate (greedy, as the engine decodes) on the validation split and on the held-out ink picks
the checkpoint, by the validation figure alone.
"""
import argparse
import json
import math
import os
import sys
import time

# One BLAS thread: the decoder's small products only wait for each other on more.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import model as M  # noqa: E402
from make_data import OUT, ROOT  # noqa: E402

SHIPPED = os.path.join(ROOT, "assets/models/tessary-mathdigits-v0.1.0")


def targets(texts):
    ids = [M.encode_text(t) for t in texts]
    n = max(len(x) for x in ids) + 1
    inp = torch.zeros(len(ids), n, dtype=torch.long)
    out = torch.zeros(len(ids), n, dtype=torch.long)
    for i, x in enumerate(ids):
        inp[i, :len(x) + 1] = torch.tensor([M.START] + x)
        out[i, :len(x) + 1] = torch.tensor(x + [M.END])
    return inp, out


def heldout_pictures():
    sys.path.insert(0, os.path.join(os.path.dirname(HERE), "router"))
    import raster
    from make_data import read_heldout
    texts, imgs = [], []
    for text, strokes in read_heldout():
        texts.append(text)
        imgs.append(raster.render(strokes, M.H, M.W))
    return np.stack(imgs), texts


def exact(enc, dec, imgs, texts, batch=100):
    enc.eval()
    dec.eval()
    got = []
    with torch.no_grad():
        for i in range(0, len(texts), batch):
            x = torch.from_numpy(np.asarray(imgs[i:i + batch])).float() / 255
            got += dec.greedy(enc(x))
    enc.train()
    dec.train()
    return sum(g == t for g, t in zip(got, texts)) / len(texts), got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=35)
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--eval-minutes", type=float, default=6)
    ap.add_argument("--out", default=SHIPPED)
    ap.add_argument("--resume", help="weights to go on from (a best.pt), with a fresh warm-up and cosine")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(1)

    train = np.load(os.path.join(OUT, "train.npy"), mmap_mode="r")
    with open(os.path.join(OUT, "train.json"), encoding="utf-8") as f:
        train_texts = json.load(f)
    val = np.load(os.path.join(OUT, "val.npy"))
    with open(os.path.join(OUT, "val.json"), encoding="utf-8") as f:
        val_texts = json.load(f)
    held, held_texts = heldout_pictures()

    enc, dec = M.Encoder(), M.Decoder()
    if args.resume:
        weights = torch.load(args.resume)
        enc.load_state_dict(weights[0])
        dec.load_state_dict(weights[1])
    params = list(enc.parameters()) + list(dec.parameters())
    print("weights:", sum(p.numel() for p in params), flush=True)
    opt = torch.optim.AdamW(params, lr=args.lr, weight_decay=1e-4)
    loss_fn = torch.nn.CrossEntropyLoss(ignore_index=M.PAD)
    gen = np.random.default_rng(3 if args.resume else 2)
    start, budget, step = time.time(), args.minutes * 60, 0
    next_eval, best, best_state = args.eval_minutes * 60, -1.0, None
    saved = os.path.join(OUT, "best-2.pt" if args.resume else "best.pt")
    while True:
        elapsed = time.time() - start
        frac = min(1.0, elapsed / budget)
        lr = args.lr * min(1.0, (step + 1) / 300) * 0.5 * (1 + math.cos(math.pi * frac))
        for g in opt.param_groups:
            g["lr"] = lr
        idx = np.sort(gen.choice(len(train_texts), args.batch, replace=False))
        x = torch.from_numpy(train[idx]).float() / 255
        inp, out = targets([train_texts[i] for i in idx])
        logits = dec(enc(x), inp)
        loss = loss_fn(logits.reshape(-1, M.CLASSES), out.reshape(-1))
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(params, 5.0)
        opt.step()
        step += 1
        if step % 100 == 0:
            print(f"step {step} loss {loss.item():.4f} lr {lr:.2e} {elapsed:.0f}s", flush=True)
        if elapsed >= next_eval or frac >= 1.0:
            next_eval += args.eval_minutes * 60
            v, _ = exact(enc, dec, val, val_texts)
            h, got = exact(enc, dec, held, held_texts)
            print(f"== step {step} {elapsed / 60:.1f} min: exact validation {v * 100:.1f} %, held-out {h * 100:.1f} %"
                  f" (named: {got[:4]})", flush=True)
            if v >= best:
                best = v
                best_state = ({k: t.clone() for k, t in enc.state_dict().items()},
                              {k: t.clone() for k, t in dec.state_dict().items()})
                torch.save(best_state, saved)
            if frac >= 1.0:
                break
    enc.load_state_dict(best_state[0])
    dec.load_state_dict(best_state[1])
    print(f"trained {step} steps in {(time.time() - start) / 60:.1f} minutes; best validation {best * 100:.1f} %")
    M.export(enc, dec, args.out)


if __name__ == "__main__":
    main()

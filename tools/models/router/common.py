"""What both routers' scripts share: the committed held-out ink, the time-budgeted training loop
and the export."""
import math
import os
import time

import numpy as np
import torch


def write_heldout(path, header, classes, sample, per_class):
    """`per_class` samples of each class from `sample(label, "heldout", rng)`, the class's rng seeded
    with its index; a line holds the label, then one field per stroke ("x,y ..." page units, y down),
    tab-separated."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(header + "\n")
        for c, label in enumerate(classes):
            rng = np.random.default_rng(c)
            for _ in range(per_class):
                strokes = sample(label, "heldout", rng)
                fields = [" ".join(f"{x:.1f},{y:.1f}" for x, y in s) for s in strokes]
                f.write(label + "\t" + "\t".join(fields) + "\n")


def training_args(batch, extra=()):
    """The options both trainers take (and `extra` (flag, type, default) ones); sets the threads and
    the weight seed 1."""
    import argparse
    ap = argparse.ArgumentParser()
    for flag, kind, default in [*extra, ("--minutes", float, 12), ("--threads", int, 3), ("--batch", int, batch),
                                ("--lr", float, 3e-3)]:
        ap.add_argument(flag, type=kind, default=default)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(1)
    return args


def fit(model, x, y, loss_fn, validate, args, prepare=lambda b: b, log_every=0):
    """AdamW with a cosine rate over `args.minutes` of wall time, batches of `args.batch` (generator
    seed 2); after each epoch `validate(model)` gives the per-class accuracy and the best epoch's
    weights are kept. Returns the number of steps."""
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=1e-4)
    gen = torch.Generator().manual_seed(2)
    start, budget, step, epoch = time.time(), args.minutes * 60, 0, 0
    best, best_state = -1.0, None
    while time.time() - start < budget:
        perm = torch.randperm(len(x), generator=gen)
        for i in range(0, len(x) - args.batch + 1, args.batch):
            frac = min(1.0, (time.time() - start) / budget)
            for g in opt.param_groups:
                g["lr"] = args.lr * 0.5 * (1 + math.cos(math.pi * frac))
            idx = perm[i:i + args.batch]
            loss = loss_fn(model(prepare(x[idx])), y[idx])
            opt.zero_grad()
            loss.backward()
            opt.step()
            step += 1
            if log_every and step % log_every == 0:
                print(f"step {step} epoch {epoch} loss {loss.item():.4f} {time.time() - start:.0f}s", flush=True)
            if frac >= 1.0:
                break
        epoch += 1
        model.eval()
        acc = validate(model)
        model.train()
        print(f"epoch {epoch} step {step} loss {loss.item():.4f} {time.time() - start:.0f}s: "
              f"validation accuracy per class {np.round(acc * 100, 1)}", flush=True)
        if acc.mean() >= best:
            best, best_state = acc.mean(), {k: v.clone() for k, v in model.state_dict().items()}
    model.load_state_dict(best_state)
    print(f"trained {step} steps in {(time.time() - start) / 60:.1f} minutes")
    return step


def export(model, dummy, path, input_name):
    """Opset 13, constants folded (batch norms after convolutions fold into them), checked."""
    import onnx
    model.eval()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    torch.onnx.export(model, dummy, path, opset_version=13, input_names=[input_name], output_names=["logits"],
                      do_constant_folding=True)
    m = onnx.load(path)
    onnx.checker.check_model(m)
    print("operators:", sorted({n.op_type for n in m.graph.node}), f"{os.path.getsize(path)} bytes")

"""The two stages as torch modules, the verifier's spectral augmentation, and their training loops."""
import time

import numpy as np
import torch
from torch import nn

import audio
from shared import log
from utterance_sets import NEAR_KEYS
from windows import CUT, NEAR0


class Stage1(nn.Module):
    """Causal dilated convolutions over the frame features: kernel 3, dilations 1 … 32, each widened
    to HIDDEN channels and projected back onto a 64-channel residual stream, then a small head."""
    DILATIONS = [1, 2, 4, 8, 16, 32]

    def __init__(self, mean, std, hidden=128):
        super().__init__()
        self.HIDDEN = hidden  # inside each layer only: the engine's states hold the 64-channel stream
        self.register_buffer("mean", torch.tensor(mean))
        self.register_buffer("inv", torch.tensor(1.0 / std))
        self.convs = nn.ModuleList([nn.Conv1d(audio.MELS if i == 0 else 64, self.HIDDEN, 3, dilation=d)
                                    for i, d in enumerate(self.DILATIONS)])
        self.projs = nn.ModuleList([nn.Conv1d(self.HIDDEN, 64, 1) for _ in self.DILATIONS])
        self.hidden = nn.Conv1d(64, 64, 1)
        self.head = nn.Conv1d(64, 1, 1)

    def forward(self, feats):  # [B, T, 40] -> logits [B, T]
        x = ((feats - self.mean) * self.inv).transpose(1, 2)
        for i, (conv, proj, d) in enumerate(zip(self.convs, self.projs, self.DILATIONS)):
            y = proj(torch.relu(conv(nn.functional.pad(x, (2 * d, 0)))))
            x = y if i == 0 else x + y
        return self.head(torch.relu(self.hidden(torch.relu(x))))[:, 0, :]


class Stage2(nn.Module):
    """A convolutional classifier over the window's 148 frames. The first form ends in a layer over the
    whole flattened time axis, since where the phrase sits (just before the window's end) matters; the
    pooled one (`pool`) goes on with two dilated residual layers (1.3 s of receptive field) and takes
    each channel's maximum and mean over time, so it is less tied to one voice's timing; `heads`
    attention heads add weighted means over time (each head its own weights, from the frames
    themselves: where the phrase is). `fine`: one class per near-miss text and one for the phrase cut
    short (FINE_OF, CUT, NEAR0), merged back into the four classes by forward (merge_fine)."""

    def __init__(self, mean, std, cmn=False, pool=False, heads=0, width=96, fine=False):
        super().__init__()
        self.register_buffer("mean", torch.tensor(mean))
        self.register_buffer("inv", torch.tensor(1.0 / std))
        self.cmn = cmn  # each band's mean over the window taken away (level and microphone colour)
        self.pool = pool
        self.fine = fine
        self.c1 = nn.Conv1d(audio.MELS, 64, 5, padding=2)
        self.c2 = nn.Conv1d(64, width, 5, stride=2, padding=2)
        self.c3 = nn.Conv1d(width, width, 5, stride=2, padding=2)
        self.c4 = nn.Conv1d(width, width, 3, padding=2, dilation=2)
        self.drop = nn.Dropout(0.3)
        if pool:
            self.c5 = nn.Conv1d(width, width, 3, padding=4, dilation=4)
            self.c6 = nn.Conv1d(width, width, 3, padding=8, dilation=8)
            self.att = nn.Conv1d(width, heads, 1) if heads else None
            self.fc1 = nn.Linear((2 + heads) * width, 96)
        else:
            self.c5 = nn.Conv1d(width, 48, 3, padding=4, dilation=4)
            self.fc1 = nn.Linear(48 * 37, 96)
        self.fc = nn.Linear(96, NEAR0 + len(NEAR_KEYS) if fine else 4)

    def logits(self, feats):  # [B, 148, 40] -> logits [B, 4] (or the fine classes)
        x = (feats - self.mean) * self.inv
        if self.cmn:
            x = x - x.mean(dim=1, keepdim=True)
        x = x.transpose(1, 2)
        x = torch.relu(self.c1(x))
        x = torch.relu(self.c2(x))
        x = torch.relu(self.c3(x))
        x = x + torch.relu(self.c4(x))
        if self.pool:
            x = x + torch.relu(self.c5(x))
            x = x + torch.relu(self.c6(x))
            pooled = [x.amax(dim=2), x.mean(dim=2)]
            if self.att is not None:
                a = torch.softmax(self.att(x), dim=2)  # [B, heads, T]
                pooled.append(torch.einsum("bct,bht->bch", x, a).flatten(1))
            x = torch.cat(pooled, dim=1)
        else:
            x = torch.relu(self.c5(x)).flatten(1)
        return self.fc(torch.relu(self.fc1(self.drop(x))))

    def forward(self, feats):  # [B, 148, 40] -> logits [B, 4]
        z = self.logits(feats)
        return merge_fine(z) if self.fine else z


def merge_fine(z):
    """The four classes' logits of fine ones: noise, speech, the log-sum-exp of the near misses (the
    cut phrase with them) and the phrase, so that the softmax of the four is the fine one's summed."""
    return torch.cat([z[:, :2], torch.logsumexp(z[:, CUT:], dim=1, keepdim=True), z[:, 2:3]], dim=1)


def load_stage2(entry, mean, std):
    """A saved verifier from PATH[:flags], flags "cmn" and "pool" joined by "+" (its width, attention
    heads and fine classes are read from the weights)."""
    path, _, flags = entry.partition(":")
    flags = set(flags.split("+"))
    state = torch.load(path)
    heads = state["att.weight"].shape[0] if "att.weight" in state else 0
    m = Stage2(mean, std, "cmn" in flags, "pool" in flags, heads, state["c2.weight"].shape[0],
               state["fc.weight"].shape[0] > 4)
    m.load_state_dict(state)
    return m.eval()


def _band_positions():
    """The mel bands' centre frequencies (Hz) and the fractional band index of a frequency."""
    lo, hi = 2595.0 * np.log10(1.0 + 60.0 / 700.0), 2595.0 * np.log10(1.0 + 7600.0 / 700.0)
    step = (hi - lo) / (audio.MELS + 1)
    centres = 700.0 * (10 ** ((lo + step * np.arange(1, audio.MELS + 1)) / 2595.0) - 1.0)
    return centres, lambda hz: (2595.0 * np.log10(1.0 + hz / 700.0) - lo) / step - 1.0


def _interp(x, src, dim):
    """x sampled at fractional indices src [B, N] along dim (1 or 2), linearly."""
    n = x.shape[dim]
    src = src.clamp(0, n - 1)
    lo = src.floor().long()
    hi = (lo + 1).clamp(max=n - 1)
    w = (src - lo.float()).unsqueeze(3 - dim)
    shape = list(x.shape)
    lo = lo.unsqueeze(3 - dim).expand(shape[:dim] + [src.shape[1]] + shape[dim + 1:])
    hi = hi.unsqueeze(3 - dim).expand(lo.shape)
    return x.gather(dim, lo) * (1 - w) + x.gather(dim, hi) * w


class Augment:
    """Training-time changes of a batch of log-mel windows [B, 148, 40]: the spectrum warped in
    frequency (vocal-tract length, ×0.9–1.1) and time (×0.88–1.12, held at the window's end, where
    the phrase ends), a noise window of the set mixed in, a gain of ±4 dB, and two band and two time
    masks (SpecAugment, narrow, so that "Hey" is not masked away)."""

    def __init__(self, feats, classes, mean):
        self.noise = np.nonzero(classes == 0)[0]
        self.feats = feats
        self.mean = torch.tensor(mean)
        centres, self.position = _band_positions()
        self.centres = torch.tensor(centres)
        self.frames = torch.arange(feats.shape[1], dtype=torch.float32)

    def __call__(self, x):
        b, t, m = x.shape
        on = torch.rand(b) < 0.8
        alpha = torch.where(on, torch.empty(b).uniform_(0.9, 1.1), torch.ones(b))
        src_f = torch.tensor(self.position((self.centres[None] * alpha[:, None].double()).numpy())).float()
        x = _interp(x, src_f, 2)
        s = torch.where(on, torch.empty(b).uniform_(0.88, 1.12), torch.ones(b))
        x = _interp(x, (t - 1) - ((t - 1) - self.frames[None]) * s[:, None], 1)
        mix = on & (torch.rand(b) < 0.3)
        if mix.any() and self.noise.size:
            j = torch.tensor(self.noise[np.random.randint(0, self.noise.size, int(mix.sum()))])
            lam = torch.empty(len(j)).uniform_(0.05, 0.5).log()[:, None, None]
            x[mix] = torch.logaddexp(x[mix], torch.tensor(self.feats[j.numpy()]) + lam)
        gain = torch.where(on, torch.empty(b).uniform_(-0.9, 0.9), torch.zeros(b))[:, None, None]
        floor = float(np.log(audio.LOG_FLOOR))
        x = torch.logaddexp(torch.log((x.exp() - audio.LOG_FLOOR).clamp(min=1e-12)) + gain, torch.tensor(floor))
        for _ in range(2):
            w = (torch.rand(b) * 6).long() * on
            f0 = (torch.rand(b) * (m - w)).long()
            band = torch.arange(m)[None]
            x = torch.where(((band >= f0[:, None]) & (band < (f0 + w)[:, None]))[:, None, :], self.mean, x)
            w = (torch.rand(b) * 7).long() * on
            t0 = (torch.rand(b) * (t - w)).long()
            fr = torch.arange(t)[None]
            x = torch.where(((fr >= t0[:, None]) & (fr < (t0 + w)[:, None]))[:, :, None], self.mean, x)
        return x


def train_stage1(feats, ys, ws, mean, std, minutes, seed, hidden=128):
    torch.manual_seed(seed)
    model = Stage1(mean, std, hidden)
    opt = torch.optim.Adam(model.parameters(), lr=2e-3)
    X, Y, W = torch.as_tensor(feats), torch.as_tensor(ys), torch.as_tensor(ws)  # feats maybe mapped
    pos_weight = torch.tensor(4.0)
    began, step, n = time.time(), 0, X.shape[0]
    total = minutes * 60
    while time.time() - began < total:
        idx = torch.randint(0, n, (48,))
        logits = model(X[idx])
        w = W[idx] * (1 + (pos_weight - 1) * Y[idx])
        loss = (nn.functional.binary_cross_entropy_with_logits(logits, Y[idx], reduction="none") * w).sum() / w.sum()
        frac = (time.time() - began) / total
        for g in opt.param_groups:
            g["lr"] = 2e-3 * (0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(frac, 1.0))))
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 200 == 0:
            log(f"stage1 step {step} ({step / (time.time() - began):.1f}/s) loss {loss.item():.4f} "
                f"lr {opt.param_groups[0]['lr']:.2e}")
    return model.eval()


class Ensemble(nn.Module):
    """Verifiers whose class logits are averaged (exported as one graph over one front end)."""

    def __init__(self, members):
        super().__init__()
        self.members = nn.ModuleList(members)

    def forward(self, feats):
        return sum(m(feats) for m in self.members) / len(self.members)


def train_stage2(feats, cs, mean, std, minutes, seed, start=None, near_weight=2.0, rate=2e-3, smooth=0.0, decay=0.0,
                 cmn=False, pool=False, augment=False, heads=0, width=96, fine=None, fine_weight=1.0, focal=0.0):
    """fine: the windows' fine classes (-1 for a near miss of unknown text) to train the fine form on:
    the four classes' cross-entropy of the merged logits, plus fine_weight times that of the near-miss
    text given a near miss (together, with weight 1, the fine classes' own cross-entropy). focal: each
    window's four-class loss times (1 - p)^focal, p its class's probability, so that the few windows it
    still gets wrong (the near misses that set the threshold) weigh more than the many it gets right."""
    torch.manual_seed(seed)
    np.random.seed(seed)
    model = Stage2(mean, std, cmn, pool, heads, width, fine is not None)
    aug = Augment(feats, cs, mean) if augment else None
    if start:
        model.load_state_dict(torch.load(start))
    opt = torch.optim.AdamW(model.parameters(), lr=rate, weight_decay=decay)
    X, C = torch.as_tensor(feats), torch.from_numpy(cs)  # no copy: the windows are gigabytes (maybe mapped)
    FC = torch.from_numpy(fine) if fine is not None else None
    weights = torch.tensor([1.0, 1.0, near_weight, 1.5])
    began, step, n = time.time(), 0, X.shape[0]
    total = minutes * 60
    while time.time() - began < total:
        idx = torch.randint(0, n, (64,))
        x = aug(X[idx]) if aug else X[idx]
        z = model.logits(x)
        z4 = merge_fine(z) if FC is not None else z
        if focal:
            each = nn.functional.cross_entropy(z4, C[idx], weight=weights, label_smoothing=smooth, reduction="none")
            p = torch.softmax(z4, dim=1).gather(1, C[idx][:, None])[:, 0]
            loss = (each * (1 - p) ** focal).sum() / weights[C[idx]].sum()
        else:
            loss = nn.functional.cross_entropy(z4, C[idx], weight=weights, label_smoothing=smooth)
        if FC is not None:
            known = FC[idx] >= CUT
            if known.any():
                # each text's window weighs as the near-miss class does in the four classes' loss
                sub = nn.functional.cross_entropy(z[known][:, CUT:], FC[idx][known] - CUT, reduction="sum")
                loss = loss + fine_weight * near_weight * sub / weights[C[idx]].sum()
        frac = (time.time() - began) / total
        for g in opt.param_groups:
            g["lr"] = rate * (0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(frac, 1.0))))
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 200 == 0:
            log(f"stage2 step {step} ({step / (time.time() - began):.1f}/s) loss {loss.item():.4f}")
    return model.eval()


"""Trains both wake-word stages on espeak-ng speech and sox noise, tunes the thresholds on a
validation split, and writes assets/models/ruvowake-stage1-v3.onnx and ruvowake-stage2-v1.onnx.

    /usr/bin/python3 tools/models/wake/train.py [--minutes1 16] [--minutes2 16] [--reuse1] [--cache /tmp/ruvowake]
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from shared import THREADS, log  # noqa: E402  (sets the thread budget before numpy loads)

import numpy as np  # noqa: E402
import onnx  # noqa: E402
import torch  # noqa: E402

import audio  # noqa: E402
import export  # noqa: E402
import speech  # noqa: E402
from stages import Ensemble, Stage1, load_stage2, train_stage1, train_stage2  # noqa: E402
from tuning import FIRES, Streams, _p, margins, stage2_logits, tune_exact, validation_streams  # noqa: E402
from utterance_sets import (EXTRA, EXTRA_GROUPS, GROUPS, KIND_INDEX, PAIRS, VAL_SEED, extra_utterances,  # noqa: E402
                            grouped_utterances, merged, noise_pool, paired_utterances, split_by_voice,
                            utterances, with_near_texts, without_hi_phrases)
from windows import FINE_OF, features, mined_windows, stage1_scenes, stage2_windows  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
DEFAULT_OUT = os.path.join(ROOT, "assets", "models")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes1", type=float, default=16)
    ap.add_argument("--minutes2", type=float, default=16)
    ap.add_argument("--scenes1", type=int, default=16000)
    ap.add_argument("--data1", choices=("all", "split"), default="all",
                    help="stage 1's utterances: all the base ones, or stage 2's training split (its flags' groups too)")
    ap.add_argument("--scenes1-cache",
                    help="a directory keeping stage 1's scenes as features for a second trial (on the same data flags)")
    ap.add_argument("--width1", type=int, default=128, help="stage 1's channels inside each layer")
    ap.add_argument("--windows2", type=int, default=12000)
    ap.add_argument("--mine", type=int, default=8000, help="streams run through stage 1 for verifier windows")
    ap.add_argument("--cache", default="/tmp/ruvowake")
    ap.add_argument("--reuse1", action="store_true", help="take stage 1 from the cache instead of training it")
    ap.add_argument("--reuse2", help="stage-2 weights to tune and export as they are (no training)")
    ap.add_argument("--start2", help="stage-2 weights to go on from (a second, shorter run)")
    ap.add_argument("--near-weight", type=float, default=2.0, help="loss weight of the near-miss class")
    ap.add_argument("--rate2", type=float, default=2e-3)
    ap.add_argument("--smooth2", type=float, default=0.0, help="label smoothing of the verifier's loss")
    ap.add_argument("--decay2", type=float, default=0.0, help="the verifier's weight decay (AdamW)")
    ap.add_argument("--windows-cache", help="an .npz to keep the verifier's windows in (a second trial reads them)")
    ap.add_argument("--pairs", action="store_true", help="add phrases and near misses spoken in pairs by one voice")
    ap.add_argument("--groups", action="store_true", help="add a phrase, near misses and speech by one shaped voice")
    ap.add_argument("--windows-only", action="store_true", help="stop once the verifier's windows are cached")
    ap.add_argument("--extra-groups", type=int, default=0, help="groups spoken by the extra voices (training only)")
    ap.add_argument("--generated-groups", type=int, default=0, help="groups spoken with the first 120 generated variants")
    ap.add_argument("--variant-groups", type=int, default=0, help="groups by the training voices with all generated variants")
    ap.add_argument("--tts-groups", type=int, default=0, help="groups spoken by flite's and festival's voices")
    ap.add_argument("--accent-groups", type=int, default=0, help="groups in accents made as phonemes")
    ap.add_argument("--drop-hi-phrases", action="store_true",
                    help="leave out of stage 2's training the phrases of the voices that say \"Hey\" as \"hi\"")
    ap.add_argument("--extra-only", action="store_true", help="make the verifier's windows from those groups alone")
    ap.add_argument("--windows-base", help="an .npz of verifier windows that the new ones are added to")
    ap.add_argument("--hard2", help="saved verifiers PATH[:flags],…: windows of the fired negatives they score highest "
                    "(instead of new windows; after --windows-base's)")
    ap.add_argument("--hard-floor", type=float, default=0.0, help="the phrase log-odds a hard negative reaches")
    ap.add_argument("--hard-repeat", type=int, default=3, help="how many times each hard negative is put in")
    ap.add_argument("--ensemble2", help="saved verifiers to average, as PATH[:cmn],PATH[:cmn],… (no training)")
    ap.add_argument("--seed2", type=int, default=2, help="the verifier's torch seed")
    ap.add_argument("--pool2", action="store_true", help="the verifier pools over time (max and mean)")
    ap.add_argument("--augment2", action="store_true", help="warps, noise, gain and masks in the verifier's training")
    ap.add_argument("--train-only", action="store_true", help="stop once the verifier's weights are saved")
    ap.add_argument("--streams-cache", help="an .npz to keep the tuning split's candidate windows in (--compare)")
    ap.add_argument("--compare", help="saved verifiers PATH[:flags],…: tune each and each ensemble of two or more")
    ap.add_argument("--cmn2", action="store_true", help="the verifier takes each band's mean over its window away")
    ap.add_argument("--heads2", type=int, default=0, help="attention heads pooling over time (with --pool2)")
    ap.add_argument("--width2", type=int, default=96, help="the verifier's channels")
    ap.add_argument("--focal2", type=float, default=0.0, help="the verifier's focal loss exponent (0: plain cross-entropy)")
    ap.add_argument("--fine2", type=float, help="one class per near-miss text, their loss weighed by this")
    ap.add_argument("--scale", type=float, default=1.0, help="fraction of the utterances (for a quick trial)")
    ap.add_argument("--stage1-from", help="a shipped stage-1 graph to take stage 1 from (written into the cache)")
    ap.add_argument("--fire1", type=float, default=0.98, help="the fire threshold folded into --stage1-from's graph")
    ap.add_argument("--members-from", help="FILE.onnx:NAME,…: a shipped verifier's members saved as OUT/NAME/stage2.pt")
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--tune-minutes", type=float, default=60, help="negative audio of the tuning split")
    ap.add_argument("--margin", type=float, help="the verify threshold this far (log-odds) above the negatives' best")
    ap.add_argument("--limit", type=float, default=0.5, help="accepted triggers per hour allowed in tuning")
    ap.add_argument("--fires", type=lambda v: tuple(float(x) for x in v.split(",")), default=FIRES,
                    help="stage 1's thresholds the tuning chooses from (one of FIRES: 0.98 keeps the shipped stage 1)")
    args = ap.parse_args()
    torch.set_num_threads(THREADS)
    os.makedirs(args.cache, exist_ok=True)
    if args.stage1_from:
        import_stage1(args.stage1_from, args.fire1, args.cache)
        args.reuse1 = True
    if args.members_from:
        import_members(*args.members_from.partition(":")[::2], args.out, args.cache)
        return

    log("utterances")
    utt, val = utterances(args.cache, args.scale)
    log({k: len(v) for k, v in utt.items()}, {k: len(v) for k, v in val.items()})
    extra = extra_utterances(args.cache, args.scale)
    utt_train, utt_tune = split_by_voice(utt, 0)
    val_train, val_tune = split_by_voice(val, VAL_SEED)

    def train2():  # stage 2's utterances, the training split's voices (loaded only to make its windows)
        rng = np.random.default_rng

        def said(part, voices):  # with --drop-hi-phrases, without the phrases of the voices that say "Hey" as "hi"
            return without_hi_phrases(part, voices()) if args.drop_hi_phrases else part
        ex = extra["train"]
        base = EXTRA["train"][1] + 100_000 * KIND_INDEX["near"]
        ex = with_near_texts(ex, [speech.draw_text(rng(base + i), "near", hard=True) for i in range(len(ex["near"]))])
        ex = said(ex, lambda: [speech.drawn_voice("split", EXTRA["train"][1] + i) for i in range(len(ex["wake"]))])
        parts = [said(utt_train, lambda: utt_train["wake_voice"]), ex]
        if args.pairs:
            p = paired_utterances(args.cache, args.scale)
            p = with_near_texts(p, [speech.pair_texts(rng(PAIRS[1] + i))[1] for i in range(len(p["wake"]))])
            parts.append(said(p, lambda: [speech.drawn_voice("pair", PAIRS[1] + i) for i in range(len(p["wake"]))]))
        if args.groups:
            g = grouped_utterances(args.cache, args.scale)
            g = with_near_texts(g, [t for i in range(len(g["wake"]))
                                    for t in speech.group_near_texts(GROUPS[1] + i, "train")])
            parts.append(said(g, lambda: [speech.drawn_voice("group", GROUPS[1] + i) for i in range(len(g["wake"]))]))
        # Groups by voices outside the splits; caches made before the groups kept their texts count
        # their near misses in the near-miss class only.
        more = []
        for split, n in (("extra", args.extra_groups), ("generated", args.generated_groups),
                         ("variants", args.variant_groups), ("tts", args.tts_groups),
                         ("accents", args.accent_groups)):
            if n:
                m = grouped_utterances(args.cache, args.scale, split, n)
                m = m if "near_text" in m else {**m, "near_text": [-1] * len(m["near"])}
                # the accents' phrases are written as phonemes: every voice says their "hey"
                more.append(m if split == "accents" else
                            said(m, lambda: [speech.drawn_voice("group", EXTRA_GROUPS[split] + i, split)
                                             for i in range(len(m["wake"]))]))
        if args.extra_only:
            out = merged(*more)
            log("the extra voices' and variants' groups", {k: len(v) for k, v in out.items()})
            return out
        out = merged(*parts, *more)
        log("stage-2 training split", {k: len(v) for k, v in out.items()})
        return out
    tune_set = merged(utt_tune, val_tune, extra["tune"])  # the threshold search's: voices stage 2 never heard
    log("tuning split", {k: len(v) for k, v in tune_set.items()})
    pool = noise_pool(args.cache)
    stats = os.path.join(args.cache, "stats.npz")
    if args.reuse1:
        z = np.load(stats)
        mean, std = z["mean"], z["std"]
        state = torch.load(os.path.join(args.cache, "stage1.pt"))
        model1 = Stage1(mean, std, state["convs.0.weight"].shape[0])
        model1.load_state_dict(state)
        model1.eval()
    else:
        feats, ys, ws = stage1_features(args, utt, train2, pool)
        mean = feats.reshape(-1, audio.MELS).mean(axis=0).astype(np.float32)
        std = (feats.reshape(-1, audio.MELS).std(axis=0) + 1e-3).astype(np.float32)
        np.savez(stats, mean=mean, std=std)
        log("stage 1 training on", feats.shape)
        model1 = train_stage1(feats, ys, ws, mean, std, args.minutes1, 1, args.width1)
        del feats
        torch.save(model1.state_dict(), os.path.join(args.cache, "stage1.pt"))

    if args.compare is not None:
        compare(args, model1, tune_set, pool, mean, std)
        return
    if args.ensemble2:
        model2 = Ensemble([load_stage2(e, mean, std) for e in args.ensemble2.split(",")]).eval()
    elif args.reuse2:
        flags = [f for f, on in (("cmn", args.cmn2), ("pool", args.pool2)) if on]
        model2 = load_stage2(args.reuse2 + ":" + "+".join(flags), mean, std)
    else:
        model2 = stage2(args, model1, train2, pool, mean, std)
        if args.train_only:
            return
    log("tuning on the tuning split (voices and variants stage 2 never trained on)")
    streams = tuning_streams(args, model1, tune_set, pool)
    streams.model2 = model2
    t1, t2, r, fa = tune_exact(streams, args.limit, args.margin, args.fires)
    log(f"chosen t1={t1} verify log-odds {t2:.3f} (p {_p(t2):.8f}): tuning recall {r:.3f}, {fa:.2f} false/h")
    pos, neg = validation_streams(np.random.default_rng(6), val_train, pool, args.scale)
    r, fa, trig = Streams(model1, model2, pos, neg).evaluate(t1, t2)
    log(f"validation (stage 2's training voices, other seeds): recall {r:.3f}, {fa:.2f} false/h, {trig:.0f} candidates/h")
    export.write_stage1(model1, t1, os.path.join(args.out, "ruvowake-stage1-v3.onnx"))
    export.write_stage2(model2, None, os.path.join(args.out, "ruvowake-stage2-v1.onnx"), verify_logit=t2)
    log("written")


def _same_graph(a, b):
    """Whether two graph files hold the same nodes and initializers, to the bit."""
    return onnx.load(a).graph.SerializeToString() == onnx.load(b).graph.SerializeToString()


def _std_of(inv):
    """The std whose float32 reciprocal, as Stage1 and Stage2 take it, is inv."""
    return export.float32_preimage(np.float32(1.0) / inv, lambda c: np.float32(1.0 / c), inv)


def stage1_features(args, utt, train2, pool):
    """Stage 1's scenes as features, targets and weights; with --scenes1-cache DIR kept there (the
    features mapped back), so that trainers side by side share one copy."""
    d = args.scenes1_cache
    if d and os.path.exists(os.path.join(d, "ws.npy")):
        log("stage 1 scenes from", d)
        return tuple(np.load(os.path.join(d, k + ".npy"), mmap_mode="r" if k == "feats" else None)
                     for k in ("feats", "ys", "ws"))
    log("stage 1 scenes")
    # --data1 split: the voices, variants and accents stage 2 trains on, none of the tuning split's
    pcm, ys, ws = stage1_scenes(1, train2() if args.data1 == "split" else utt, pool, args.scenes1)
    feats = features(pcm)
    del pcm
    if d:
        os.makedirs(d, exist_ok=True)
        for k, v in (("feats", feats), ("ys", ys), ("ws", ws)):  # ws last: its file marks a whole cache
            np.save(os.path.join(d, k + ".npy"), v)
    return feats, ys, ws


def import_stage1(path, fire, cache):
    """Stage 1 from a shipped graph into the cache (stage1.pt, stats.npz), checked by writing it again."""
    state = export.read_stage1(path, fire)
    std = _std_of(state["inv"])
    model = Stage1(state["mean"], std, state["convs.0.weight"].shape[0])
    model.load_state_dict({k: torch.from_numpy(np.array(v)) for k, v in state.items()})
    if not torch.equal(model.inv, torch.from_numpy(state["inv"])):
        raise SystemExit("the front end's scaling does not come back from its std")
    with tempfile.TemporaryDirectory() as tmp:
        again = os.path.join(tmp, "stage1.onnx")
        export.write_stage1(model.eval(), fire, again)
        if not _same_graph(path, again):
            raise SystemExit("stage 1 does not come back as shipped")
    log(f"stage 1 from {path}: written again, the same graph to the bit")
    np.savez(os.path.join(cache, "stats.npz"), mean=state["mean"], std=std)
    torch.save(model.state_dict(), os.path.join(cache, "stage1.pt"))


def import_members(path, names, out, cache):
    """A shipped verifier's members as OUT/NAME/stage2.pt, checked by writing their ensemble again."""
    members, verify = export.read_stage2(path)
    names = names.split(",") if names else [f"member{i}" for i in range(len(members))]
    if len(names) != len(members):
        raise SystemExit(f"{len(members)} members in {path}, {len(names)} names")
    z = np.load(os.path.join(cache, "stats.npz"))
    models = []
    for name, (state, flags) in zip(names, members):
        if not (np.array_equal(state["mean"], z["mean"]) and np.array_equal(state["inv"], np.float32(1.0) / z["std"])):
            raise SystemExit("the verifier's front end is not stage 1's in the cache")
        os.makedirs(os.path.join(out, name), exist_ok=True)
        torch.save({k: torch.from_numpy(np.array(v)) for k, v in state.items()},
                   os.path.join(out, name, "stage2.pt"))
        models.append(load_stage2(os.path.join(out, name, "stage2.pt") + ":" + "+".join(flags), z["mean"], z["std"]))
        log(f"{name}: {os.path.join(out, name, 'stage2.pt')}:{'+'.join(flags)}")
    with tempfile.TemporaryDirectory() as tmp:
        again = os.path.join(tmp, "stage2.onnx")
        export.write_stage2(Ensemble(models) if len(models) > 1 else models[0], None, again, verify_logit=verify)
        if not _same_graph(path, again):
            raise SystemExit("the verifier does not come back as shipped")
    log(f"{len(models)} members, verify log-odds {verify:.4f}: written again, the same graph to the bit")


def tuning_streams(args, model1, tune_set, pool):
    """The tuning split's streams with their candidate windows at every fire threshold; kept in
    --streams-cache when given (they depend on stage 1 only)."""
    path = args.streams_cache
    if path and os.path.exists(path):
        z = np.load(path, allow_pickle=True)
        streams = Streams.__new__(Streams)
        streams.items = [(None, None, int(e)) for e in z["ends"]]
        streams.neg, streams.hours, streams.cache = (None, None, None), float(z["hours"]), {}
        streams.wins = {t1: (list(z[f"frames{t1}"]), z[f"feats{t1}"]) for t1 in FIRES}
        return streams
    pos, neg = validation_streams(np.random.default_rng(3), tune_set, pool, args.scale, args.tune_minutes)
    streams = Streams(model1, None, pos, neg)
    for t1 in FIRES:
        streams.windows(t1)
    if path:
        frames = {}
        for t1 in FIRES:
            per = streams.wins[t1][0]
            frames[f"frames{t1}"] = np.empty(len(per), dtype=object)
            frames[f"frames{t1}"][:] = [np.array(f, dtype=np.int64) for f in per]
        np.savez(path, ends=np.array([e for _, _, e in streams.items]), hours=streams.hours, **frames,
                 **{f"feats{t1}": streams.wins[t1][1] for t1 in FIRES})
    return streams


def compare(args, model1, tune_set, pool, mean, std):
    """Tunes each saved verifier and each mean of two or more of them on the tuning split (its
    streams and candidate windows made once)."""
    import itertools
    entries = [e for e in args.compare.split(",") if e]
    members = [load_stage2(e, mean, std) for e in entries]
    streams = tuning_streams(args, model1, tune_set, pool)
    logits = [{t1: stage2_logits(m, streams.windows(t1)[1]) for t1 in FIRES} for m in members]
    for k in range(1, len(members) + 1):
        for combo in itertools.combinations(range(len(members)), k):
            streams.cache = {t1: streams.candidates(t1, sum(logits[i][t1] for i in combo) / k) for t1 in FIRES}
            log("members", [entries[i] for i in combo])
            t1, t2, r, fa = tune_exact(streams, args.limit, args.margin, args.fires)
            log(f"members {[entries[i] for i in combo]}: t1={t1} verify log-odds {t2:.3f}: tuning recall {r:.3f}, "
                f"{fa:.2f} false/h")


def mapped_feats(path, z):
    """The windows' features of a cache, mapped from FILE-feats.npy beside it (written from the .npz the
    first time): trainers side by side then share one copy in the page cache instead of a few GB each."""
    npy = os.path.splitext(path)[0] + "-feats.npy"
    if not os.path.exists(npy):
        tmp = f"{npy}.{os.getpid()}.npy"
        np.save(tmp, z["feats"])
        os.replace(tmp, npy)
    feats = np.load(npy, mmap_mode="r")
    if feats.shape[0] != z["classes"].shape[0]:
        raise SystemExit(f"{npy} holds {feats.shape[0]} windows, {path} {z['classes'].shape[0]}: remove it")
    return feats


def hard_windows(args, model1, utt, pool, mean, std):
    """Negatives the given verifier takes for the phrase: windows where stage 1 fires at the shipped
    fire threshold on new streams of the training split without the phrase, kept when the verifier's
    phrase log-odds reach --hard-floor, repeated --hard-repeat times (their near misses' texts are
    unknown)."""
    verifier = Ensemble([load_stage2(e, mean, std) for e in args.hard2.split(",")]).eval()
    pcm, cs, kinds = mined_windows(model1, 6, utt, pool, args.mine, fire=FIRES[-1], kinds_too=True)
    feats = features(pcm)
    scores = margins(stage2_logits(verifier, feats))
    # streams without the phrase only: a fire long after it can still hear the whole phrase
    keep = (kinds != 3) & (scores >= args.hard_floor)
    log(f"hard negatives: {int(keep.sum())} of {int((kinds != 3).sum())} fired negatives at log-odds >= {args.hard_floor} "
        f"(best {np.sort(scores[kinds != 3])[::-1][:5].round(2).tolist()}), by class {np.bincount(cs[keep], minlength=4).tolist()}; "
        f"in the phrase's streams, fires labelled near misses: best {np.sort(scores[(kinds == 3) & (cs != 3)])[::-1][:5].round(2).tolist()}")
    feats, cs = np.repeat(feats[keep], args.hard_repeat, axis=0), np.repeat(cs[keep], args.hard_repeat)
    return feats, cs, np.array([FINE_OF.get(c, -1) for c in cs], dtype=np.int64)


def stage2(args, model1, utt, pool, mean, std):
    kept = args.windows_cache and os.path.exists(args.windows_cache)
    if kept:
        z = np.load(args.windows_cache)
        feats2, cs = mapped_feats(args.windows_cache, z), z["classes"]
        fine = z["fine"] if "fine" in z.files else None
    else:
        utt = utt()
        if args.hard2:  # the hard negatives alone, put after the base's windows
            feats2, cs, fine = hard_windows(args, model1, utt, pool, mean, std)
        else:
            log("stage 2 windows")
            pcm2, cs, fine = stage2_windows(2, utt, pool, args.windows2)
            mined, mc = mined_windows(model1, 4 if args.start2 is None else 5, utt, pool, args.mine)
            log("mined", len(mc), "windows where stage 1 fires:", np.bincount(mc, minlength=4))
            feats2 = np.concatenate([features(pcm2), features(mined)])
            cs = np.concatenate([cs, mc])
            fine = np.concatenate([fine, [FINE_OF.get(c, -1) for c in mc]])
            del pcm2, mined
        if args.windows_base:
            z = np.load(args.windows_base)
            base_fine = z["fine"] if "fine" in z.files else [FINE_OF.get(c, -1) for c in z["classes"]]
            feats2, cs = np.concatenate([z["feats"], feats2]), np.concatenate([z["classes"], cs])
            fine = np.concatenate([base_fine, fine])
        if args.windows_cache:
            np.savez(args.windows_cache, feats=feats2, classes=cs, fine=fine)
    if args.windows_only:
        sys.exit(0)
    log("stage 2 training on", feats2.shape, np.bincount(cs))
    if args.fine2 is not None and fine is None:
        raise SystemExit("--fine2 needs windows made with their near misses' texts (a new --windows-cache)")
    model2 = train_stage2(feats2, cs, mean, std, args.minutes2, args.seed2, args.start2, args.near_weight, args.rate2,
                          args.smooth2, args.decay2, args.cmn2, args.pool2, args.augment2, args.heads2, args.width2,
                          fine if args.fine2 is not None else None, args.fine2 or 0.0, args.focal2)
    del feats2
    saved = os.path.join(args.out if args.out != DEFAULT_OUT else args.cache, "stage2.pt")
    os.makedirs(os.path.dirname(saved), exist_ok=True)  # a trial's directory: its minutes of training are not lost
    torch.save(model2.state_dict(), saved)
    return model2


if __name__ == "__main__":
    main()

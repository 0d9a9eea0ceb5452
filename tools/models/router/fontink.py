"""Pen paths from printed glyphs: text set in a packaged font with Pango (so Indic shaping is real),
drawn to a bitmap, thinned to a one-pixel skeleton and traced into ordered strokes.

Strokes come out in page units (y down) scaled so that the font's size is about 30 units, the height
of a Hershey capital, so the Hershey augmentation applies with the same amplitudes.
"""
import math

import cairo
import gi
import numpy as np
from skimage.morphology import skeletonize

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402

PX = 48  # font size in pixels for the bitmap
UNITS = 30.0  # page units per font size


def bitmap(text, family, px=PX):
    """Text in `family` as a bool array, ink True."""
    desc = Pango.FontDescription.from_string(f"{family} {px}px")
    probe = cairo.ImageSurface(cairo.FORMAT_A8, 8, 8)
    layout = PangoCairo.create_layout(cairo.Context(probe))
    layout.set_font_description(desc)
    layout.set_text(text, -1)
    _, logical = layout.get_pixel_extents()
    w, h = logical.width + 2 * px, logical.height + px
    surface = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    ctx = cairo.Context(surface)
    ctx.move_to(px, px // 2)
    layout = PangoCairo.create_layout(ctx)
    layout.set_font_description(desc)
    layout.set_text(text, -1)
    PangoCairo.show_layout(ctx, layout)
    surface.flush()
    a = np.ndarray((h, surface.get_stride()), dtype=np.uint8, buffer=surface.get_data())[:, :w]
    return a > 110


_NB = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]


def _paths(skel):
    """Skeleton -> (pixel paths between nodes, node key of a pixel). Nodes are pixels of degree
    other than 2; touching junction pixels form one node, so a junction is one place to turn."""
    ys, xs = np.nonzero(skel)
    on = set(zip(ys.tolist(), xs.tolist()))
    nbrs = {p: [(p[0] + dy, p[1] + dx) for dy, dx in _NB if (p[0] + dy, p[1] + dx) in on] for p in on}
    nodes = {p for p, n in nbrs.items() if len(n) != 2}
    key = {}
    for p in sorted(nodes):
        if p in key or len(nbrs[p]) < 3:
            continue
        stack, key[p] = [p], p
        while stack:
            q = stack.pop()
            for r in nbrs[q]:
                if r in nodes and r not in key and len(nbrs[r]) >= 3:
                    key[r] = p
                    stack.append(r)
    for p in nodes:
        key.setdefault(p, p)
    used = set()  # undirected pixel edges already walked
    paths = []

    def walk(a, b):
        path = [a, b]
        used.add(frozenset((a, b)))
        prev, cur = a, b
        while cur not in nodes:
            nxt = [q for q in nbrs[cur] if q != prev and frozenset((cur, q)) not in used]
            if not nxt:
                break
            prev, cur = cur, nxt[0]
            used.add(frozenset((prev, cur)))
            path.append(cur)
            if cur == a:
                break
        return path

    for a in sorted(nodes, key=lambda p: (p[1], p[0])):
        for b in nbrs[a]:
            if frozenset((a, b)) in used:
                continue
            if b in nodes and key[b] == key[a]:
                used.add(frozenset((a, b)))
                continue
            paths.append(walk(a, b))
    for a in sorted(on - nodes, key=lambda p: (p[1], p[0])):  # pure loops
        for b in nbrs[a]:
            if frozenset((a, b)) not in used:
                paths.append(walk(a, b))
    return paths, lambda p: key.get(p, p)


def _direction(path, at_end, span=6):
    """Unit direction of the path leaving its end (at_end) or its start, over a few pixels."""
    p = np.array(path[-span:] if at_end else path[:span][::-1], dtype=np.float64)
    d = p[-1] - p[0]
    n = np.hypot(*d)
    return d / n if n > 0 else d


def _chain(paths, key, rng, top_first=False):
    """Joins node-to-node paths into pen strokes: from the leftmost free end (the highest with
    `top_first`, as print is written: a t's stem from its top, then the bar), keep going along the
    free branch that turns least (under about 65 degrees), as a pen goes through a junction."""
    if top_first:  # by row, then column: a bar from its left end
        def rank(q):
            return q[0] + 1e-4 * q[1]
    else:
        def rank(q):
            return q[1]
    paths = [p for p in paths if len(p) >= 2]
    # Spurs a thinning leaves at corners are a few pixels long; drop them.
    ends = {}
    for i, p in enumerate(paths):
        ends.setdefault(key(p[0]), []).append(i)
        ends.setdefault(key(p[-1]), []).append(i)
    keep = []
    for i, p in enumerate(paths):
        dangling = len(ends[key(p[0])]) == 1 or len(ends[key(p[-1])]) == 1
        if dangling and len(p) < 5 and len(paths) > 1:
            continue
        keep.append(p)
    paths = keep
    free = set(range(len(paths)))
    at = {}
    for i, p in enumerate(paths):
        at.setdefault(key(p[0]), []).append(i)
        at.setdefault(key(p[-1]), []).append(i)
    strokes = []
    while free:
        # Start at the free path end furthest left (then highest), as writing goes.
        start = min(free, key=lambda i: min(rank(paths[i][0]), rank(paths[i][-1])) + (0 if top_first else 0.01) * rng.random())
        p = paths[start]
        cur = list(p) if rank(p[0]) <= rank(p[-1]) else list(p[::-1])
        free.discard(start)
        while True:
            end = key(cur[-1])
            dirn = _direction(cur, True)
            best, best_cos, flip = None, math.cos(math.radians(65)), False
            for j in at.get(end, []):
                if j not in free:
                    continue
                q = paths[j]
                rev = key(q[-1]) == end and key(q[0]) != end
                d = _direction(q[::-1] if rev else q, False)
                d = -d  # the direction in which q leaves `end`
                c = float(np.dot(dirn, d))
                if c > best_cos:
                    best, best_cos, flip = j, c, rev
            if best is None:
                break
            q = paths[best][::-1] if flip else paths[best]
            cur.extend(q[1:])
            free.discard(best)
        strokes.append(cur)
    return strokes


def _smooth(path, step):
    """Pixel path (row, col) -> (n, 2) xy polyline, lightly smoothed and sampled every `step` px."""
    p = np.array([(c, r) for r, c in path], dtype=np.float64)
    if len(p) >= 5:
        k = np.array([1, 2, 3, 2, 1], dtype=np.float64)
        k /= k.sum()
        pad = np.concatenate([np.repeat(p[:1], 2, 0), p, np.repeat(p[-1:], 2, 0)])
        p = np.stack([np.convolve(pad[:, 0], k, "valid"), np.convolve(pad[:, 1], k, "valid")], 1)
    d = np.concatenate([[0], np.cumsum(np.hypot(*np.diff(p, axis=0).T))])
    if d[-1] <= 0:
        return p[:1]
    n = max(2, int(d[-1] / step) + 1)
    s = np.linspace(0, d[-1], n)
    return np.stack([np.interp(s, d, p[:, 0]), np.interp(s, d, p[:, 1])], 1)


def trace(text, family, rng, headline_last=False, top_first=False):
    """Strokes (page units, y down) of `text` in `family`. With `headline_last`, long flat strokes
    at the top of the ink (a Devanagari headline) are moved after the letters they cover."""
    skel = skeletonize(bitmap(text, family))
    paths, key = _paths(skel)
    strokes = [_smooth(p, 2.0) for p in _chain(paths, key, rng, top_first)]
    strokes = [s for s in strokes if len(s) >= 1]
    if not strokes:
        return []
    if headline_last:
        allp = np.concatenate(strokes)
        top, height = allp[:, 1].min(), max(np.ptp(allp[:, 1]), 1.0)
        flat = [i for i, s in enumerate(strokes)
                if np.ptp(s[:, 0]) > 0.5 * PX and np.ptp(s[:, 1]) < 0.2 * PX and s[:, 1].mean() - top < 0.4 * height]
        strokes = [s for i, s in enumerate(strokes) if i not in flat] + [strokes[i] for i in flat]
    k = UNITS / PX
    return [s * k for s in strokes]


def glyph(ch, family, rng, top_first=False):
    """One character of `family` as a Hershey glyph is kept: (left, right, strokes) in page units,
    the pen's origin at x = 0 and the baseline at y = 9, so mathink lays font glyphs out as its own."""
    desc = Pango.FontDescription.from_string(f"{family} {PX}px")
    layout = PangoCairo.create_layout(cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, 8, 8)))
    layout.set_font_description(desc)
    layout.set_text(ch, -1)
    _, logical = layout.get_pixel_extents()
    baseline = PX // 2 + layout.get_baseline() / Pango.SCALE
    k = UNITS / PX
    strokes = [s - np.array([PX * k, baseline * k - 9.0]) for s in trace(ch, family, rng, top_first=top_first)]
    return 0.0, logical.width * k, strokes

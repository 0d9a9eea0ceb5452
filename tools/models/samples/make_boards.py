"""Writes the sample boards' assembler sources, assets/wbc/samples/src/*.wasm; the build assembles
them with wbcasm into assets/wbc/samples/*.wbk.

- stroke_sample: Latin h1, h2 and a paragraph in stroke fonts (Hershey faces), drawn stroke by stroke.
- sentence: one sentence in the simplex face, as line, quadratic and cubic curve commands.
- tamil_board: a lesson board with a Tamil heading and paragraph as native text, and a ruled margin.

Each is a chunk of module "main" whose Animation sets its length in stepFinalize() and, in
animateFrame(p), draws the first p of its segments. The segments sit in one flat list of numbers:
kind (1 line, 2 quadratic, 3 cubic), pen width, then the points.

    /usr/bin/python3 tools/models/samples/make_boards.py
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.dirname(HERE))

import hershey  # noqa: E402

OUT = os.path.join(ROOT, "assets", "wbc", "samples", "src")
INK = "rgba(28, 28, 30, 1)"


def q(v):
    return round(float(v) * 2) / 2


def text_strokes(face, text, x, y, size, width=940):
    """Hershey strokes of `text` laid out from (x, baseline y) at cap height `size`, wrapped at `width`."""
    glyphs = hershey.load_face(face)
    scale = size / 21.0
    out, cx, cy = [], x, y
    for word in text.split(" "):
        w = sum(glyphs.get(c, glyphs["?"])[1] - glyphs.get(c, glyphs["?"])[0] for c in word) * scale
        if cx > x and cx + w > x + width:
            cx, cy = x, cy + size * 1.9
        for c in word + " ":
            left, right, strokes = glyphs.get(c, glyphs["?"])
            for s in strokes:
                out.append(np.stack([cx + (s[:, 0] - left) * scale, cy + (s[:, 1] - 9) * scale], axis=1))
            cx += (right - left) * scale
    return out, cy


def as_quads(stroke, pen):
    """A polyline as quadratic curves through its midpoints (a single segment stays a line)."""
    p = stroke
    if len(p) < 3:
        return [[1, pen, *map(q, (p[0][0], p[0][1], p[-1][0], p[-1][1]))]]
    segs = []
    mids = (p[:-1] + p[1:]) / 2
    start = p[0]
    for i in range(1, len(p) - 1):
        end = mids[i] if i < len(p) - 2 else p[-1]
        segs.append([2, pen, *map(q, (start[0], start[1], p[i][0], p[i][1], end[0], end[1]))])
        start = end
    return segs


def as_mixed(stroke, pen):
    """Lines for straight runs, cubics for runs of four points, quadratics for the rest."""
    p = stroke
    segs, i = [], 0
    while i < len(p) - 1:
        if i + 3 < len(p) and _bends(p[i:i + 4]):
            a, b, c, d = p[i:i + 4]
            segs.append([3, pen, *map(q, (a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]))])
            i += 3
        elif i + 2 < len(p) and _bends(p[i:i + 3]):
            a, b, c = p[i:i + 3]
            segs.append([2, pen, *map(q, (a[0], a[1], b[0], b[1], c[0], c[1]))])
            i += 2
        else:
            segs.append([1, pen, *map(q, (p[i][0], p[i][1], p[i + 1][0], p[i + 1][1]))])
            i += 1
    return segs


def _bends(pts):
    a, b = pts[1] - pts[0], pts[-1] - pts[-2]
    na, nb = np.hypot(*a), np.hypot(*b)
    if na == 0 or nb == 0:
        return False
    return abs(math.atan2(a[0] * b[1] - a[1] * b[0], a @ b)) > 0.2


# --- assembler text ------------------------------------------------------------------------------

def num(v):
    v = float(v)
    return str(int(v)) if v == int(v) else repr(v)


def push_list(name, values):
    out = ["  LOAD_MODULE_VAR List", '  CALL_0 "new()"']
    for v in values:
        out += [f"  CONSTANT {num(v)}", '  CALL_1 "addCore_(_)"']
    out += [f"  STORE_MODULE_VAR {name}", "  POP"]
    return out


def seg_at(k):
    """Pushes segs[pos + k] (pos is local 2)."""
    return ["    LOAD_MODULE_VAR segs", "    LOAD_LOCAL_2", f"    CONSTANT {k}", '    CALL_1 "+(_)"', '    CALL_1 "[_]"']


def draw_case(kind, label, method, points, color):
    out = [f"  {label}:", "    LOAD_MODULE_VAR segs", "    LOAD_LOCAL_2", '    CALL_1 "[_]"', f"    CONSTANT {kind}",
           '    CALL_1 "==(_)"', f"    JUMP_IF {label}_no", "    LOAD_MODULE_VAR Drawing"]
    for k in range(points * 2):
        out += seg_at(2 + k)
    out += [f'    CONSTANT "{color}"'] + seg_at(1) + [f'    CALL_{points * 2 + 2} "{method}"', "    POP",
                                                    "    LOAD_LOCAL_2", f"    CONSTANT {2 + points * 2}",
                                                    '    CALL_1 "+(_)"', "    STORE_LOCAL 2", "    POP",
                                                    "    JUMP counted", f"  {label}_no:"]
    return out


def board(name, comment, segs, seconds, extra_draw=()):
    flat = [v for s in segs for v in s]
    lines = [f"; {line}" for line in comment] + [
        '.chunk "main"', '.fn "main"', "  .line 1", '  IMPORT_MODULE "drawing"', "  POP", '  IMPORT_VARIABLE "Drawing"',
        "  STORE_MODULE_VAR Drawing", "  POP"]
    lines += push_list("segs", flat)
    lines += [f"  CONSTANT {len(segs)}", "  STORE_MODULE_VAR total", "  POP",
              "  NULL", '  CONSTANT "Animation"', "  LOAD_MODULE_VAR Object", "  CLASS 0", "  STORE_MODULE_VAR Animation",
              "  END_CLASS",
              '.fn "stepFinalize()" arity=0', "  LOAD_MODULE_VAR Drawing", f"  CONSTANT {num(seconds)}",
              '  CALL_1 "setSceneDuration(_)"', "  POP", "  NULL", "  RETURN", "  END", ".end",
              'CLOSURE "stepFinalize()"', "  LOAD_MODULE_VAR Animation", '  METHOD_STATIC "stepFinalize()"',
              "; animateFrame(p): local 2 walks the list, local 3 counts segments drawn, local 4 is the limit",
              '.fn "animateFrame(_)" arity=1']
    lines += list(extra_draw)
    lines += ["  CONSTANT 0", "  CONSTANT 0", "  LOAD_LOCAL_1", "  LOAD_MODULE_VAR total", '  CALL_1 "*(_)"',
              '  CALL_0 "ceil"', "  next:", "    LOAD_LOCAL_3", "    LOAD_LOCAL 4", '    CALL_1 "<(_)"',
              "    JUMP_IF done"]
    lines += draw_case(1, "line", "line(_,_,_,_,_,_)", 2, INK)
    lines += draw_case(2, "quad", "quadraticBezier(_,_,_,_,_,_,_,_)", 3, INK)
    lines += draw_case(3, "cubic", "cubicBezier(_,_,_,_,_,_,_,_,_,_)", 4, INK)
    lines += ["    JUMP done", "  counted:", "    LOAD_LOCAL_3", "    CONSTANT 1", '    CALL_1 "+(_)"', "    STORE_LOCAL 3",
              "    POP", "    LOOP next", "  done:", "  NULL", "  RETURN", "  END", ".end",
              'CLOSURE "animateFrame(_)"', "  LOAD_MODULE_VAR Animation", '  METHOD_STATIC "animateFrame(_)"',
              "  NULL", "  RETURN", "  END", ".end", ""]
    with open(os.path.join(OUT, name + ".wasm"), "w") as f:
        f.write("\n".join(lines))


def native_text(x, y, text, size, weight, color=INK, font="Neythal", width=940):
    """Instructions drawing one native text (progress 1) at the start of animateFrame."""
    entries = [("text", f'"{text}"'), ("color", f'"{color}"'), ("fontFamily", f'"{font}"'), ("fontSize", num(size)),
               ("fontWeight", num(weight)), ("maxWidth", num(width)), ("alignment", '"left"'), ("drawProgress", "1")]
    out = ["  LOAD_MODULE_VAR Drawing", f"  CONSTANT {num(x)}", f"  CONSTANT {num(y)}", "  LOAD_MODULE_VAR Map",
           '  CALL_0 "new()"']
    for k, v in entries:
        out += [f'  CONSTANT "{k}"', f"  CONSTANT {v}", '  CALL_2 "addCore_(_,_)"']
    out += ['  CALL_3 "nativeText(_,_,_)"', "  POP"]
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    segs = []
    for face, text, y, size, pen in (
            ("rowmand", "Forces and motion", 80, 44, 3.0),
            ("futuram", "Newton's second law", 170, 30, 2.4),
            ("futural", "The acceleration of a body is the net force on it divided by its mass. Double the force "
                        "and the acceleration doubles; double the mass and it halves.", 250, 20, 1.8)):
        strokes, _ = text_strokes(face, text, 40, y, size)
        for s in strokes:
            segs += as_quads(s, pen)
    board("stroke_sample", ["A sample board: Latin h1, h2 and a paragraph in stroke fonts (Hershey faces), drawn in",
                            "writing order. Written by tools/models/samples/make_boards.py."], segs, 8)

    segs = []
    strokes, _ = text_strokes("futural", "Guava is the new Apple.", 40, 360, 36)
    for i, s in enumerate(strokes):  # every kind of curve: midpoint quadratics and the mixed form in turn
        segs += as_quads(s, 2.2) if i % 2 == 0 else as_mixed(s, 2.2)
    board("sentence", ["A sample board: one sentence in the simplex stroke face as line, quadratic and cubic",
                       "curves. Written by tools/models/samples/make_boards.py."], segs, 6)

    margin = [[1, 2.0, 90, 40, 90, 740]] + [[1, 1.0, 40, y, 1000, y] for y in range(120, 741, 60)]
    texts = native_text(110, 60, "ஒளிச்சேர்க்கை", 44, 700)
    texts += native_text(110, 150, "தாவரங்கள் உணவு தயாரிக்கும் முறை", 30, 700)
    texts += native_text(110, 240, "இலைகளில் உள்ள பச்சையம் சூரிய ஒளியைப் பயன்படுத்தி, நீரையும் கார்பன் டை ஆக்சைடையும் "
                                   "குளுக்கோஸாகவும் ஆக்ஸிஜனாகவும் மாற்றுகிறது. இதுவே ஒளிச்சேர்க்கை எனப்படும்.", 24, 400)
    board("tamil_board", ["A sample lesson board: a Tamil heading, subheading and paragraph as native text over a",
                          "ruled page. Written by tools/models/samples/make_boards.py."], margin, 4, texts)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the login page's seven slide animations: small Lottie shape animations of our own, each
packed as a dotLottie archive (a zip with manifest.json and animations/<name>.json) under the
names the page asks for. Deterministic: the same script writes the same bytes.

    /usr/bin/python3 tools/loaders/make_loaders.py [assets/loaders]
"""
import json
import math
import os
import sys
import zipfile

W, H, FR, OP = 512, 512, 30, 90  # 3 s loops


def hexrgb(h, a=1.0):
    return [int(h[0:2], 16) / 255, int(h[2:4], 16) / 255, int(h[4:6], 16) / 255, a]


def static(v):
    return {"a": 0, "k": v}


def keys(frames):
    """frames: [(t, value), ...] eased in and out. Each keyframe names its start and end value, and
    the last one only its time: the form rlottie reads."""
    vals = [v if isinstance(v, list) else [v] for _, v in frames]
    out = []
    for n, (t, _) in enumerate(frames[:-1]):
        out.append({"t": t, "s": vals[n], "e": vals[n + 1],
                    "i": {"x": [0.42], "y": [1]}, "o": {"x": [0.58], "y": [0]}})
    out.append({"t": frames[-1][0]})
    return {"a": 1, "k": out}


def prop(v):
    return v if isinstance(v, dict) else static(v)


def transform(p=(0, 0), a=(0, 0), s=100, r=0, o=100):
    sv = prop(s) if isinstance(s, dict) else static([s, s])
    return {"ty": "tr", "p": prop(list(p)) if not isinstance(p, dict) else p, "a": static(list(a)),
            "s": sv, "r": prop(r), "o": prop(o)}


def rect(x, y, w, h, r=0):
    return {"ty": "rc", "d": 1, "s": static([w, h]), "p": static([x, y]), "r": static(r)}


def ellipse(x, y, w, h=None):
    return {"ty": "el", "d": 1, "s": static([w, h if h is not None else w]), "p": static([x, y])}


def path(points, closed=False):
    n = len(points)
    return {"ty": "sh", "ks": static({"i": [[0, 0]] * n, "o": [[0, 0]] * n, "v": [list(p) for p in points], "c": closed})}


def fill(color, o=100):
    return {"ty": "fl", "c": static(hexrgb(color)), "o": prop(o), "r": 1}


def stroke(color, w=6, o=100):
    return {"ty": "st", "c": static(hexrgb(color)), "o": prop(o), "w": static(w), "lc": 2, "lj": 2}


def trim(end):
    return {"ty": "tm", "s": static(0), "e": prop(end), "o": static(0), "m": 1}


def group(items, **tr):
    return {"ty": "gr", "it": items + [transform(**tr)]}


def layer(name, shapes, p=(0, 0), a=(0, 0), s=100, r=0, o=100):
    ks = {"o": prop(o), "r": prop(r), "p": prop(list(p) + [0]) if not isinstance(p, dict) else p,
          "a": static(list(a) + [0]), "s": prop(s) if isinstance(s, dict) else static([s, s, 100])}
    return {"ddd": 0, "ty": 4, "nm": name, "sr": 1, "ks": ks, "ao": 0, "shapes": shapes,
            "ip": 0, "op": OP, "st": 0, "bm": 0}


def loop(a, b, half=OP // 2):
    """Value going a -> b -> a over one loop."""
    return keys([(0, a), (half, b), (OP, a)])


def person(x, y, shirt, skin="F2C9A0", arm_rotation=None):
    arm = group([rect(0, 36, 14, 72, 7), fill(skin)], p=(x + 34, y + 40), a=(0, 0), r=arm_rotation or 0)
    return [
        arm,
        group([ellipse(x, y - 40, 56), fill(skin)]),
        group([rect(x, y + 50, 76, 110, 30), fill(shirt)]),
    ]


def scene_teacher():
    board = layer("board", [group([rect(300, 200, 300, 190, 10), fill("2F5D50")]),
                            group([rect(300, 200, 312, 202, 14), stroke("8A5A3C", 10)])])
    chalk = []
    for i, (pts, start) in enumerate([([(180, 160), (230, 130), (280, 160), (330, 130)], 0),
                                      ([(180, 210), (260, 210)], 20), ([(290, 195), (290, 225)], 30),
                                      ([(275, 210), (305, 210)], 30), ([(330, 210), (400, 210)], 40),
                                      ([(180, 250), (380, 250)], 50)]):
        chalk.append(group([path(pts), stroke("F4F1E8", 5), trim(keys([(start, 0), (start + 18, 100), (OP - 6, 100), (OP, 0)]))]))
    teacher = layer("teacher", person(110, 330, "E0773C", arm_rotation=loop(-150, -115)))
    floor = layer("floor", [group([rect(256, 470, 512, 16, 8), fill("DCD3F2")])])
    return [teacher, layer("chalk", chalk), board, floor]


def scene_homework():
    pencil = layer("pencil", [group([rect(0, 0, 10, 70, 3), fill("F2B33D")]),
                              group([path([(-5, 35), (5, 35), (0, 50)], True), fill("5B4636")])],
                   p=keys([(0, [300, 300]), (30, [360, 310]), (60, [320, 322]), (OP, [300, 300])]), r=25)
    paper = layer("paper", [group([path([(265, 300 + 18 * i), (265 + 120 - 25 * i, 300 + 18 * i)]), stroke("9DB2E8", 3),
                                   trim(keys([(10 * i, 0), (10 * i + 20, 100), (OP - 5, 100), (OP, 0)]))]) for i in range(4)] +
                  [group([rect(330, 330, 170, 110, 6), fill("FFFFFF"), stroke("C9D1E6", 3)])])
    desk = layer("desk", [group([rect(300, 400, 380, 24, 8), fill("A06A42")]),
                          group([rect(160, 460, 16, 100, 4), fill("7E5235")]),
                          group([rect(440, 460, 16, 100, 4), fill("7E5235")])])
    student = layer("student", person(170, 300, "4C7BD9", arm_rotation=loop(-70, -55)),
                    p=keys([(0, [0, 0]), (45, [0, 4]), (OP, [0, 0])]))
    return [pencil, paper, student, desk]


def scene_science():
    flask = layer("flask", [group([path([(226, 170), (286, 170), (286, 250), (350, 400), (162, 400), (226, 250)], True),
                                   stroke("5A7BA8", 6)]),
                            group([path([(196, 330), (316, 330), (350, 400), (162, 400)], True), fill("58C98B")]),
                            group([path([(226, 170), (286, 170), (286, 250), (350, 400), (162, 400), (226, 250)], True),
                                   fill("E8F4FF")])])
    bubbles = []
    for i, (x, d) in enumerate([(230, 0), (256, 25), (280, 50), (245, 65)]):
        bubbles.append(group([ellipse(0, 0, 18 + 4 * (i % 2)), fill("B9F0D1")],
                             p=keys([(d % OP, [x, 380]), ((d + 40) % OP if d + 40 < OP else OP, [x + 10, 150])]),
                             o=keys([(d % OP, 100), (min(OP, d + 40), 0)])))
    stand = layer("stand", [group([rect(256, 420, 260, 18, 9), fill("8E97B5")])])
    atom = layer("atom", [group([ellipse(0, 0, 120, 44), stroke("F2A93B", 4)]),
                          group([ellipse(0, 0, 120, 44), stroke("F2A93B", 4)], r=60),
                          group([ellipse(0, 0, 120, 44), stroke("F2A93B", 4)], r=120),
                          group([ellipse(0, 0, 16), fill("E0773C")])],
                 p=(400, 150), r=keys([(0, 0), (OP, 360)]))
    return [layer("bubbles", bubbles), flask, stand, atom]


def scene_designer():
    screen = layer("screen", [group([rect(256, 220, 340, 220, 14), fill("2B3145")]),
                              group([rect(256, 220, 310, 190, 6), fill("F7F8FC")]),
                              group([rect(256, 360, 40, 60, 6), fill("8E97B5")]),
                              group([rect(256, 392, 140, 12, 6), fill("8E97B5")])])
    curve = layer("curve", [group([{"ty": "sh", "ks": static({"i": [[0, 0], [-40, 0], [-40, 0]], "o": [[40, 0], [40, 0], [0, 0]],
                                                                "v": [[130, 270], [256, 160], [380, 270]], "c": False})},
                                   stroke("E0773C", 6), trim(keys([(0, 0), (40, 100), (80, 100), (OP, 0)]))]),
                            group([path([(150, 180), (210, 180), (180, 140)], True), stroke("4C7BD9", 5),
                                   trim(keys([(20, 0), (55, 100), (80, 100), (OP, 0)]))])])
    pen = layer("pen", [group([rect(0, 0, 12, 80, 5), fill("4C7BD9")], r=35)],
                p=keys([(0, [140, 260]), (40, [380, 260]), (OP, [140, 260])]))
    palette = layer("palette", [group([ellipse(70 + 40 * i, 460, 26), fill(c)]) for i, c in
                                enumerate(["E0773C", "F2A93B", "58C98B", "4C7BD9", "9B6BD6"])],
                    s=keys([(0, [100, 100, 100]), (45, [104, 104, 100]), (OP, [100, 100, 100])]))
    return [pen, curve, screen, palette]


def scene_files():
    folder = layer("folder", [group([rect(256, 360, 260, 170, 16), fill("F2A93B")]),
                              group([rect(190, 270, 110, 30, 10), fill("E0952A")])])
    cards = []
    for i, (c, d) in enumerate([("FFFFFF", 0), ("E8F4FF", 20), ("FFF4E8", 40)]):
        cards.append(layer("card%d" % i, [group([rect(0, 0, 130, 160, 10), fill(c), stroke("C9D1E6", 3)]),
                                          group([path([(-40, -40), (40, -40)]), stroke("9DB2E8", 4)]),
                                          group([path([(-40, -15), (25, -15)]), stroke("9DB2E8", 4)])],
                           p=keys([(d, [100 + 150 * i, 140]), (d + 30, [256, 330]), (OP, [256, 330])]),
                           o=keys([(d, 100), (d + 30, 100), (d + 34, 0), (OP, 0)])))
    return cards + [folder]


def scene_upload():
    cloud = layer("cloud", [group([ellipse(200, 220, 130), fill("DDE8FF")]), group([ellipse(290, 200, 160), fill("DDE8FF")]),
                            group([ellipse(360, 240, 110), fill("DDE8FF")]), group([rect(280, 265, 250, 70, 35), fill("DDE8FF")])])
    arrow = layer("arrow", [group([rect(0, 20, 22, 80, 6), fill("4C7BD9")]),
                            group([path([(-40, -10), (40, -10), (0, -50)], True), fill("4C7BD9")])],
                  p=keys([(0, [280, 260]), (45, [280, 200]), (OP, [280, 260])]))
    bar = layer("bar", [group([rect(150, 0, 300, 22, 11), fill("58C98B")], p=(106, 420),
                              s=keys([(0, [0, 100]), (70, [100, 100]), (OP, [100, 100])])),
                        group([rect(256, 420, 300, 22, 11), fill("E3E6F0")])])
    return [arrow, cloud, bar]


def gear(teeth=8, r=70):
    pts = []
    for i in range(teeth * 2):
        a = math.pi * i / teeth
        rr = r if i % 2 == 0 else r * 0.78
        pts.append((round(rr * math.cos(a), 2), round(rr * math.sin(a), 2)))
    return pts


def scene_construction():
    page = layer("page", [group([path([(120, 150 + 30 * i), (260 + (i % 2) * 40, 150 + 30 * i)]), stroke("C9D1E6", 8)]) for i in range(5)] +
                 [group([rect(220, 260, 260, 320, 12), fill("FFFFFF"), stroke("C9D1E6", 4)])])
    big = layer("gear", [group([path(gear(), True), fill("8E97B5")]), group([ellipse(0, 0, 40), fill("FFFFFF")])],
                p=(380, 330), r=keys([(0, 0), (OP, 360)]))
    small = layer("gear2", [group([path(gear(6, 40), True), fill("F2A93B")]), group([ellipse(0, 0, 22), fill("FFFFFF")])],
                  p=(445, 240), r=keys([(0, 0), (OP, -480)]))
    stripes = layer("stripes", [group([path([(100 + 40 * i, 482), (116 + 40 * i, 458)]), stroke("F2C230", 10)]) for i in range(9)] +
                    [group([rect(256, 470, 360, 30, 6), fill("2B3145")])])
    return [small, big, page, stripes]


SCENES = {
    "math-teacher-near-the-blackboard": scene_teacher,
    "student-doing-homework-at-desk": scene_homework,
    "school-science-project": scene_science,
    "graphic-designer-s-workspace": scene_designer,
    "collaborative-file-organization": scene_files,
    "waiting-for-upload-or-download": scene_upload,
    "page-is-under-construction": scene_construction,
}


def animation(name, layers):
    for i, l in enumerate(layers):
        l["ind"] = i + 1
    return {"v": "5.7.4", "fr": FR, "ip": 0, "op": OP, "w": W, "h": H, "nm": name, "ddd": 0, "assets": [], "layers": layers}


def write(folder, name, anim):
    stamp = (2024, 1, 1, 0, 0, 0)
    with zipfile.ZipFile(os.path.join(folder, name + ".lottie"), "w", zipfile.ZIP_DEFLATED) as z:
        manifest = {"version": "1", "generator": "plumo make_loaders.py", "animations": [{"id": name}]}  # rlottie reads "ty" first: keys keep their order
        for entry, data in (("manifest.json", manifest), ("animations/%s.json" % name, anim)):
            info = zipfile.ZipInfo(entry, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, json.dumps(data, separators=(",", ":")))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "assets", "loaders")
    os.makedirs(folder, exist_ok=True)
    for name, scene in SCENES.items():
        write(folder, name, animation(name, scene()))


if __name__ == "__main__":
    main()

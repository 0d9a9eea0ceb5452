"""Writes assets/experiments/skull.obj: a low-poly skull made from a UV sphere. The cranium is the
sphere stretched front to back; the face below the brow is pulled in, the jaw narrowed and pulled
down, and the eye sockets and nose pressed in. Only "v" and "f" records, triangles, y up, about
one unit across.

    /usr/bin/python3 tools/models/samples/make_skull.py
"""
import math
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
RINGS, SEGMENTS = 14, 20


def shape(theta, phi):
    """A point of the skull for polar angle theta (0 top, pi bottom) and azimuth phi (0 faces +z)."""
    x, y, z = math.sin(theta) * math.sin(phi), math.cos(theta), math.sin(theta) * math.cos(phi)
    x *= 0.78
    z *= 1.05
    if y < 0.1:  # below the brow: the face narrows and the jaw hangs
        t = (0.1 - y) / 1.1
        x *= 1 - 0.35 * t
        z = z * (1 - 0.25 * t) if z > 0 else z * (1 - 0.75 * t)
        y -= 0.35 * t * max(z, 0)
    for ex in (-0.3, 0.3):  # eye sockets
        d = math.hypot(x - ex, y + 0.05)
        if z > 0.4 and d < 0.22:
            z -= 0.16 * (1 - d / 0.22)
    if z > 0.4 and abs(x) < 0.1 and -0.45 < y < -0.2:  # nose
        z -= 0.12
    return x, y, z


def main():
    verts = [(0.0, 1.0, 0.0)]
    for r in range(1, RINGS):
        theta = math.pi * r / RINGS
        for s in range(SEGMENTS):
            verts.append(shape(theta, 2 * math.pi * s / SEGMENTS))
    verts.append(shape(math.pi - 1e-6, 0.0))
    bottom = len(verts)  # 1-based index of the last vertex
    faces = []
    ring = lambda r, s: 2 + (r - 1) * SEGMENTS + (s % SEGMENTS)  # noqa: E731
    for s in range(SEGMENTS):
        faces.append((1, ring(1, s + 1), ring(1, s)))
        for r in range(1, RINGS - 1):
            a, b, c, d = ring(r, s), ring(r, s + 1), ring(r + 1, s + 1), ring(r + 1, s)
            faces += [(a, b, c), (a, c, d)]
        faces.append((bottom, ring(RINGS - 1, s), ring(RINGS - 1, s + 1)))
    with open(os.path.join(ROOT, "assets", "experiments", "skull.obj"), "w") as f:
        f.write("# A low-poly skull, made by tools/models/samples/make_skull.py\n")
        for v in verts:
            f.write("v %.4f %.4f %.4f\n" % v)
        for a, b, c in faces:
            f.write(f"f {a} {c} {b}\n")


if __name__ == "__main__":
    main()

"""Feature rows through the engine's own encoder (tessary_encode in Corvisk.so), fed as the app feeds it.

The canvas hands the reader float x, y with y negated (up is positive) and t the pen's cumulative path
length across the segment's strokes; this module does the same, so training sees the app's features.
"""
import ctypes
import glob
import os

import numpy as np


class _Params(ctypes.Structure):
    _fields_ = [("resample_step", ctypes.c_double), ("fit_tolerance", ctypes.c_double),
                ("max_arm_ratio", ctypes.c_double), ("max_time_coeff", ctypes.c_double),
                ("max_points", ctypes.c_uint32)]


def _library():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    path = os.environ.get("CORVISK_SO")
    if not path:
        found = glob.glob(os.path.join(root, "build", "**", "Corvisk.so"), recursive=True)
        if not found:
            raise SystemExit("Corvisk.so not found: build the engine first (ninja -C build Corvisk) or set CORVISK_SO")
        path = found[0]
    lib = ctypes.CDLL(path)
    lib.tessary_default_params.restype = _Params
    lib.tessary_encode.restype = ctypes.c_int32
    lib.tessary_encode.argtypes = [ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32,
                                   ctypes.POINTER(ctypes.c_double), ctypes.c_uint32, _Params]
    return lib


_lib = _library()
_params = _lib.tessary_default_params()


def app_points(strokes):
    """Screen-space strokes -> (points (n, 3) float64, stroke lengths), as the canvas builds them."""
    pts, lens, t, prev = [], [], 0.0, None
    for s in strokes:
        s = s.astype(np.float32).astype(np.float64)
        for k, (x, y) in enumerate(s):
            if k > 0:
                t += float(np.hypot(x - prev[0], y - prev[1]))
            prev = (x, y)
            # InkPoint holds float x, y: narrow as the wire does.
            pts.append((float(np.float32(x)), float(np.float32(-y)), t))
        lens.append(len(s))
    return np.array(pts, dtype=np.float64).reshape(-1, 3), np.array(lens, dtype=np.uint32)


def encode(strokes):
    pts, lens = app_points(strokes)
    if len(lens) == 0:
        return np.zeros((0, 10), dtype=np.float32)
    cap = max(64, len(pts) * 2)
    while True:
        out = np.zeros((cap, 10), dtype=np.float64)
        n = _lib.tessary_encode(pts.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                                lens.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32)), len(lens),
                                out.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), cap, _params)
        if n >= 0:
            return out[:n].astype(np.float32)
        if -n <= cap:
            raise RuntimeError("tessary_encode failed")
        cap = -n

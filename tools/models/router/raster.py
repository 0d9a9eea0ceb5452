"""The script router's input picture, drawn by the engine's rasteriser (engine/vision/ink_raster.cpp)
compiled with a small C shim, from the points the app hands the engine (features.app_points)."""
import ctypes
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ROOT = os.path.dirname(ROOT)
sys.path.insert(0, os.path.dirname(HERE))
from features import app_points  # noqa: E402

H, W = 48, 192  # the shipped router's input: [1, 3, 48, 192]
_SO = "/tmp/plumo-router-raster.so"


def _build():
    srcs = [os.path.join(HERE, "raster_shim.cpp"), os.path.join(ROOT, "engine/vision/ink_raster.cpp")]
    if not os.path.exists(_SO) or any(os.path.getmtime(s) > os.path.getmtime(_SO) for s in srcs):
        subprocess.check_call(["g++", "-O2", "-std=c++20", "-shared", "-fPIC", "-I" + ROOT, *srcs, "-o", _SO + ".tmp"])
        os.replace(_SO + ".tmp", _SO)
    lib = ctypes.CDLL(_SO)
    lib.router_render.restype = None
    lib.router_render.argtypes = [ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32,
                                  ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint8)]
    return lib


_lib = _build()


def render(strokes, h=H, w=W):
    """Page strokes (y down) -> uint8 image [3, h, w] (channel-planar, as the tensor takes it)."""
    pts, lens = app_points(strokes)
    pts = np.ascontiguousarray(pts, dtype=np.float64)
    out = np.zeros(h * w * 3, dtype=np.uint8)
    _lib.router_render(pts.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                       lens.ctypes.data_as(ctypes.POINTER(ctypes.c_uint32)), len(lens), h, w,
                       out.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)))
    return out.reshape(h, w, 3).transpose(2, 0, 1).copy()

// plumo_shell's top-level window on the test display, found by process id, and its pixels.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/types.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace plumo::xtest {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A window that goes away between two requests is not worth ending the process for.
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }

inline DisplayPtr openDisplay() {
  XSetErrorHandler(ignoreXError);
  return DisplayPtr(XOpenDisplay(nullptr));
}

// _NET_WM_PID of a window, 0 when it has none.
inline pid_t windowPid(Display* d, Window w) {
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
    XFree(data);
  }
  return pid;
}

// The largest mapped top-level window of `pid`, or None.
inline Window findTopLevel(Display* d, pid_t pid) {
  Window root = DefaultRootWindow(d), parent = None, *children = nullptr;
  unsigned int n = 0;
  Window best = None;
  long bestArea = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return None;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (windowPid(d, children[i]) != pid) continue;
    long area = static_cast<long>(a.width) * a.height;
    if (area > bestArea) best = children[i], bestArea = area;
  }
  if (children != nullptr) XFree(children);
  return best;
}

// One grab of a window's pixels as 0xFFRRGGBB.
struct Shot {
  int x = 0, y = 0;  // the window's position on the root
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
  uint32_t at(int px, int py) const { return argb[static_cast<size_t>(py) * width + px]; }
};

inline bool grab(Display* d, Window w, Shot& out) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  Window child = None;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &out.x, &out.y, &child);
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  out.width = a.width;
  out.height = a.height;
  out.argb.resize(static_cast<size_t>(a.width) * a.height);
  bool direct = std::endian::native == std::endian::little && img->bits_per_pixel == 32 &&
                img->byte_order == LSBFirst && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                img->blue_mask == 0xFF;
  for (int py = 0; py < a.height; ++py) {
    uint32_t* row = &out.argb[static_cast<size_t>(py) * a.width];
    if (direct) {
      std::memcpy(row, img->data + static_cast<size_t>(py) * img->bytes_per_line, sizeof(uint32_t) * a.width);
      for (int px = 0; px < a.width; ++px) row[px] |= 0xFF000000u;
    } else {
      for (int px = 0; px < a.width; ++px) row[px] = 0xFF000000u | (XGetPixel(img, px, py) & 0xFFFFFFu);
    }
  }
  XDestroyImage(img);
  return true;
}

// Each channel within `tolerance` of the other colour's.
inline bool near(uint32_t a, uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift <= 16; shift += 8) {
    int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

// Dark enough to be ink on paper: every channel well below the paper's.
inline bool isInk(uint32_t c) { return ((c >> 16) & 0xFF) < 0x90 && ((c >> 8) & 0xFF) < 0x90 && (c & 0xFF) < 0xA0; }

}  // namespace plumo::xtest

#include "tests/journeys/input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>
#include <thread>

namespace plumo::journey {

Hands::Hands(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

Hands::~Hands() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void Hands::sync() { XSync(display_, False); }

void Hands::move(double x, double y) {
  XTestFakeMotionEvent(display_, -1, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), CurrentTime);
  sync();
}

void Hands::tap(double x, double y) {
  move(x, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void Hands::draw(const Path& path) {
  if (path.empty()) return;
  // A hand's pace is not a metronome: each sample comes a little early or late.
  auto pause = [&] {
    seed_ = seed_ * 1103515245u + 12345u;
    double jitter = ((seed_ >> 16) % 1000) / 1000.0 - 0.5;  // -0.5 .. 0.5
    std::this_thread::sleep_for(sampleInterval + std::chrono::microseconds(static_cast<long>(jitter * 3000)));
  };
  move(path[0].x, path[0].y);
  pause();
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  sync();
  pause();
  for (size_t i = 1; i < path.size(); ++i) {
    double dx = path[i].x - path[i - 1].x, dy = path[i].y - path[i - 1].y;
    int n = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dy) / step)));
    for (int k = 1; k <= n; ++k) {
      move(path[i - 1].x + dx * k / n, path[i - 1].y + dy * k / n);
      pause();
    }
  }
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

namespace {

struct Key {
  KeyCode code = 0;
  bool shift = false;
};

Key keyFor(Display* d, KeySym sym) {
  Key k{XKeysymToKeycode(d, sym), false};
  if (k.code != 0 && XkbKeycodeToKeysym(d, k.code, 0, 0) != sym && XkbKeycodeToKeysym(d, k.code, 0, 1) == sym)
    k.shift = true;
  return k;
}

void press(Display* d, KeyCode code, bool down) { XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime); }

}  // namespace

void Hands::type(const std::string& text) {
  KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  for (char c : text) {
    KeySym sym = c == '\n' ? XK_Return : c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c));
    Key k = keyFor(display_, sym);
    if (k.code == 0) continue;
    if (k.shift) press(display_, shift, true);
    press(display_, k.code, true);
    press(display_, k.code, false);
    if (k.shift) press(display_, shift, false);
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void Hands::key(const std::string& chord) {
  std::vector<KeyCode> held;
  std::stringstream ss(chord);
  std::vector<std::string> parts;
  for (std::string p; std::getline(ss, p, '+');) parts.push_back(p);
  static const std::map<std::string, KeySym> modifiers{
      {"ctrl", XK_Control_L}, {"shift", XK_Shift_L}, {"alt", XK_Alt_L}, {"super", XK_Super_L}};
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = modifiers.find(parts[i]);
    if (m == modifiers.end()) continue;
    held.push_back(XKeysymToKeycode(display_, m->second));
    press(display_, held.back(), true);
  }
  KeySym sym = XStringToKeysym(parts.back().c_str());
  if (sym == NoSymbol && parts.back().size() == 1) sym = static_cast<unsigned char>(parts.back()[0]);
  KeyCode code = XKeysymToKeycode(display_, sym);
  if (code != 0) {
    press(display_, code, true);
    press(display_, code, false);
  }
  for (auto it = held.rbegin(); it != held.rend(); ++it) press(display_, *it, false);
  sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

// ---- print letters ----

namespace {

constexpr double kAdvance = 0.7;  // of the size, per letter

// A part of an ellipse in a letter's unit box, from angle a0 to a1 (degrees, y down).
Path arc(double cx, double cy, double rx, double ry, double a0, double a1) {
  Path p;
  int n = std::max(6, static_cast<int>(std::abs(a1 - a0) / 12));
  for (int i = 0; i <= n; ++i) {
    double a = (a0 + (a1 - a0) * i / n) * std::numbers::pi / 180;
    p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return p;
}

Path join(Path a, const Path& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Strokes of one letter in a unit box: y 0 is the ascender line, 0.5 the x-height, 1 the baseline.
std::vector<Path> glyph(char c) {
  switch (c) {
    case 'a': return {join(arc(0.25, 0.75, 0.22, 0.24, -20, -350), Path{{0.47, 0.5}, {0.47, 1.0}})};
    case 'c': return {arc(0.27, 0.75, 0.24, 0.25, -40, -320)};
    case 'd': return {arc(0.25, 0.75, 0.22, 0.24, -10, -350), Path{{0.5, 0.0}, {0.5, 1.0}}};
    case 'e': return {join(Path{{0.03, 0.75}, {0.48, 0.75}}, arc(0.26, 0.75, 0.23, 0.25, 0, -310))};
    case 'g': return {arc(0.25, 0.72, 0.22, 0.22, -10, -350), join(Path{{0.48, 0.5}, {0.48, 1.1}}, arc(0.26, 1.1, 0.22, 0.2, 0, 160))};
    case 'h': return {Path{{0.03, 0.0}, {0.03, 1.0}}, join(arc(0.25, 0.72, 0.21, 0.2, 180, 360), Path{{0.46, 1.0}})};
    case 'i': return {Path{{0.2, 0.5}, {0.2, 1.0}}, Path{{0.2, 0.3}, {0.21, 0.32}}};
    case 'l': return {Path{{0.15, 0.0}, {0.15, 1.0}}};
    case 'n': return {Path{{0.03, 0.5}, {0.03, 1.0}}, join(arc(0.25, 0.72, 0.21, 0.2, 180, 360), Path{{0.46, 1.0}})};
    case 'o': return {arc(0.26, 0.75, 0.23, 0.25, -90, 270)};
    case 'r': return {Path{{0.05, 0.5}, {0.05, 1.0}}, arc(0.3, 0.72, 0.25, 0.2, 180, 290)};
    case 's': return {Path{{0.45, 0.56}, {0.3, 0.5}, {0.1, 0.52}, {0.05, 0.62}, {0.15, 0.72}, {0.38, 0.78}, {0.46, 0.88},
                           {0.38, 0.98}, {0.18, 1.0}, {0.02, 0.94}}};
    case 't': return {Path{{0.2, 0.15}, {0.2, 1.0}}, Path{{0.02, 0.5}, {0.4, 0.5}}};
    case 'u': return {join(join(Path{{0.03, 0.5}}, arc(0.24, 0.8, 0.21, 0.2, 180, 0)), Path{{0.45, 0.5}, {0.45, 1.0}})};
    case 'w': return {Path{{0.0, 0.5}, {0.14, 1.0}, {0.28, 0.6}, {0.42, 1.0}, {0.56, 0.5}}};
    case 'x': return {Path{{0.03, 0.5}, {0.45, 1.0}}, Path{{0.45, 0.5}, {0.03, 1.0}}};
    case 'y': return {Path{{0.03, 0.5}, {0.25, 1.0}}, Path{{0.47, 0.5}, {0.2, 1.3}}};
    case '2': return {join(arc(0.25, 0.25, 0.22, 0.22, 200, 380), Path{{0.03, 1.0}, {0.5, 1.0}})};
    case '3': return {join(arc(0.24, 0.25, 0.22, 0.23, 200, 450), arc(0.24, 0.74, 0.25, 0.26, 270, 520))};
    case '5': return {join(Path{{0.45, 0.0}, {0.08, 0.0}, {0.05, 0.45}}, arc(0.24, 0.7, 0.24, 0.28, 230, 500))};
    case '+': return {Path{{0.03, 0.62}, {0.47, 0.62}}, Path{{0.25, 0.4}, {0.25, 0.84}}};
    case '=': return {Path{{0.03, 0.52}, {0.47, 0.52}}, Path{{0.03, 0.74}, {0.47, 0.74}}};
    case '-': return {Path{{0.03, 0.66}, {0.47, 0.66}}};
    default: return {Path{{0.05, 0.5}, {0.45, 0.5}, {0.45, 1.0}, {0.05, 1.0}, {0.05, 0.5}}};
  }
}

}  // namespace

std::vector<Path> printedText(const std::string& text, double x, double y, double size) {
  std::vector<Path> out;
  double left = x;
  for (char c : text) {
    if (c != ' ') {
      for (Path p : glyph(c)) {
        for (Point& pt : p) pt = {left + pt.x * size, y + pt.y * size};
        out.push_back(std::move(p));
      }
    }
    left += kAdvance * size;
  }
  return out;
}

double printedWidth(const std::string& text, double size) { return static_cast<double>(text.size()) * kAdvance * size; }

}  // namespace plumo::journey

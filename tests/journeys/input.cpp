/*
 * Turns a journey's taps, wheel turns, pen strokes and typed text into XTest events on one X
 * display connection, which the constructor opens and the destructor closes. Pointer gestures go
 * through move(), which rounds to whole screen pixels and syncs. Keys are looked up in the
 * server's current keyboard map before they are sent. The short sleeps give the app time to see a
 * press and its release as separate events.
 */
#include "tests/journeys/input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <sstream>
#include <thread>

namespace plumo::journey {

Hands::Hands(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

Hands::~Hands() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Waits until the server has processed the queued requests, so a sleep that follows starts after
// the event was injected. False leaves incoming events in the queue.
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

void Hands::wheel(double x, double y, int clicks) {
  move(x, y);
  // X delivers wheel turns as clicks of button 5 (down) and button 4 (up). Zero clicks only moves
  // the pointer.
  const unsigned button = clicks > 0 ? 5 : 4;
  for (int i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

void Hands::draw(const Path& path) {
  if (path.empty()) return;
  // A hand's pace is not a metronome: each sample comes a little early or late.
  auto pause = [&] {
    // The seed starts fixed and carries over between strokes, so a run repeats the same sequence
    // of pauses.
    seed_ = seed_ * 1103515245u + 12345u;
    // A draw of 250 gives -0.25, which is 750 microseconds early: 7583 instead of the default
    // 8333.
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
    // A 10 pixel segment at step 3 becomes 4 moves of 2.5 pixels. The minimum of 1 keeps a
    // repeated point as a sample and avoids dividing by zero.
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
  // Shift is needed only when the symbol sits on the key's second level: on a US layout "A" shares
  // a key with "a", which holds the first.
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
    // A character the current layout has no key for is dropped silently.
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
  // All parts but the last are modifiers, held in the order given; an unknown one is skipped.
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
  // Releases in reverse order, even when the key itself was not found, so no modifier stays down
  // for later input.
  for (auto it = held.rbegin(); it != held.rend(); ++it) press(display_, *it, false);
  sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

}  // namespace plumo::journey

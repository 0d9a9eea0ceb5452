// A UiRoot on the fake clock, with helpers to find laid-out rectangles by semantic label and
// to send pointer and key events.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/async/fake_scheduler.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::ui {
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }
inline void PrintTo(const Rect& r, std::ostream* os) { *os << r.x << "," << r.y << " " << r.width << "x" << r.height; }
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << "," << p.y << ")"; }
}  // namespace plumo::ui

namespace plumo::ui::test {

// A box that shows up in the semantic dump under `label`.
inline El tagged(std::string label, El child = nullptr, double w = NAN, double h = NAN) {
  BoxProps p;  // set field by field: GCC 12 misreports the designated form as uninitialised
  p.width = w;
  p.height = h;
  p.semanticRole = "box";
  p.semanticLabel = std::move(label);
  p.child = std::move(child);
  return box(std::move(p));
}

struct UiFixture : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  UiRoot root{clock};

  void show(El e, Size view = {400, 300}) {
    root.resize(view);
    root.setContent(std::move(e));
    root.flush();
  }
  std::optional<Rect> rectOf(const std::string& label) {
    for (auto& s : root.semantics())
      if (s.label == label) return s.rect;
    return std::nullopt;
  }
  bool shows(const std::string& label) { return rectOf(label).has_value(); }

  void pointer(PointerPhase ph, Point at, int id = 0, PointerKind kind = PointerKind::touch, uint32_t buttons = kPrimaryButton) {
    PointerEvent e;
    e.phase = ph;
    e.kind = kind;
    e.pointer = id;
    e.position = at;
    e.buttons = buttons;
    root.dispatchPointer(e);
  }
  void tap(Point at, int id = 0) {
    pointer(PointerPhase::down, at, id);
    pointer(PointerPhase::up, at, id);
  }
  bool key(uint32_t keyval, uint32_t mods = 0) {
    KeyEvent k;
    k.keyval = keyval;
    k.modifiers = mods;
    return root.dispatchKey(k);
  }
};

}  // namespace plumo::ui::test

// The live lesson screen on a real state (real engine, fake learning service, fake clock), shown
// headless in a 1000 x 1200 root: one paragraph by default, pen strokes drawn as a student would.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "desk/lesson/lesson_canvas.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/focus.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {

inline constexpr const char* kParagraph = "Heat flows from the hot body to the cold one until both are equally warm.";

struct LessonCanvasTest : app::test::DeskTest {
  LessonCanvasTest() { state.resolvedCourseId = 7; }
  ~LessonCanvasTest() override { root.reset(); }

  Json doc() {
    return Json{{"blocks", Json::array({{{"id", "p1"}, {"type", "paragraph"}, {"data", {{"text", kParagraph}}}}})}};
  }
  LessonCanvasProps props(std::optional<int64_t> item = 42) {
    return {.appState = &state, .itemId = item, .document = doc(), .markdown = std::string("# Heat"),
            .title = std::string(""), .onBack = [] {}, .media = [] { return std::unique_ptr<LessonMediaPlayer>(); },
            .typingInTextField = [this] { return typing; }};
  }
  ui::UiRoot& show(LessonCanvasProps p) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({1000, 1200});
    root->setContent(lessonCanvas(std::move(p)));
    root->flush();
    clock.runDue();
    root->flush();
    return *root;
  }
  void close() {
    root->setContent(ui::box({}));
    root->flush();
  }
  bool until(const std::function<bool()>& f) {
    return pumpUntil([&] {
      clock.runDue();
      root->flush();
      return f();
    });
  }
  void key(uint32_t k, uint32_t mods) { root->dispatchKey({.keyval = k, .modifiers = mods}); }
  // A pen stroke along the lower part of the paragraph's first line, from one x to another.
  void penLine(double fromX, double toX) {
    auto para = test::find(*root, "text", kParagraph);
    ASSERT_TRUE(para);
    double y = para->rect.y + 18;
    penDrag({para->rect.x + fromX, y}, {para->rect.x + toX, y});
  }
  // The pen down at `from`, moved in 20 steps of 8 ms to `to`, and up.
  void penDrag(ui::Point from, ui::Point to) {
    ui::PointerEvent e;
    e.kind = ui::PointerKind::pen;
    e.phase = ui::PointerPhase::down;
    e.position = from;
    root->dispatchPointer(e);
    for (int i = 1; i <= 20; ++i) {
      clock.advance(async::Millis(8));
      e.phase = ui::PointerPhase::move;
      e.position = {from.x + (to.x - from.x) * i / 20.0, from.y + (to.y - from.y) * i / 20.0};
      root->dispatchPointer(e);
    }
    e.phase = ui::PointerPhase::up;
    root->dispatchPointer(e);
    root->flush();
  }

  std::unique_ptr<ui::UiRoot> root;
  bool typing = false;
};

}  // namespace plumo::desk

// The lesson's ink layer draws a pen sample as a frame of only what the sample changed, through the
// page's cached picture: painted that way sample after sample, the window holds the same pixels as
// a full repaint of the page.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/desk/lesson/lesson_canvas_fixture.h"
#include "tests/ui/area_frames.h"
#include "ui/paint.h"

namespace plumo::desk {
namespace {

// The page's picture drawn afresh, then the window.
std::unique_ptr<ui::ImageSurface> fullRepaint(ui::UiRoot& root) {
  const ui::Node* page = ui::findByKey(root.top(), "lesson-page-root");
  if (page) ui::invalidateBoundaries(const_cast<ui::Node*>(page));
  return root.render(1);
}

TEST_F(LessonCanvasTest, PenSamplesDrawnAsAreaFramesMatchAFullRepaint) {
  auto& r = show(props());
  // The broad highlighter: translucent and wide, so an area short of its width leaves edges behind.
  state.brush = {.tool = app::BrushTool::highlighter, .size = app::BrushSize::large};
  r.setContent(lessonCanvas(props()));
  r.flush();
  auto para = test::find(r, "text", kParagraph);
  ASSERT_TRUE(para);
  ui::test::AreaFrames frames(r);
  for (int stroke = 0; stroke < 2; ++stroke) {
    ui::PointerEvent e;
    e.kind = ui::PointerKind::pen;
    for (int i = 0; i <= 30; ++i) {
      e.phase = i == 0 ? ui::PointerPhase::down : ui::PointerPhase::move;
      e.position = {para->rect.x + 10 + i * 12.0, para->rect.y + 14 + stroke * 8 + 9 * std::sin(i * 0.6)};
      clock.advance(async::Millis(8));
      r.dispatchPointer(e);
      frames.frame();
      if (i % 10 == 0) {
        ASSERT_EQ(frames.differences(*fullRepaint(r)), 0) << "stroke " << stroke << ", sample " << i;
      }
    }
    ASSERT_EQ(frames.differences(*fullRepaint(r)), 0) << "stroke " << stroke << " before the pen lifts";
    e.phase = ui::PointerPhase::up;
    r.dispatchPointer(e);
    frames.frame();
  }
  EXPECT_EQ(state.loadLessonInk(42).size(), 2u);
  EXPECT_GE(frames.areaFrames, 2 * 31);
  EXPECT_LT(frames.areaPixels / frames.areaFrames, 1000 * 1200 / 20.0);
  EXPECT_EQ(frames.differences(*fullRepaint(r)), 0);
}

}  // namespace
}  // namespace plumo::desk

// The question's ink layer draws a pen sample as a frame of only what the sample changed: painted
// that way sample after sample, the window holds the same pixels as a full repaint.
#include <gtest/gtest.h>

#include "canvas/painting/ink_program.h"
#include "desk/exam/question_annot.h"
#include "desk/exam/question_ink_layer.h"
#include "desk/exam/question_slip.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "tests/ui/area_frames.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using ui::El;

const char* kText = "Find the speed of the car on the bridge when the brakes are applied";

struct QuestionInkFrames : app::test::DeskTest {
  ~QuestionInkFrames() override { root.reset(); }
  void drawTwoStrokes(std::shared_ptr<const canvas::InkProgram> shader, app::BrushConfig brush);
  std::unique_ptr<ui::UiRoot> root;
};

// With the ink program a sample's frame is its new segments; on the outline route (no program) the
// outline hangs on every point, so the frame is the layer. The broad highlighter is translucent and
// wide: an area that left out the ink's width would leave the stroke's edges behind.
TEST_F(QuestionInkFrames, PenSamplesDrawnAsAreaFramesMatchAFullRepaint) {
  struct Case {
    bool program;
    app::BrushConfig brush;
  };
  for (const Case& c : {Case{true, {.tool = app::BrushTool::highlighter, .size = app::BrushSize::large}},
                        Case{true, {.tool = app::BrushTool::pen}},
                        Case{false, {.tool = app::BrushTool::pen}}}) {
    SCOPED_TRACE(std::string(c.program ? "ink program, tool " : "outline route, tool ") +
                 std::to_string(static_cast<int>(c.brush.tool)));
    drawTwoStrokes(c.program ? canvas::prepareInkProgram() : nullptr, c.brush);
  }
}

void QuestionInkFrames::drawTwoStrokes(std::shared_ptr<const canvas::InkProgram> shader, app::BrushConfig brush) {
  ui::NodeKeyMap blocks;
  std::vector<QuestionAnnot> got;
  auto build = [&] {
    QuestionVM vm{.number = 1, .meta = "Physics", .text = kText, .options = {"ten", "twenty"}};
    El slip = questionSlip({.vm = vm, .questionId = 5, .blockKeys = &blocks, .bare = true});
    return ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::align(ui::Alignment::topLeft(), slip),
                     questionInkLayer({.annotations = got, .blockKeys = &blocks, .shader = shader,
                                       .onAnnot = [&](QuestionAnnot a) { got.push_back(std::move(a)); },
                                       .brush = brush})}});
  };
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({640, 360});
  root->setContent(build());
  root->flush();
  auto prompt = test::find(*root, "text", kText);
  ASSERT_TRUE(prompt);
  ui::test::AreaFrames frames(*root);

  // A wavy stroke across the prompt, a frame after each sample; then a second stroke over the
  // committed first one, where the layer's images overlap.
  for (int stroke = 0; stroke < 2; ++stroke) {
    double y = prompt->rect.y + 10 + stroke * 6;
    ui::PointerEvent e;
    e.kind = ui::PointerKind::pen;
    for (int i = 0; i <= 40; ++i) {
      e.phase = i == 0 ? ui::PointerPhase::down : ui::PointerPhase::move;
      e.position = {prompt->rect.x + 20 + i * 9.0, y + 7 * std::sin(i * 0.5)};
      clock.advance(async::Millis(8));
      root->dispatchPointer(e);
      frames.frame();
      if (i % 8 == 0) {
        auto full = root->render(1);
        ASSERT_EQ(frames.differences(*full), 0) << "stroke " << stroke << ", sample " << i;
      }
    }
    auto full = root->render(1);
    ASSERT_EQ(frames.differences(*full), 0) << "stroke " << stroke << " before the pen lifts";
    e.phase = ui::PointerPhase::up;
    root->dispatchPointer(e);
    root->setContent(build());  // the owner hands the new annotation back
    frames.frame();
  }
  EXPECT_EQ(got.size(), 2u);
  // Every sample took an area frame, each a small part of the window.
  EXPECT_GE(frames.areaFrames, 2 * 40);
  if (shader) {
    EXPECT_LT(frames.areaPixels / frames.areaFrames, 640 * 360 / 20.0);
  }
  EXPECT_EQ(frames.differences(*root->render(1)), 0);
}

}  // namespace
}  // namespace plumo::desk

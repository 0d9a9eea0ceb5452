// The committed-ink image of an overlay layer: it paints what drawing the strokes directly paints,
// and only a new key draws it again.
#include "canvas/painting/ink_patch.h"

#include "tests/canvas/painting_surface.h"

#include <gtest/gtest.h>

#include <cstring>

namespace plumo::canvas {
namespace {

// Three rows of ink with a slight zigzag: two pens of different colours and a highlighter, so that
// more than one tool and colour goes through the patch.
app::StrokeList someInk() {
  app::StrokeList list;
  for (int i = 0; i < 3; ++i) {
    app::CommittedStroke s;
    for (int p = 0; p < 30; ++p) s.points.push_back({120.0 + p * 4, 200.0 + i * 30 + (p % 5), 1.5});
    s.tool = i == 2 ? app::BrushTool::highlighter : app::BrushTool::pen;
    s.color = i == 1 ? 0xFF2255AA : 0xFF0D0D0D;
    list.push_back(app::makeStroke(std::move(s)));
  }
  return list;
}

using Canvas = PaintingSurface;

TEST(InkPatch, PaintsWhatTheStrokesPaintDirectly) {
  std::shared_ptr<const InkProgram> program = prepareInkProgram();
  // Both pixel ratios run with and without the ink program, as each pairing draws differently.
  for (auto [ratio, withProgram] : {std::pair{1.0, false}, {2.0, false}, {1.0, true}, {2.0, true}}) {
    SCOPED_TRACE(testing::Message() << ratio << (withProgram ? " through the ink program" : " as outlines"));
    app::StrokeList ink = someInk();
    PagePainter look;
    look.inkProgram = withProgram ? program.get() : nullptr;
    look.strokes = &ink;
    // Fits the 768-unit page width to the 640-wide canvas.
    look.scale = 640.0 / 768;
    look.paper = false;
    Canvas direct(ratio), patched(ratio);
    look.paint(direct.cr, 640, 480);
    InkPatch patch;
    patch.paint(patched.cr, 640, 480, {1}, [&] { return ink; }, look);
    // Pixels must be identical, with no tolerance, so going through the image may not shift or
    // blend the ink differently.
    EXPECT_TRUE(direct.pixels() == patched.pixels());
  }
}

TEST(InkPatch, OnlyANewKeyDrawsTheImageAgain) {
  app::StrokeList ink = someInk();
  PagePainter look;
  look.paper = false;
  Canvas c(1);
  InkPatch patch;
  // Counts how often the patch asks for the strokes. {1, 640} twice asks once; {1, 600} and {2,
  // 600} ask once each, making 3, so a change in either part of the key is enough.
  int asked = 0;
  auto strokes = [&] {
    ++asked;
    return ink;
  };
  patch.paint(c.cr, 640, 480, {1, 640}, strokes, look);
  patch.paint(c.cr, 640, 480, {1, 640}, strokes, look);
  EXPECT_EQ(asked, 1);
  patch.paint(c.cr, 640, 480, {1, 600}, strokes, look);
  patch.paint(c.cr, 640, 480, {2, 600}, strokes, look);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(patch.draws(), 3);
}

}  // namespace
}  // namespace plumo::canvas

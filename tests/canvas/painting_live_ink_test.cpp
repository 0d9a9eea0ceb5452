// The live stroke's image: drawn a sample at a time it ends as drawing the whole stroke at once
// does, whatever came before it, and it lies where the page's own live ink lies, as strong.
#include "canvas/painting/live_ink.h"

#include "tests/canvas/painting_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace plumo::canvas {
namespace {

std::vector<app::SP> wave(int n, double y, double w = 1.5) {
  std::vector<app::SP> pts;
  for (int i = 0; i < n; ++i) pts.push_back({60.0 + i * 2.5, y + 18 * std::sin(i * 0.11), w});
  return pts;
}

using Layer = PaintingSurface;

PagePainter lookOf(app::BrushTool tool, const InkProgram* program) {
  PagePainter look;
  look.inkProgram = program;
  look.scale = 640.0 / 768;
  look.paper = false;
  look.brush.tool = tool;
  look.brush.color = 0xFF2255AA;
  return look;
}

// The final frame of a stroke drawn a sample at a time, each frame on a cleared layer.
std::vector<unsigned char> sampleBySample(LiveInk& ink, const std::vector<app::SP>& stroke, const PagePainter& look,
                                          double ratio) {
  for (size_t n = 1; n < stroke.size(); ++n) {
    Layer frame(ratio);
    ink.paint(frame.cr, 640, 480, std::vector<app::SP>(stroke.begin(), stroke.begin() + n), look);
  }
  Layer last(ratio);
  ink.paint(last.cr, 640, 480, stroke, look);
  return last.pixels();
}

TEST(LiveInk, ASampleAtATimeEndsAsTheWholeStrokeAtOnce) {
  std::shared_ptr<const InkProgram> program = prepareInkProgram();
  struct Case {
    const char* name;
    double ratio;
    app::BrushTool tool;
    bool afterAnother;  // a longer stroke elsewhere was drawn on the same image first
  };
  for (const Case& c : {Case{"pen", 1, app::BrushTool::pen, false}, Case{"pen at 2x", 2, app::BrushTool::pen, false},
                        Case{"pencil", 1, app::BrushTool::pencil, false},
                        Case{"after a longer stroke", 1, app::BrushTool::pen, true},
                        Case{"after a stroke at 2x", 2, app::BrushTool::pencil, true}}) {
    SCOPED_TRACE(c.name);
    PagePainter look = lookOf(c.tool, program.get());
    std::vector<app::SP> stroke = wave(150, 200);
    LiveInk incremental;
    if (c.afterAnother) sampleBySample(incremental, wave(220, 380), look, c.ratio);
    std::vector<unsigned char> drawn = sampleBySample(incremental, stroke, look, c.ratio);
    LiveInk whole;
    Layer once(c.ratio);
    whole.paint(once.cr, 640, 480, stroke, look);
    EXPECT_TRUE(drawn == once.pixels());
  }
}

TEST(LiveInk, EarlierPointsThatChangedDrawTheStrokeAgain) {
  std::shared_ptr<const InkProgram> program = prepareInkProgram();
  PagePainter look = lookOf(app::BrushTool::pen, program.get());
  LiveInk ink;
  std::vector<app::SP> stroke = wave(80, 200);
  sampleBySample(ink, stroke, look, 1);
  const int before = ink.restarts();
  // The processing moved the stroke's first half: nothing of where it lay before may remain.
  std::vector<app::SP> moved = stroke;
  for (size_t i = 0; i < 40; ++i) moved[i].y += 60;
  moved.push_back({moved.back().x + 2.5, moved.back().y, 1.5});
  Layer now(1);
  ink.paint(now.cr, 640, 480, moved, look);
  EXPECT_EQ(ink.restarts(), before + 1);
  LiveInk fresh;
  Layer once(1);
  fresh.paint(once.cr, 640, 480, moved, look);
  EXPECT_TRUE(now.pixels() == once.pixels());
}

TEST(LiveInk, LiesWhereThePagesLiveInkLies) {
  std::shared_ptr<const InkProgram> program = prepareInkProgram();
  for (auto tool : {app::BrushTool::pen, app::BrushTool::pencil}) {
    SCOPED_TRACE(static_cast<int>(tool));
    PagePainter look = lookOf(tool, program.get());
    std::vector<app::SP> stroke = wave(150, 200, 2);
    look.live = &stroke;
    Layer page(1), layer(1);
    look.paint(page.cr, 640, 480);
    LiveInk ink;
    ink.paint(layer.cr, 640, 480, stroke, look);
    // Segments meeting at an antialiased edge make it a little fuller; the ink itself lies in the
    // same pixels at the same strength.
    std::vector<unsigned char> a = page.pixels(), b = layer.pixels();
    size_t inked = 0, apart = 0;
    double pageInk = 0, layerInk = 0;
    for (size_t i = 3; i < a.size(); i += 4) {
      if (a[i] > 0) ++inked;
      if ((a[i] > 160 && b[i] < 32) || (b[i] > 160 && a[i] < 32)) ++apart;
      pageInk += a[i], layerInk += b[i];
    }
    EXPECT_GT(inked, 1000u);
    EXPECT_LT(apart, inked / 100);
    EXPECT_GT(layerInk, pageInk * 0.95);
    EXPECT_LT(layerInk, pageInk * 1.2);
  }
}

}  // namespace
}  // namespace plumo::canvas

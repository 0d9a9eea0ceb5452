// Ink written on the notebook screen, stored in the notebook file and read back by a restarted
// app, has the width it was drawn at: point by point and as painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"
#include "tests/canvas/drag.h"
#include "tests/canvas/main_loop.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

using app::BrushConfig;
using app::BrushSize;
using app::BrushTool;

// The page starts 56 below the top of a 768-wide screen at scale 1: page y = screen y − 56.
constexpr double kTop = 56;
// Measured as a 1536-pixel-wide window shows the page.
constexpr double kShownScale = 2;

using testing::settle;

// The stroke's painted thickness in device pixels where it crosses x: the ink in that column of
// pixels, in units of its most opaque pixel, so translucent ink measures like opaque ink.
double paintedWidth(const app::StrokeRef& stroke, double x) {
  const int w = static_cast<int>(kPageWidth * kShownScale), h = static_cast<int>(kPageHeight * kShownScale);
  SurfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  auto program = prepareInkProgram();
  const app::StrokeList one{stroke};
  PagePainter painter{&one, nullptr, program.get(), kShownScale, BrushConfig{}, false};
  cairo_t* cr = cairo_create(img.get());
  painter.paint(cr, w, h);
  cairo_destroy(cr);
  cairo_surface_flush(img.get());
  const unsigned char* data = cairo_image_surface_get_data(img.get());
  const int stride = cairo_image_surface_get_stride(img.get()), column = static_cast<int>(x * kShownScale);
  double sum = 0, peak = 0;
  for (int y = 0; y < h; ++y) {
    const double alpha = (*reinterpret_cast<const uint32_t*>(data + y * stride + column * 4) >> 24) / 255.0;
    sum += alpha;
    peak = std::max(peak, alpha);
  }
  return peak > 0 ? sum / peak : 0;
}

class InkWidthOnHub : public app::test::StateTest {
 protected:
  InkWidthOnHub() {
    openLibrary();
    root.resize({768, 800});
    root.setContent(notebookView({notebookModelFor(state), processStrokeThroughEngine, [this] { return now; }}));
    root.flush();
  }

  // A straight line across the page at pen speed, stored before it returns.
  void writeLine(double y) {
    std::vector<ui::Point> at;
    for (int i = 0; i <= 24; ++i) at.push_back({200.0 + 10 * i, kTop + y});
    size_t before = strokes().size();
    testing::dragAcross(root, at, now);
    ASSERT_TRUE(settle([&] { return strokes().size() == before + 1 && strokes().back()->id; }));
  }

  ui::UiRoot root{clock};
  int64_t now = 1000;
};

TEST_F(InkWidthOnHub, InkReadBackAfterARestartHasTheWidthItWasDrawnAt) {
  const BrushConfig brushes[] = {
      {BrushTool::pen, BrushSize::small},           {BrushTool::pen, BrushSize::large},
      {BrushTool::pencil, BrushSize::medium},       {BrushTool::highlighter, BrushSize::small, 0xFFF6C445},
  };
  for (size_t i = 0; i < std::size(brushes); ++i) {
    state.setBrush(brushes[i]);
    root.flush();
    writeLine(100 + 80.0 * static_cast<double>(i));
  }
  const app::StrokeList drawn = strokes();
  ASSERT_EQ(drawn.size(), std::size(brushes));

  app::AppState& again = reopened();
  if (!again.strokesByPage.count(0)) app::test::run(again.loadPage(0));
  const app::StrokeList& read = again.strokesByPage[0];
  ASSERT_EQ(read.size(), drawn.size());
  for (const app::StrokeRef& before : drawn) {
    SCOPED_TRACE(app::toolIndex(before->tool));
    auto after = std::find_if(read.begin(), read.end(), [&](const app::StrokeRef& s) { return s->id == before->id; });
    ASSERT_NE(after, read.end());
    ASSERT_EQ((*after)->points.size(), before->points.size());
    double worst = 0;  // the largest difference of a point's diameter as shown
    for (size_t k = 0; k < before->points.size(); ++k)
      worst = std::max(worst, 2 * kShownScale * std::abs((*after)->points[k].w - before->points[k].w));
    EXPECT_LE(worst, 0.5);
    EXPECT_NEAR(paintedWidth(*after, 320), paintedWidth(before, 320), 0.5);
  }
}

}  // namespace
}  // namespace plumo::canvas

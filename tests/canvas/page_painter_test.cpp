/*
 * Checks page painting at two levels: what the painter hands to an ink program, and which pixels
 * end up in a Cairo image. The chunk and clamping tests swap in a program that only records
 * uniforms and rectangles, while the others paint into in-memory images and compare pixels with
 * blended colours, with a plain Cairo stroke, with stored pictures or with another painting.
 * Strokes come from small builders that give predictable coordinates, so a probed pixel can be
 * worked out from page position times scale. The last tests add the cached raster, first filled in
 * the frame itself and then by a worker held on a condition variable, to pin down what is shown
 * while the page changes.
 */
#include "canvas/painting/page_painter.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <cmath>

#include "tests/canvas/golden.h"

namespace plumo::canvas {
namespace {

using app::BrushConfig;
using app::BrushSize;
using app::BrushTool;
using app::CommittedStroke;
using app::makeStroke;
using app::SP;
using app::StrokeList;
using app::StrokeRef;
using testing::compareWithGolden;
using testing::pixelAt;

// The surface is declared first because members are initialised in declaration order and the
// context is created from it. The destructor body runs before members are released, so the context
// goes before the surface it draws on.
struct Image {
  SurfacePtr surface;
  cairo_t* cr;
  Image(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface.get())) {}
  ~Image() { cairo_destroy(cr); }
  cairo_surface_t* get() { return surface.get(); }
};

// Ink program that keeps every upload instead of shading.
struct RecordingProgram : InkProgram {
  // Mutable because fill is const in the interface, yet recording has to append. Both vectors grow
  // together, so the same index in each belongs to one fill call.
  mutable std::vector<InkUniforms> uploads;
  mutable std::vector<InkRect> rects;
  void fill(cairo_t*, const InkUniforms& u, const InkRect& r) const override {
    uploads.push_back(u);
    rects.push_back(r);
  }
};

// With a positive dx no two points share an x, which lets chunkSpans recognise a point by its x
// alone. The first point lies exactly at (x0, y0), since sin(0) is 0; the pixel probes further
// down rely on that.
std::vector<SP> wave(int n, double x0, double y0, double w, double dx = 4) {
  std::vector<SP> pts;
  for (int i = 0; i < n; ++i) pts.push_back({x0 + i * dx, y0 + 12 * std::sin(i * 0.35), w});
  return pts;
}

StrokeRef stroke(std::vector<SP> pts, BrushTool tool, uint32_t color, double opacity = 1.0) {
  CommittedStroke s;
  s.points = std::move(pts);
  s.tool = tool;
  s.color = color;
  s.opacity = opacity;
  return makeStroke(s);
}

// Turns the uploads back into inclusive index ranges of the source points. The first uploaded x is
// matched exactly, as a float of x times scale, so the scale given here must be the painter's own.
// An upload that matches no point yields -1 as its start, which fails the comparison instead of
// passing unnoticed.
std::vector<std::pair<int, int>> chunkSpans(const RecordingProgram& p, const std::vector<SP>& pts, double scale) {
  std::vector<std::pair<int, int>> spans;
  for (const auto& u : p.uploads) {
    int count = static_cast<int>(u[ink_uniform::count]);
    float firstX = u[ink_uniform::points];
    int first = -1;
    for (size_t i = 0; i < pts.size(); ++i)
      if (static_cast<float>(pts[i].x * scale) == firstX) first = static_cast<int>(i);
    spans.emplace_back(first, first + count - 1);
  }
  return spans;
}

// Neighbouring chunks repeat one point, so each further chunk adds at most 63 new ones: 65 points
// give 0-63 and 63-64, and 127 points fill two chunks exactly. A single point still produces an
// upload.
TEST(PagePainter, CommittedStrokesAreChunkedBySixtyFourSharingJoints) {
  struct Case {
    int points;
    std::vector<std::pair<int, int>> spans;
  } cases[] = {{1, {{0, 0}}}, {64, {{0, 63}}}, {65, {{0, 63}, {63, 64}}}, {127, {{0, 63}, {63, 126}}}};
  for (const auto& c : cases) {
    RecordingProgram program;
    // At a step of 1 the longest case runs from x = 10 to 136, well inside the page, so no chunk
    // is dropped for lying outside it.
    auto pts = wave(c.points, 10, 500, 1, 1);
    StrokeList list = {stroke(pts, BrushTool::pen, 0xFF0D0D0D)};
    PagePainter p{&list, nullptr, &program, 1.0, BrushConfig{}, false};
    Image img(768, 1024);
    p.paint(img.cr, 768, 1024);
    EXPECT_EQ(chunkSpans(program, pts, 1.0), c.spans) << c.points;
  }
}

// The newest 64 points form a chunk of their own, and what precedes them is split like a committed
// stroke. With 200 points the tail starts at 200 - 64 = 136, so 0-136 splits into 0-63, 63-126 and
// 126-136, followed by 136-199. The joint at 136 is shared as well.
TEST(PagePainter, LiveStrokeUploadsItsLastSixtyFourFresh) {
  struct Case {
    int points;
    std::vector<std::pair<int, int>> spans;
  } cases[] = {{64, {{0, 63}}}, {65, {{0, 1}, {1, 64}}}, {200, {{0, 63}, {63, 126}, {126, 136}, {136, 199}}}};
  for (const auto& c : cases) {
    RecordingProgram program;
    auto live = wave(c.points, 10, 500, 1, 1);
    BrushConfig pencil{BrushTool::pencil, BrushSize::medium, 0xFF336699};
    PagePainter p{nullptr, &live, &program, 2.0, pencil, false};
    Image img(1536, 2048);
    p.paint(img.cr, 1536, 2048);
    EXPECT_EQ(chunkSpans(program, live, 2.0), c.spans) << c.points;
    // The last upload is the tail of the live stroke; its colour comes from the brush, as live
    // points carry none.
    const InkUniforms& u = program.uploads.back();
    EXPECT_EQ(u[ink_uniform::width], 1536);
    EXPECT_EQ(u[ink_uniform::pencil], 1.0f);
    EXPECT_FLOAT_EQ(u[ink_uniform::red], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(u[ink_uniform::blue], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(u[ink_uniform::opacity], 1.0f);
    EXPECT_FLOAT_EQ(u[ink_uniform::radii], 2.0f);  // w x scale
  }
}

// The rectangle is the points' bounds grown by the width w at scale 1, then cut to the page. For
// the second stroke, x from 1 - 3 = -2 becomes 0 and 10 + 3 = 13 stays; y from 2 - 3 = -1 becomes
// 0 and 2 + 3 = 5 stays. The first stroke ends at x = -40 + 2 = -38, so nothing of it is left.
TEST(PagePainter, ChunkRectIsClampedAndOffPageChunksDrawNothing) {
  RecordingProgram program;
  StrokeList list = {stroke({{-50, -50, 2}, {-40, -45, 2}}, BrushTool::pen, 0xFF000000),
                     stroke({{1, 2, 3}, {10, 2, 3}}, BrushTool::pen, 0xFF000000),
                     stroke({{100, 100, 5}}, BrushTool::eraser, 0xFF000000)};
  PagePainter p{&list, nullptr, &program, 1.0, BrushConfig{}, false};
  Image img(200, 200);
  p.paint(img.cr, 200, 200);
  ASSERT_EQ(program.rects.size(), 1u);  // the off-page and the eraser stroke draw nothing
  EXPECT_DOUBLE_EQ(program.rects[0].left, 0);
  EXPECT_DOUBLE_EQ(program.rects[0].top, 0);
  EXPECT_DOUBLE_EQ(program.rects[0].right, 13);
  EXPECT_DOUBLE_EQ(program.rects[0].bottom, 5);
}

TEST(PagePainter, PaperRulesAndMargin) {
  Image img(768, 1024);
  PagePainter p{nullptr, nullptr, nullptr, 1.0, BrushConfig{}, true};
  p.paint(img.cr, 768, 1024);
  EXPECT_EQ(pixelAt(img.get(), 300, 13), kPaperColor);
  // A 1-pixel rule centred on y = 26 covers rows 25 and 26 by half each.
  auto blend = [](uint32_t a, uint32_t b, double f, int shift) {
    // Mixes one 8-bit channel, with f as the share of the first colour; adding 0.5 before the cast
    // rounds to nearest.
    return static_cast<int>(((a >> shift) & 0xFF) * f + ((b >> shift) & 0xFF) * (1 - f) + 0.5);
  };
  // Rows 51 and 52 straddle the second rule at 52, and 1013 and 1014 the one at 39 x 26 = 1014, so
  // a drift in the spacing would show at the bottom of the page.
  for (int row : {25, 26, 51, 52, 1013, 1014}) {
    uint32_t px = pixelAt(img.get(), 300, row);
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int((px >> shift) & 0xFF), blend(kRuleColor, kPaperColor, 0.5, shift), 2);
  }
  // The 1.5-wide margin at x = 58 covers columns 57 and 58 by three quarters each.
  for (int col : {57, 58}) {
    uint32_t px = pixelAt(img.get(), col, 13);
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(int((px >> shift) & 0xFF), blend(kMarginColor, kPaperColor, 0.75, shift), 2);
  }
  EXPECT_EQ(pixelAt(img.get(), 56, 13), kPaperColor);
}

// One page with ink of each tool, painted at half size.
StrokeList inkOfEachTool() {
  // The two highlighter waves start 40 apart in x, ten steps or 3.5 radians out of phase, so they
  // cross and their overlap is part of the picture. The single-point pen stroke covers a dot, and
  // the eraser stroke is there to leave no mark.
  return {stroke(wave(40, 80, 80, 1.3), BrushTool::pencil, 0xFF2B2B2B),
          stroke(wave(40, 80, 160, 0.8), BrushTool::pen, 0xFF1F3F9F),
          stroke(wave(40, 80, 240, 9), BrushTool::highlighter, 0xFFF6C445, 0.18),
          stroke(wave(40, 120, 250, 9), BrushTool::highlighter, 0xFF45C4F6, 0.18),
          stroke({{400, 400, 3}}, BrushTool::pen, 0xFFB81414),
          stroke(wave(40, 80, 320, 14), BrushTool::eraser, 0xFF000000)};
}

// The same ink and live stroke are painted with the ink program and without one, each against its
// own picture. In the third case the brush is an eraser, so the live points, which run along the
// pen stroke at y = 160, act as a preview that removes ink.
TEST(PagePainter, GoldenPages) {
  auto program = prepareInkProgram();
  StrokeList ink = inkOfEachTool();
  auto live = wave(30, 80, 420, 1.04);
  auto eraserPath = wave(20, 100, 160, 10.4, 5);
  BrushConfig pen{BrushTool::pen, BrushSize::medium, 0xFF0D0D0D};
  BrushConfig eraser{BrushTool::eraser, BrushSize::small, 0xFF0D0D0D};
  struct Case {
    const char* name;
    const std::vector<SP>* live;
    const InkProgram* program;
    BrushConfig brush;
  } cases[] = {{"page_ink_program", &live, program.get(), pen},
               {"page_ink_outline", &live, nullptr, pen},
               {"page_eraser_preview", &eraserPath, program.get(), eraser}};
  for (const auto& c : cases) {
    Image img(384, 512);
    PagePainter p{&ink, c.live, c.program, 0.5, c.brush, true};
    p.paint(img.cr, 384, 512);
    EXPECT_EQ(compareWithGolden(img.get(), c.name), "");
  }
}

// A translucent pencil stroke of one width is one Cairo stroke at the pencil's alpha: its edges are
// neither clipped twice (a group over a fractional box did that) nor darkened where segments meet.
TEST(PagePainter, TranslucentInkOfOneWidthMatchesOneStrokeAtItsAlpha) {
  auto program = prepareInkProgram();
  StrokeList ink{stroke(wave(40, 80, 80, 1.3), BrushTool::pencil, 0xFF2B2B2B, 0.6)};
  Image painted(384, 512), plain(384, 512);
  for (Image* img : {&painted, &plain}) {
    // Paper is off, so both images get the same opaque white ground; comparing the three colour
    // channels is then enough.
    cairo_set_source_rgb(img->cr, 1, 1, 1);
    cairo_paint(img->cr);
  }
  PagePainter{&ink, nullptr, program.get(), 0.5, BrushConfig{}, false}.paint(painted.cr, 384, 512);
  cairo_set_source_rgba(plain.cr, 0x2B / 255.0, 0x2B / 255.0, 0x2B / 255.0, 0.6 * 0.82);
  cairo_set_line_cap(plain.cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(plain.cr, CAIRO_LINE_JOIN_ROUND);
  // A point's w acts as a radius: 1.3 at scale 0.5 is a radius of 0.65, hence a line width of 1.3
  // pixels.
  cairo_set_line_width(plain.cr, 1.3);
  for (const SP& p : wave(40, 80, 80, 1.3)) cairo_line_to(plain.cr, p.x * 0.5, p.y * 0.5);
  cairo_stroke(plain.cr);
  int worst = 0;
  // The stroke spans x 40 to 118 and y 34 to 46 in pixels, so this corner holds all of it with
  // room for its edges.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 140; ++x)
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int((pixelAt(painted.get(), x, y) >> shift) & 0xFF) -
                                         int((pixelAt(plain.get(), x, y) >> shift) & 0xFF)));
  EXPECT_LE(worst, 2);
}

// Ink drawn in bands on several threads is the ink drawn in one piece, seams included.
TEST(PagePainter, InkInBandsMatchesInkInOnePiece) {
  auto program = prepareInkProgram();
  StrokeList ink = inkOfEachTool();
  // The extra strokes step down the page by 13 units, about 6 pixels, so that band seams fall
  // across ink wherever they lie.
  for (int i = 0; i < 60; ++i) ink.push_back(stroke(wave(30, 60 + 9 * i, 90 + 13 * i, 1.0 + (i % 5) * 0.4, 3),
                                                   i % 3 ? BrushTool::pen : BrushTool::pencil, 0xFF1F2F4F));
  PagePainter p{&ink, nullptr, program.get(), 0.5, BrushConfig{}, false};
  Image whole(384, 512);
  p.drawCommitted(whole.cr, 384, 512, 0.5, ink);
  cairo_surface_flush(whole.get());
  // 600 bands is more than the image's 512 rows, so the split also has to cope with more bands
  // than rows.
  for (int bands : {1, 3, 7, 600}) {
    Image banded(384, 512);
    ASSERT_TRUE(p.drawCommittedInBands(banded.get(), 0.5, ink, bands));
    int worst = 0;
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 384; ++x)
        for (int shift : {0, 8, 16, 24})
          worst = std::max(worst, std::abs(int((pixelAt(banded.get(), x, y) >> shift) & 0xFF) -
                                           int((pixelAt(whole.get(), x, y) >> shift) & 0xFF)));
    EXPECT_LE(worst, 1) << bands << " bands";
  }
}

TEST(PagePainter, HighlighterTintIsEvenOverItselfAndOverlapsMultiply) {
  // A stroke that crosses itself: the crossing has the same tint as a single pass.
  StrokeList list = {stroke({{10, 50, 8}, {90, 50, 8}, {90, 52, 8}, {10, 52, 8}}, BrushTool::highlighter,
                            0xFFF6C445, 0.5)};
  Image img(100, 100);
  PagePainter p{&list, nullptr, nullptr, 1.0, BrushConfig{}, true};
  p.paint(img.cr, 100, 100);
  // With a radius of 8 the pass at y = 50 covers 42 to 58 and the one at 52 covers 44 to 60. Row
  // 43 therefore has one pass and row 47 both.
  uint32_t once = pixelAt(img.get(), 30, 43), twice = pixelAt(img.get(), 30, 47);  // rows clear of the rules
  EXPECT_EQ(once, twice);
  EXPECT_NE(once, kPaperColor);
  // A second stroke on top darkens where they overlap.
  list.push_back(stroke({{50, 10, 8}, {50, 90, 8}}, BrushTool::highlighter, 0xFF45C4F6, 0.5));
  Image img2(100, 100);
  PagePainter p2{&list, nullptr, nullptr, 1.0, BrushConfig{}, true};
  p2.paint(img2.cr, 100, 100);
  uint32_t both = pixelAt(img2.get(), 50, 47);
  EXPECT_LT((both >> 8) & 0xFF, (once >> 8) & 0xFF);
}

TEST(PagePainter, RasterIsBypassedWhileErasingAndUsedAgainAfter) {
  auto program = prepareInkProgram();
  StrokeList list;
  for (int i = 0; i < 30; ++i) list.push_back(stroke(wave(10, 80, 40.0 + i * 20, 1), BrushTool::pen, 0xFF000000));
  InkRaster raster;
  auto eraserLive = wave(5, 80, 40, 10);
  BrushConfig eraser{BrushTool::eraser, BrushSize::small, 0};
  Image a(384, 512), b(384, 512), c(384, 512);
  PagePainter{&list, nullptr, program.get(), 0.5, BrushConfig{}, true, &raster, 0, 1}.paint(a.cr, 384, 512);
  EXPECT_EQ(raster.size(), 1u);
  // Emptied so that a size of 0 after the eraser frame proves that frame stored nothing.
  raster.clear();
  PagePainter{&list, &eraserLive, program.get(), 0.5, eraser, true, &raster, 0, 1}.paint(b.cr, 384, 512);
  EXPECT_EQ(raster.size(), 0u);
  // The preview clears ink down to the paper, never the paper itself.
  EXPECT_NE(pixelAt(a.get(), 40, 20), kPaperColor);
  // The eraser path starts at the first stroke's start, (80, 40) on the page, which is pixel (40,
  // 20) at half scale.
  EXPECT_EQ(pixelAt(b.get(), 40, 20), kPaperColor);
  PagePainter{&list, nullptr, program.get(), 0.5, BrushConfig{}, true, &raster, 0, 1}.paint(c.cr, 384, 512);
  EXPECT_EQ(raster.size(), 1u);
  // Painting from the raster looks like painting directly.
  EXPECT_EQ(compareWithGolden(c.get(), "page_raster_30"), "");
  EXPECT_EQ(pixelAt(c.get(), 40, 20), pixelAt(a.get(), 40, 20));
}

// Both lists are empty and so equal in content; only their addresses differ, and that alone must
// ask for a repaint.
TEST(PagePainter, RepaintFollowsIdentityOfListsAndValues) {
  StrokeList s1, s2;
  std::vector<SP> live;
  PagePainter base{&s1, &live, nullptr, 1.0, BrushConfig{}, true};
  PagePainter same = base;
  same.paper = false;  // not compared
  EXPECT_FALSE(same.shouldRepaint(base));
  PagePainter other = base;
  other.strokes = &s2;
  EXPECT_TRUE(other.shouldRepaint(base));
  other = base;
  other.scale = 2;
  EXPECT_TRUE(other.shouldRepaint(base));
  other = base;
  other.brush.tool = BrushTool::pencil;
  EXPECT_TRUE(other.shouldRepaint(base));
}


// The page's image drawn on a worker (held until the test lets it go): what the frames show
// while it is drawn and after it came, when the page changed meanwhile.
TEST(PagePainter, StrokesChangedDuringABackgroundPaintShowInTheNextFrame) {
  enum class Change { append, erase, otherNotebook };
  auto program = prepareInkProgram();
  for (Change change : {Change::append, Change::erase, Change::otherNotebook}) {
    SCOPED_TRACE(static_cast<int>(change));
    StrokeList list;
    for (int i = 0; i < 30; ++i) list.push_back(stroke(wave(10, 80, 40.0 + i * 20, 1), BrushTool::pen, 0xFF000000));
    InkRaster raster;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> drawn{0};
    raster.drawInBackground(
        [&, program](cairo_surface_t* image, double atScale, std::span<const app::StrokeRef> ink) {
          // Holds the paint until the test sets open, so the frames before that are certain to run
          // with the image unfinished. Since open stays true, a second paint passes straight
          // through.
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return open; });
          PagePainter bands;
          bands.inkProgram = program.get();
          bands.drawCommittedInBands(image, atScale, ink, 3);
          ++drawn;
        },
        {}, 0);
    raster.setScope("a");
    // Paints the list as it stands at the moment of the call, into a fresh image, so frames taken
    // before and after a change can be compared.
    auto frame = [&] {
      auto img = std::make_unique<Image>(384, 512);
      PagePainter{&list, nullptr, program.get(), 0.5, BrushConfig{}, true, &raster, 0, 1}.paint(img->cr, 384, 512);
      cairo_surface_flush(img->get());
      return img;
    };
    // First stroke at (40, 20), second at (40, 30), a late one at (40, 350).
    auto first = frame();
    EXPECT_EQ(pixelAt(first->get(), 40, 20), kPaperColor) << "paper only while the ink is drawn elsewhere";
    if (change == Change::append) {
      // At y = 700 it lands on row 350, below the thirtieth stroke at 40 + 29 x 20 = 620, or row
      // 310, so no other ink can colour the probed pixel.
      list.push_back(stroke(wave(10, 80, 700, 3), BrushTool::pen, 0xFF000000));
      EXPECT_NE(pixelAt(frame()->get(), 40, 350), kPaperColor) << "a stroke committed meanwhile shows at once";
    } else if (change == Change::erase) {
      list.erase(list.begin());
    } else {
      // The new ink starts at x = 400, pixel column 200, away from the old ink at column 40, so
      // the probes can tell which notebook's image is shown.
      raster.setScope("b");
      list.clear();
      for (int i = 0; i < 30; ++i) list.push_back(stroke(wave(10, 400, 40.0 + i * 20, 1), BrushTool::pen, 0xFF000000));
    }
    {
      // Set under the mutex so that the worker cannot check the flag, miss the notification and
      // then sleep on.
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // For the other notebook both paints must finish, the held one for the old scope and the one
    // for the new, so that a late result for the old page has its chance to appear.
    const int wanted = change == Change::otherNotebook ? 2 : 1;
    // The other notebook's page starts its own paint at its first frame.
    if (change == Change::otherNotebook) (void)frame();
    // Waits for the worker's count and for the raster to report that it is no longer drawing,
    // running the default main context on this thread meanwhile. It sleeps a millisecond only when
    // nothing was dispatched, and the ten-second deadline turns a hang into a failure.
    while ((drawn < wanted || raster.drawing(0)) && g_get_monotonic_time() < deadline)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    ASSERT_FALSE(raster.drawing(0));
    auto after = frame();
    const bool firstShown = change == Change::append;
    // The erased stroke was part of the ink when the paint began, so a finished image shown
    // unchanged would bring it back here.
    EXPECT_EQ(pixelAt(after->get(), 40, 20) != kPaperColor, firstShown) << "the erased or other notebook's stroke";
    // The second stroke survives both the append and the erase, so its pixel shows that the rest
    // of the ink did arrive.
    EXPECT_EQ(pixelAt(after->get(), 40, 30) != kPaperColor, change != Change::otherNotebook);
    if (change == Change::append) {
      EXPECT_NE(pixelAt(after->get(), 40, 350), kPaperColor);
    }
    if (change == Change::otherNotebook) {
      EXPECT_NE(pixelAt(after->get(), 200, 20), kPaperColor) << "the open notebook's own ink";
    }
  }
}

}  // namespace
}  // namespace plumo::canvas

// The board painter on real image surfaces: the board transform, each command's rule, dashes,
// hatch, pictures, text fonts, paper colours, ink mode, and the inputs that must neither break
// the Cairo context nor stall it. Golden: a board rendered headless through the element layer.
#include "canvas/painting/oscal_painter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/async/fake_scheduler.h"
#include "tests/canvas/golden.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

using namespace tutor;
using testing::compareWithGolden;
using testing::pixelAt;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Owns a surface and its context. The surface is declared first because the initialiser of cr
// reads it, and the destructor releases the context before the surface it draws on.
struct Image {
  cairo_surface_t* surface;
  cairo_t* cr;
  Image(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {}
  ~Image() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  uint32_t at(int x, int y) const { return pixelAt(surface, x, y); }
  // Looks at the alpha byte alone, so even a faint antialiased edge counts as inked. Tests that
  // need full cover compare the whole ARGB value through at() instead.
  bool inked(int x, int y) const { return (at(x, y) >> 24) != 0; }
};

// Paints the commands on a fresh transparent image of w x h showing a 1024 x 768 board.
struct Painted : Image {
  // The painter comes by value so that its commands pointer can be aimed at this object's own
  // list. The Image base is built first and cmds next, so both are ready when the body paints.
  Painted(std::vector<DrawCmd> commands, int w = 1024, int h = 768, OscalPainter p = {})
      : Image(w, h), cmds(std::move(commands)) {
    p.commands = &cmds;
    p.paint(cr, {double(w), double(h)});
  }
  std::vector<DrawCmd> cmds;
};

TEST(OscalPainter, BoardUnitsStretchToTheCanvas) {
  // Both axes scale by 1.5 (1536 / 1024 and 1152 / 768), so board units 100 to 200 become pixels
  // 150 to 300. The edges fall on whole pixels: 150 and 299 are fully black, 149 and 300 stay
  // empty.
  Painted img({DrawCmd_Rect{.x = 100, .y = 100, .w = 100, .h = 100, .color = "#000000", .filled = true}}, 1536, 1152);
  EXPECT_EQ(img.at(150, 150), 0xFF000000u);
  EXPECT_EQ(img.at(299, 299), 0xFF000000u);
  EXPECT_FALSE(img.inked(149, 200));
  EXPECT_FALSE(img.inked(300, 200));
  EXPECT_FALSE(img.inked(200, 300));

  // The inset is kept free; one wider than the canvas leaves no room at all.
  std::vector<DrawCmd> full = {DrawCmd_Rect{.w = 1024, .h = 768, .color = "#000", .filled = true}};
  Image inset(200, 100);
  // The board is laid into what remains right of the inset, so a rectangle covering the whole
  // board has its first pixel at x = 50 and leaves x = 49 clear.
  OscalPainter{.commands = &full, .leftInset = 50}.paint(inset.cr, {200, 100});
  EXPECT_FALSE(inset.inked(49, 50));
  EXPECT_TRUE(inset.inked(50, 50));
  Image none(200, 100);
  OscalPainter{.commands = &full, .leftInset = 500}.paint(none.cr, {200, 100});
  EXPECT_FALSE(none.inked(199, 50));
  EXPECT_EQ(cairo_status(none.cr), CAIRO_STATUS_SUCCESS);
}

TEST(OscalPainter, DashesAlternateFromADrawnPieceAndNeedBothLengths) {
  // The last two values are the drawn and the free length, giving a period of 6 + 4 = 10. Pixel 3
  // lies in the first dash (0 to 6), pixel 8 in the gap (6 to 10) and pixel 13 in the second dash
  // (10 to 16). With a free length of 0 the line is solid.
  auto line = [](double off) { return DrawCmd_Line{0, 10, 100, 10, "#000000", 2, 6, off}; };
  Painted dashed({line(4)});
  EXPECT_TRUE(dashed.inked(3, 10));
  EXPECT_FALSE(dashed.inked(8, 10));
  EXPECT_TRUE(dashed.inked(13, 10));
  Painted solid({line(0)});
  EXPECT_TRUE(solid.inked(3, 10));
  EXPECT_TRUE(solid.inked(8, 10));

  // A dashed curve walks its own length too.
  Painted curve({DrawCmd_QuadBezier{0, 50, 50, 50, 100, 50, "#000000", 2, 6, 4}});
  // The control point lies halfway along the chord, so the curve is a straight line walked at even
  // speed, and the pixels of the straight case apply again: 3 in a dash, 8 in a gap.
  EXPECT_TRUE(curve.inked(3, 50));
  EXPECT_FALSE(curve.inked(8, 50));
}

TEST(OscalPainter, WidthZeroIsAHairlineOfOneDevicePixel) {
  // The scale is 2, so y = 10.75 lands on 21.5 and a line one device pixel wide covers row 21
  // exactly. A width measured in board units would be two pixels here and spill into rows 20 and
  // 22.
  Painted img({DrawCmd_Line{0, 10.75, 100, 10.75, "#000000", 0, 0, 0}}, 2048, 1536);
  EXPECT_EQ(img.at(50, 21), 0xFF000000u);
  EXPECT_FALSE(img.inked(50, 20));
  EXPECT_FALSE(img.inked(50, 22));
}

TEST(OscalPainter, HatchShowsOnlyItsRevealedPart) {
  Painted none({DrawCmd_HatchRect{0, 0, 200, 100, "#000000", 0}});
  Painted half({DrawCmd_HatchRect{0, 0, 200, 100, "#000000", 0.5}});
  int left = 0, right = 0;
  // Splits the box at x = 100, where a reveal of 0.5 over a width of 200 ends. Ink must lie in the
  // left half and none may leak past the split, while a reveal of 0 leaves the whole box empty.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      EXPECT_FALSE(none.inked(x, y));
      (x < 100 ? left : right) += half.inked(x, y);
    }
  EXPECT_GT(left, 1000);
  EXPECT_EQ(right, 0);
  EXPECT_NEAR(half.at(54, 50) >> 24, 0xB4, 2);  // on the line of offset 4 (-300 + 8 k)
}

TEST(OscalPainter, PolygonsAndPathSegments) {
  Painted empty({DrawCmd_Polygon{.pts = {}, .color = "#000", .filled = true}});
  EXPECT_EQ(cairo_status(empty.cr), CAIRO_STATUS_SUCCESS);
  // A "Q" with two values is skipped and the rest of the path still drawn.
  Painted path({DrawCmd_FilledPath{10, 10, "#000000",
                                   {{"M", {0, 0}}, {"Q", {5, 5}}, {"L", {40, 0}}, {"L", {40, 40}}, {"Z", {}}}}});
  // Shifted by (10, 10), the remaining segments form the triangle (10, 10), (50, 10), (50, 50).
  // Pixel (45, 20) is above its slanted side and so inside, while (15, 40) is below it and
  // outside.
  EXPECT_TRUE(path.inked(45, 20));
  EXPECT_FALSE(path.inked(15, 40));
}

TEST(OscalPainter, MissingPictureIsAGreyBoxAskedForOnceWhileLoading) {
  // The fake scheduler holds the load back until runDue, which keeps the cache in its loading
  // state across both paints below.
  async::FakeScheduler clock;
  OscalImageCache cache(&clock);
  std::string path = std::filesystem::temp_directory_path() / "plumo_board_pic.png";
  {
    cairo_surface_t* pic = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(pic);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(pic, path.c_str());
    cairo_surface_destroy(pic);
  }
  // The last value is the reveal, here 0. The grey box ignores it and fills the full 100 x 100,
  // which is why the corner pixel (99, 99) is checked.
  std::vector<DrawCmd> cmds = {DrawCmd_Image{path, 0, 0, 100, 100, 0}};
  int asked = 0, loaded = 0;
  // The painter keeps no memory of what it has asked for: it calls this on each paint that lacks
  // the picture. Joining repeated requests for one path is the cache's task, so two paints ask
  // twice but leave one pending load, and the loaded callback runs once.
  OscalPainter p{.commands = &cmds, .images = &cache.images, .onNeedImage = [&](const std::string& at) {
                   ++asked;
                   (void)cache.load(at, [&] { ++loaded; });
                 }};
  for (int i = 0; i < 2; ++i) {
    Image img(1024, 768);
    p.paint(img.cr, {1024, 768});
    EXPECT_EQ(img.at(99, 99), kMissingPictureGrey);
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(cache.pending.size(), 1u);
  clock.runDue();
  EXPECT_EQ(loaded, 1);
  EXPECT_TRUE(cache.pending.empty());

  // Loaded: drawn into its box, revealed from the top.
  cmds[0] = DrawCmd_Image{path, 0, 0, 100, 100, 0.5};
  Image img(1024, 768);
  p.paint(img.cr, {1024, 768});
  // Half of the 100 rows are revealed, rows 0 to 49, and the 4 x 4 picture is stretched over the
  // box. Row 10 is therefore red, and row 60 is empty rather than grey, since the picture is no
  // longer missing.
  EXPECT_EQ(img.at(50, 10), 0xFFFF0000u);
  EXPECT_FALSE(img.inked(50, 60));
  EXPECT_EQ(asked, 2);
  std::filesystem::remove(path);
}

TEST(OscalImageCache, OnlyRegularFilesOfASaneSizeBecomePictures) {
  async::FakeScheduler clock;
  OscalImageCache cache(&clock);
  auto dir = std::filesystem::temp_directory_path() / "plumo_board_pics";
  std::filesystem::create_directories(dir);
  // A FIFO without a writer blocks a plain open for reading, so the cache has to look at the
  // file's type before it reads. The other two names cover a file that is too large and one that
  // cannot be decoded.
  std::string fifo = dir / "fifo.png", big = dir / "big.png", junk = dir / "junk.png";
  ::mkfifo(fifo.c_str(), 0600);
  std::ofstream(big).close();
  // Grows the file to 34,603,008 bytes without writing content, so it has to be turned away by its
  // size.
  std::filesystem::resize_file(big, 33u << 20);
  std::ofstream(junk) << "not a picture";
  // These three are passed over quietly: the task finishes without an exception and no entry
  // appears. That differs from the junk file below, which is read and then fails in decoding.
  for (const auto& path : {fifo, big, std::string(dir / "absent.png")}) {
    auto load = cache.load(path);
    clock.runDue();
    ASSERT_TRUE(load.done());
    EXPECT_NO_THROW(load.get());
    EXPECT_EQ(cache.images.count(path), 0u) << path;
  }
  auto load = cache.load(junk);
  clock.runDue();
  // The decoding error travels through the task to get(). The path must leave pending even on this
  // failing way out, or it would count as still loading.
  EXPECT_THROW(load.get(), std::runtime_error);
  EXPECT_TRUE(cache.pending.empty());
  EXPECT_TRUE(cache.images.empty());
  std::filesystem::remove_all(dir);
}

// A PNG whose header claims w x h pixels; its data is not needed to refuse it.
std::vector<uint8_t> pngHeader(uint32_t w, uint32_t h) {
  // The CRC-32 that PNG uses, bit by bit. It starts at from because a chunk's checksum covers its
  // type and data but not its length field. The expression 0u - (c & 1) is all ones when the low
  // bit is set and zero otherwise, so the polynomial is applied without a branch.
  auto crc = [](const std::vector<uint8_t>& b, size_t from) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = from; i < b.size(); ++i) {
      c ^= b[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  };
  auto be = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  };
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length counts data bytes only: two four-byte sizes and five single bytes make 13. The type
  // position is noted after the length has been written, so the checksum leaves it out.
  be(b, 13);
  size_t type = b.size();
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  be(b, w), be(b, h);
  b.insert(b.end(), {8, 6, 0, 0, 0});
  be(b, crc(b, type));
  be(b, 2);
  type = b.size();
  b.insert(b.end(), {'I', 'D', 'A', 'T', 0x78, 0x9C});
  be(b, crc(b, type));
  return b;
}

TEST(OscalImageCache, PicturesOverFortyMegapixelsAreRefused) {
  // 8000 x 6000 is 48 million pixels, just over the limit. 100000 x 100000 is 10 billion, more
  // than a 32-bit count can hold, and an empty input has no header to read at all.
  EXPECT_THROW(decodeBoardImage(pngHeader(8000, 6000)), std::runtime_error);
  EXPECT_THROW(decodeBoardImage(pngHeader(100000, 100000)), std::runtime_error);
  EXPECT_THROW(decodeBoardImage({}), std::runtime_error);
}

TEST(OscalPainter, BoardTextAsksForTheBoardFamilies) {
  // With no family given, the script of the text decides: Latin gets the handwriting font, Tamil
  // and Devanagari get a list with fallbacks. A named family leads the same fallbacks. The weight
  // becomes one of two: 650 is still normal, 700 is bold, and 0 counts as normal.
  struct Case {
    const char* text;
    const char* family;
    int weight;
    const char* families;
    PangoWeight drawn;
  } cases[] = {
      {"Area of a circle", "", 400, "Caveat", PANGO_WEIGHT_NORMAL},
      {"வட்டம்", "", 400, "Neythal,Noto Sans Tamil,Noto Sans Devanagari", PANGO_WEIGHT_NORMAL},
      {"वृत्त", "", 700, "Neythal,Noto Sans Tamil,Noto Sans Devanagari", PANGO_WEIGHT_BOLD},
      {"Area", "Inter", 650, "Inter,Noto Sans Tamil,Noto Sans Devanagari", PANGO_WEIGHT_NORMAL},
      {"Area", "", 700, "Caveat", PANGO_WEIGHT_BOLD},
      {"Area", "", 0, "Caveat", PANGO_WEIGHT_NORMAL},
  };
  for (const auto& c : cases) {
    PangoFontDescription* d = boardFontDescription(c.text, c.family, 20, c.weight, false);
    EXPECT_STREQ(pango_font_description_get_family(d), c.families) << c.text;
    EXPECT_EQ(pango_font_description_get_weight(d), c.drawn) << c.text;
    // The size is absolute, in device units rather than points, so text scales with the board and
    // not with the screen's resolution.
    EXPECT_EQ(pango_font_description_get_size(d), 20 * PANGO_SCALE);
    EXPECT_TRUE(pango_font_description_get_size_is_absolute(d));
    pango_font_description_free(d);
  }
}

// Measures how far text extends by counting columns with at least one inked pixel, leaving at the
// first hit in each. Gaps between letters are not counted, so results are only comparable for
// similar text at the same size.
int inkedColumns(const Image& img, int w, int h) {
  int cols = 0;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y)
      if (img.inked(x, y)) {
        ++cols;
        break;
      }
  return cols;
}

TEST(OscalPainter, TextRevealsFromTheLeft) {
  auto text = [](double prog) {
    return DrawCmd_NativeText{10, 10, "Reveal me slowly", "#000000", "", 40, 400, false, 0, "left", prog};
  };
  // A reveal that is not a number is treated as fully revealed, so a bad value shows the text
  // instead of hiding it.
  Painted none({text(0)}), half({text(0.5)}), whole({text(1)}), nan({text(kNaN)});
  int all = inkedColumns(whole, 600, 100);
  EXPECT_EQ(inkedColumns(none, 600, 100), 0);
  EXPECT_GT(all, 100);
  // Columns are not spread evenly, because of word gaps and letter widths, so half a reveal is
  // only required to stay under 70 percent of the full count.
  EXPECT_LT(inkedColumns(half, 600, 100), all * 0.7);
  EXPECT_EQ(inkedColumns(nan, 600, 100), all);
  // Marks are not shown: the marked text is no wider than the plain one.
  Painted marked({DrawCmd_SimpleText{10, 10, "the `key`", "#000000", 40}});
  Painted plain({DrawCmd_SimpleText{10, 10, "the key", "#000000", 40}});
  EXPECT_EQ(inkedColumns(marked, 600, 100), inkedColumns(plain, 600, 100));
}

TEST(OscalPainter, PaperSurfaceDarkensLightInkAndLightensDarkFills) {
  OscalPainter paper{.paperSurface = true};
  // Each call paints one command on its own image with a copy of the paper painter, so no colour
  // can come from an earlier case.
  auto on = [&](DrawCmd c, int x, int y) { return Painted({std::move(c)}, 1024, 768, paper).at(x, y); };
  // Strokes and fills go opposite ways: white ink turns dark to stay visible on paper, while a
  // black fill turns light. Red and black ink and a white fill already suit paper and keep their
  // colour.
  EXPECT_EQ(on(DrawCmd_Line{0, 10, 100, 10, "#FFFFFF", 4}, 50, 10), kPaperInk);
  EXPECT_EQ(on(DrawCmd_Line{0, 10, 100, 10, "#FF0000", 4}, 50, 10), 0xFFFF0000u);
  EXPECT_EQ(on(DrawCmd_Line{0, 10, 100, 10, "#000000", 4}, 50, 10), 0xFF000000u);
  EXPECT_EQ(on(DrawCmd_Rect{0, 0, 50, 50, "#000000", true}, 25, 25), kPaperWhite);
  EXPECT_EQ(on(DrawCmd_Rect{0, 0, 50, 50, "#FFFFFF", true}, 25, 25), 0xFFFFFFFFu);
  // Gradient fills are exempt: one that is black at both ends stays black, although a plain black
  // fill would turn to paper white.
  EXPECT_EQ(on(DrawCmd_GradientPath{{{"M", {0, 0}}, {"L", {50, 0}}, {"L", {50, 50}}, {"L", {0, 50}}, {"Z", {}}},
                                    0, 0, 1, 1, {"linear", 0, 0, 50, 0, {{0, "#000000"}, {1, "#000000"}}}},
               25, 25),
            0xFF000000u);
  // Only the colour part is replaced. The alpha of 0x80 is carried over, so half-transparent ink
  // stays half transparent. The flag tells a fill (true) from a stroke (false).
  EXPECT_EQ(forPaperSurface(0x80FFFFFF, false), (kPaperInk & 0x00FFFFFF) | 0x80000000);
  EXPECT_EQ(forPaperSurface(0xFFFFFFFF, true), 0xFFFFFFFFu);
}

TEST(OscalPainter, UnusableNumbersPaintNothingAndTheNextCommandPaints) {
  // All the bad commands share one context with the good one at the end. A Cairo context that has
  // entered an error state ignores later drawing, so a single bad number passed on to Cairo would
  // also lose the last rectangle.
  std::vector<DrawCmd> cmds = {
      DrawCmd_Line{0, 0, kNaN, 10, "#000", 2},
      DrawCmd_Circle{10, 10, std::numeric_limits<double>::infinity(), "#000", true},
      DrawCmd_Rect{0, 0, 10, 10, "#000", false, 1e300},
      DrawCmd_Circle{10, 10, 1e300, "#000", false, 1},
      DrawCmd_Line{0, 0, 10, 10, "#000", 1e12},
      DrawCmd_Image{"", 0, 0, kNaN, 10, 1},
      DrawCmd_HatchRect{0, 0, 10, 10, "#000", kNaN},
      DrawCmd_FilledPath{0, 0, "#000", {{"M", {0, kNaN}}, {"L", {5, 5}}}},
      DrawCmd_SimpleText{0, 0, "x", "#000", 1e9},
      DrawCmd_NativeText{0, 0, "\xff\xfe broken", "#000", "", 20, 400, false, 1e300, "left", 1},
      DrawCmd_Rect{500, 500, 10, 10, "#000000", true},
  };
  Painted img(cmds);
  EXPECT_EQ(cairo_status(img.cr), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(img.at(505, 505), 0xFF000000u);
  // The line with a width of 1e12 would flood the whole canvas if it were drawn, so an empty pixel
  // far from all the small shapes shows that it was dropped.
  EXPECT_FALSE(img.inked(300, 300));

  Image bad(100, 100);
  // Empty, not-a-number and negative sizes, and then unusable board sizes, which would otherwise
  // end up as divisors in the scale. They share one surface, so trouble from an earlier call is
  // still visible at the end.
  for (ui::Size size : {ui::Size{0, 100}, ui::Size{kNaN, 100}, ui::Size{100, -1}})
    OscalPainter{.commands = &cmds}.paint(bad.cr, size);
  OscalPainter{.commands = &cmds, .boardWidth = 0}.paint(bad.cr, {100, 100});
  OscalPainter{.commands = &cmds, .boardHeight = kNaN}.paint(bad.cr, {100, 100});
  EXPECT_EQ(cairo_status(bad.cr), CAIRO_STATUS_SUCCESS);
  EXPECT_FALSE(bad.inked(50, 50));
}

TEST(OscalPainter, HugeHatchesAndTinyDashesFinishAtOnce) {
  // At one line every 8 units this box would hold 125 million lines, so only those near the canvas
  // may be built. About 128 cross the visible row, each some 2.1 pixels wide along it (1.5 times
  // the root of 2), which gives the loose bounds below.
  Painted hatch({DrawCmd_HatchRect{-5e8, 0, 1e9, 768, "#000000", 1}});
  int row = 0;
  for (int x = 0; x < 1024; ++x) row += hatch.inked(x, 384);
  EXPECT_GT(row, 150);  // lines of 1.5 every 8
  EXPECT_LT(row, 800);
  // Walking this line dash by dash would take 5e11 periods. It is drawn solid instead, with its
  // alpha scaled by 1e-9 / (1e-9 + 1e-9) = 0.5.
  Painted tiny({DrawCmd_Line{0, 10, 1000, 10, "#000000", 4, 1e-9, 1e-9}});
  EXPECT_NEAR(tiny.at(500, 10) >> 24, 0x80, 2);  // half the colour: the dash's share
  Painted longLine({DrawCmd_Line{-1e9, 10, 1e9, 10, "#000000", 2, 6, 4}});
  // Either pixel will do, so the test does not depend on the exact dash phase after such a long
  // run. A gap of 4 cannot swallow both, since pixels 1 and 5 together span 5 units.
  EXPECT_TRUE(longLine.inked(1, 10) || longLine.inked(5, 10));
  EXPECT_EQ(cairo_status(longLine.cr), CAIRO_STATUS_SUCCESS);
}

TEST(OscalPainter, InkModeFillsRunsAsHandwriting) {
  OscalPainter ink{.inked = true};
  // The two lines meet at (300, 100) with the same colour and width, so they can form one run.
  // Handwriting need not follow the line exactly, so the checks ask only for some ink at the
  // middle of each side and none 10 units away. The filled rectangle keeps its exact form and
  // colour.
  Painted img({DrawCmd_Line{100, 100, 300, 100, "#000000", 6}, DrawCmd_Line{300, 100, 300, 300, "#000000", 6},
               DrawCmd_Rect{500, 500, 20, 20, "#000000", true}},
              1024, 768, ink);
  EXPECT_TRUE(img.inked(200, 100));
  EXPECT_TRUE(img.inked(300, 200));
  EXPECT_FALSE(img.inked(200, 110));
  EXPECT_EQ(img.at(510, 510), 0xFF000000u);
}

TEST(OscalPainter, RepaintsForNewCommandsInkOrInsetOnly) {
  // Both lists are empty and so equal in content, yet swapping one for the other asks for a
  // repaint: lists are told apart by address, not by value.
  std::vector<DrawCmd> a, b;
  BoardImages images;
  OscalPainter base{.commands = &a};
  EXPECT_FALSE((OscalPainter{.commands = &a, .boardWidth = 10, .images = &images, .paperSurface = true})
                   .shouldRepaint(base));
  EXPECT_TRUE(OscalPainter{.commands = &b}.shouldRepaint(base));
  EXPECT_TRUE((OscalPainter{.commands = &a, .inked = true}).shouldRepaint(base));
  EXPECT_TRUE((OscalPainter{.commands = &a, .leftInset = 3}).shouldRepaint(base));
}

// A small board of every kind of figure, rendered headless through the element layer.
std::vector<DrawCmd> goldenBoard() {
  // Commands paint in order, so the full-board rectangle must come first as the background. The
  // gradient path is a unit square stretched by 160 from (820, 460), while its radial centre (900,
  // 540) is given in board units, the middle of that box.
  return {
      DrawCmd_Rect{0, 0, 1024, 768, "#1B2A3A", true},
      DrawCmd_HatchRect{60, 420, 260, 160, "rgba(120, 200, 255, 1)", 0.7},
      DrawCmd_Circle{200, 200, 90, "#FFD166", false, 6},
      DrawCmd_Circle{200, 200, 20, "rgba(255, 209, 102, 0.6)", true},
      DrawCmd_Line{60, 360, 960, 360, "#FFFFFF", 3, 18, 10},
      DrawCmd_QuadBezier{400, 300, 520, 60, 640, 300, "#EF476F", 5},
      DrawCmd_CubicBezier{680, 300, 720, 80, 900, 420, 960, 120, "#06D6A0", 4, 8, 8},
      DrawCmd_Polygon{{{420, 420}, {560, 600}, {380, 640}}, "#118AB2", true},
      DrawCmd_FilledPath{620, 440, "#F78C6B", {{"M", {0, 0}}, {"Q", {80, -60, 160, 0}}, {"L", {160, 120}}, {"Z", {}}}},
      DrawCmd_GradientPath{{{"M", {0, 0}}, {"L", {1, 0}}, {"L", {1, 1}}, {"L", {0, 1}}, {"Z", {}}},
                           820, 460, 160, 160, {"radial", 900, 540, 980, 540, {{0, "#FFFFFF"}, {1, "#073B4C"}}}},
      DrawCmd_Image{"", 60, 640, 120, 90, 0},
      DrawCmd_Line{300, 700, 980, 700, "#FFFFFF", 0},
  };
}

TEST(OscalPainter, HeadlessRenderOfABoardMatchesItsReference) {
  async::FakeScheduler clock;
  std::vector<DrawCmd> cmds = goldenBoard();
  // 512 x 384 at a pixel ratio of 1.5 gives an image of 768 x 576. The painter holds only a
  // pointer to the commands, so cmds has to live until the render is done.
  auto img = ui::renderElement(oscalBoard({.commands = &cmds}), {512, 384}, 1.5, clock);
  EXPECT_EQ(compareWithGolden(img->get(), "board_figures"), "");
}

}  // namespace
}  // namespace plumo::canvas

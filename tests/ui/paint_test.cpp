// Painting on a real Cairo image surface: fills, opacity, clips, transforms, blend modes,
// cached repaint boundaries, gradients, blurred shadows, the box blur and the backdrop blur.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/paint.h"

namespace plumo::ui::test {
namespace {

uint32_t rgbaAt(const ImageSurface& img, int x, int y) { return img.pixel(x, y); }
// Takes one byte out of an ARGB pixel: shift 24 is alpha, 16 red, 8 green and 0 blue.
int channel(uint32_t px, int shift) { return int((px >> shift) & 0xFF); }

// One pixel to check in a 40 x 40 picture. `build` is a function, so the element is made when the
// case runs and not while the table is being set up.
struct PixelCase {
  const char* name;
  std::function<El()> build;
  Point at;
  uint32_t expected;  // premultiplied ARGB
  int tolerance;
};

class Pixels : public ::testing::TestWithParam<PixelCase> {};

El fillColor(Color c) { return box({.decoration = {.color = c}}); }

TEST_P(Pixels, Match) {
  async::FakeScheduler clock;
  const PixelCase& c = GetParam();
  auto img = renderElement(c.build(), {40, 40}, 1, clock);
  uint32_t px = rgbaAt(*img, int(c.at.x), int(c.at.y));
  // Channels are compared one by one; the difference of two whole pixels would let a small error
  // in alpha outweigh everything else.
  for (int shift : {24, 16, 8, 0})
    EXPECT_NEAR(channel(px, shift), channel(c.expected, shift), c.tolerance) << std::hex << px << " vs " << c.expected;
}

// Expected colours are premultiplied: blue at half opacity has alpha and blue both near 127.5,
// hence 0x80 in each, with 1 allowed for rounding. The rounded clip of 20 turns the 40 x 40 square
// into a circle, which leaves out (1, 1). The shear moves x by y: at y = 15.5 the 10 wide box
// covers 15.5 to 25.5, so pixel 22 is red, though unsheared the box would end at 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pixels,
    ::testing::Values(
        PixelCase{"Fill", [] { return fillColor(0xFFFF0000); }, {5, 5}, 0xFFFF0000, 0},
        PixelCase{"HalfOpacity", [] { return opacity(0.5, fillColor(0xFF0000FF)); }, {5, 5}, 0x80000080, 1},
        PixelCase{"RoundedClipCutsCorner",
                  [] { return clipRounded(20, fillColor(0xFF00FF00)); }, {1, 1}, 0x00000000, 0},
        PixelCase{"RoundedClipKeepsCentre",
                  [] { return clipRounded(20, fillColor(0xFF00FF00)); }, {20, 20}, 0xFF00FF00, 0},
        PixelCase{"TranslateMovesPaint",
                  [] { return transform(Matrix::translation(20, 0), sized(10, 10, fillColor(0xFFFF0000))); },
                  {25, 5}, 0xFFFF0000, 0},
        PixelCase{"FullMatrixShear",
                  [] { return transform(Matrix::of(1, 0, 1, 1, 0, 0), sized(10, 20, fillColor(0xFFFF0000))); },
                  {22, 15}, 0xFFFF0000, 0},
        PixelCase{"ClearBlendPunchesHole",
                  [] {
                    // The hole goes through to full transparency; the blue beneath is erased and
                    // does not show.
                    return stack({fillColor(0xFF0000FF),
                                  layer({.blend = BlendMode::clear, .child = sized(10, 10, fillColor(0xFFFFFFFF))})});
                  },
                  {5, 5}, 0x00000000, 0},
        PixelCase{"ClearBlendLeavesTheRest",
                  [] {
                    // The same scene read outside the 10 x 10 child: clearing must stop where the
                    // child's paint stops.
                    return stack({fillColor(0xFF0000FF),
                                  layer({.blend = BlendMode::clear, .child = sized(10, 10, fillColor(0xFFFFFFFF))})});
                  },
                  {25, 25}, 0xFF0000FF, 0},
        PixelCase{"MultiplyBlend",
                  [] {
                    // Yellow times cyan, channel by channel: red 1 x 0, green 1 x 1, blue 0 x 1,
                    // which leaves green.
                    return stack({fillColor(0xFFFFFF00),
                                  layer({.blend = BlendMode::multiply, .child = fillColor(0xFF00FFFF)})});
                  },
                  {5, 5}, 0xFF00FF00, 1},
        PixelCase{"GradientEnds",
                  [] {
                    return box({.decoration = {.gradient = linearGradient({0, 0}, {1, 0}, {{0, 0xFF000000}, {1, 0xFFFFFFFF}})}});
                  },
                  {39, 20}, 0xFFF9F9F9, 8},
        PixelCase{"BorderOnly",
                  [] { return box({.decoration = {.borderColor = 0xFF000000, .borderWidth = 2}}); }, {0, 20}, 0xFF000000, 0},
        PixelCase{"BlurredShadowBleedsOutside",
                  [] {
                    // The centred box covers 10 to 30, so x = 8 lies 2 pixels outside it. The wide
                    // tolerance accepts an alpha from 0x10 to 0x70: some shadow, but not a solid
                    // one.
                    return center(box({.width = 20, .height = 20,
                                       .decoration = {.color = 0xFFFFFFFF, .shadow = Shadow{0xFF000000, {0, 0}, 3}}}));
                  },
                  {8, 20}, 0x40000000, 0x30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Paint, BackdropBlurSoftensAHardEdgeBeneath) {
  async::FakeScheduler clock;
  // Black left half, white right half; a frosted pane over the middle blurs the edge.
  auto scene = [](bool frosted) {
    std::vector<El> layers{row({expanded(fillColor(0xFF000000)), expanded(fillColor(0xFFFFFFFF))})};
    if (frosted) layers.push_back(positioned({.left = 10, .top = 10, .width = 20, .height = 20,
                                              .child = backdropBlur({.sigma = 4})}));
    return stack(layers);
  };
  auto sharp = renderElement(scene(false), {40, 40}, 1, clock);
  auto soft = renderElement(scene(true), {40, 40}, 1, clock);
  // Column 19 is the last black one, as each half is 20 wide. With the pane over it, white from
  // the right must mix in, and the bounds below accept neither plain black nor plain white.
  EXPECT_EQ(channel(sharp->pixel(19, 20), 16), 0);
  int v = channel(soft->pixel(19, 20), 16);
  EXPECT_GT(v, 40);
  EXPECT_LT(v, 215);
  EXPECT_EQ(soft->pixel(2, 2), sharp->pixel(2, 2));  // outside the pane nothing changes
}

// The blur is three box passes across and down with edge pixels repeated, each pass truncating
// its average: computed here the slow way, window by window, over blocks of translucent colour.
struct BlurCase {
  int w, h;
  double sigma;
};

// Fills the picture with 7 x 5 blocks of pseudo-random colour, the same for the same seed. It
// writes to the pixels directly, so Cairo has to be flushed first and told of the change
// afterwards.
void fillBlocks(ImageSurface& img, uint32_t seed) {
  cairo_surface_flush(img.get());
  uint8_t* data = cairo_image_surface_get_data(img.get());
  // The stride counts bytes, so the row offset is added to the byte pointer before the cast to
  // 32-bit pixels.
  int stride = cairo_image_surface_get_stride(img.get());
  // Steps the generator, then returns the new seed without its low 8 bits, which repeat after
  // short periods in a generator of this kind.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  for (int by = 0; by < img.height(); by += 5)
    for (int bx = 0; bx < img.width(); bx += 7) {
      uint32_t a = next() & 0xFF, px = a << 24;
      for (int s : {16, 8, 0}) px |= (a ? next() % (a + 1) : 0) << s;  // premultiplied: no channel above alpha
      for (int y = by; y < std::min(by + 5, img.height()); ++y)
        for (int x = bx; x < std::min(bx + 7, img.width()); ++x)
          reinterpret_cast<uint32_t*>(data + y * stride)[x] = px;
    }
  cairo_surface_mark_dirty(img.get());
}

// The reference for boxBlur(): every average is summed afresh, which is slow but easy to check by
// eye. It copies the pixels out first and leaves the picture itself unchanged.
std::vector<uint32_t> slowBoxBlur(const ImageSurface& img, double sigma) {
  int w = img.width(), h = img.height();
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = img.pixel(x, y);
  // Three boxes of radius r have a combined variance of r(r + 1), and solving that for sigma
  // squared gives this formula. Sigma 4 gives (sqrt(65) - 1) / 2 = 3.53, so r = 4 and the window
  // is 9 wide. The lower bound of 1 keeps a small sigma from turning the blur off.
  int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  auto pass = [&](bool across) {
    // Each pass writes to a new buffer, so that its windows read only values from the pass before.
    std::vector<uint32_t> out(px.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = 0;
        for (int s : {0, 8, 16, 24}) {
          uint32_t sum = 0;
          for (int i = -r; i <= r; ++i) {
            // Clamping repeats the edge pixel. In a picture one pixel wide, all samples across are
            // the same pixel, so that pass changes nothing.
            int xx = across ? std::clamp(x + i, 0, w - 1) : x, yy = across ? y : std::clamp(y + i, 0, h - 1);
            sum += (px[size_t(yy) * w + xx] >> s) & 0xFF;
          }
          // Whole-number division drops the remainder: a single 255 in a window of 9 gives 28, not
          // 28.33.
          v |= (sum / uint32_t(2 * r + 1)) << s;
        }
        out[size_t(y) * w + x] = v;
      }
    px = std::move(out);
  };
  // Across and down take turns, three times each.
  for (int i = 0; i < 3; ++i) pass(true), pass(false);
  return px;
}

TEST(Paint, BoxBlurMatchesThreeSlowBoxPasses) {
  // Besides ordinary sizes there are lines one pixel wide and one pixel high. In the 10 x 9
  // picture sigma 20 gives radius 20, so each window of 41 sticks out at both ends.
  const BlurCase cases[] = {{37, 23, 1.3}, {64, 48, 4}, {50, 120, 12}, {1, 30, 3}, {30, 1, 3}, {10, 9, 20}, {300, 7, 2.2}};
  for (const auto& c : cases) {
    ImageSurface img(c.w, c.h);
    // The seed comes from the size, so each size has its own pattern and a failure repeats on the
    // next run.
    fillBlocks(img, uint32_t(c.w * 131 + c.h));
    auto expected = slowBoxBlur(img, c.sigma);
    boxBlur(img.get(), c.sigma);
    int worst = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int s : {0, 8, 16, 24})
          worst = std::max(worst, std::abs(channel(img.pixel(x, y), s) - channel(expected[size_t(y) * c.w + x], s)));
    // One step of difference per channel is accepted, and only the worst one is reported for each
    // case.
    EXPECT_LE(worst, 1) << c.w << "x" << c.h << " sigma " << c.sigma;
  }
}

// Across a hard black-to-white edge the blur follows the Gaussian's error function, a few steps
// darker where the passes' truncations add up.
TEST(Paint, BoxBlurOfAnEdgeFollowsTheGaussian) {
  const double sigma = 6;
  ImageSurface img(120, 4);
  {
    // The inner block ends the drawing context before the blur works on the surface.
    CairoContext cr(img.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_rectangle(cr.get(), 60, 0, 60, 4);
    cairo_fill(cr.get());
  }
  boxBlur(img.get(), sigma);
  for (int x = 36; x < 84; x += 4) {
    // Measured from the pixel's centre to the edge at 60. For x = 60 that is 0.5, and the curve
    // gives about 136, just over half of 255.
    double d = x + 0.5 - 60;
    double expected = 255 * 0.5 * (1 + std::erf(d / (sigma * std::sqrt(2.0))));
    EXPECT_NEAR(channel(img.pixel(x, 2), 8), expected, 10) << "x " << x;
  }
}

// Shadow pictures are kept between frames: every part of the shape and the shadow tells them
// apart, and a kept picture draws as the first one did.
TEST(Paint, EachShadowIsItsOwnAndRepeatsExactly) {
  async::FakeScheduler clock;
  const Decoration base{.color = 0xFFFFFFFF, .radius = 4, .shadow = Shadow{0xFF000000, {0, 2}, 3}};
  // Six copies of the base with a width of 20. The first stays as it is and each of the others
  // differs from it in one property.
  std::vector<std::pair<Decoration, double>> variants(6, {base, 20.0});
  variants[1].first.shadow->color = 0xFF0000FF;
  variants[2].first.radius = 7;
  variants[3].first.circle = true;
  variants[4].first.shadow->blur = 5;
  variants[5].second = 24;  // another size
  auto draw = [&](const std::pair<Decoration, double>& v, double scale) {
    return renderElement(center(box({.width = v.second, .height = 20, .decoration = v.first})), {40, 40}, scale, clock);
  };
  // Pixels must be identical, with no tolerance, so that a kept picture can't drift from the one
  // first drawn.
  auto same = [](const ImageSurface& a, const ImageSurface& b) {
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
  };
  for (double scale : {1.0, 2.0}) {
    std::vector<std::unique_ptr<ImageSurface>> first;
    for (const auto& v : variants) first.push_back(draw(v, scale));
    // Compares all 15 pairs, so two variants sharing one kept shadow would show up with both their
    // numbers.
    for (size_t i = 0; i < variants.size(); ++i)
      for (size_t j = i + 1; j < variants.size(); ++j) EXPECT_FALSE(same(*first[i], *first[j])) << i << " and " << j;
    // Drawn again in reverse, so the shadows are asked for in another order than they were made
    // in.
    for (size_t i = variants.size(); i-- > 0;) EXPECT_TRUE(same(*draw(variants[i], scale), *first[i])) << i;
  }
}

TEST(Paint, RenderScaleDoublesDevicePixels) {
  async::FakeScheduler clock;
  // The 10 x 10 box becomes 20 x 20 device pixels: 19 is the last one inside, and 21 is clear of
  // it.
  auto img = renderElement(align(Alignment::topLeft(), sized(10, 10, fillColor(0xFFFF0000))), {40, 30}, 2, clock);
  EXPECT_EQ(img->width(), 80);
  EXPECT_EQ(img->height(), 60);
  EXPECT_EQ(img->pixel(19, 19), 0xFFFF0000u);
  EXPECT_EQ(img->pixel(21, 21), 0u);
}

// Switches from black to white when `on` is set. Its state type can be reached from outside, so
// the test below can find it in the tree and change it.
struct Blinker : StatefulElement {
  struct S : State {
    bool on = false;
    El build(BuildContext&) override { return fillColor(on ? 0xFFFFFFFF : 0xFF000000); }
  };
  std::unique_ptr<State> createState() const override { return std::make_unique<S>(); }
};

TEST_F(UiFixture, RepaintBoundaryRepaintsOnlyWhenItsSubtreeChanges) {
  auto blink = std::make_shared<Blinker>();
  show(row({expanded(repaintBoundary(blink)), expanded(repaintBoundary(fillColor(0xFF00FF00)))}), {40, 20});
  // Only the difference from this starting count matters, whatever was painted earlier.
  int before = paintCounters().boundaryRepaints;
  root.render();
  EXPECT_EQ(paintCounters().boundaryRepaints, before + 2);
  root.render();
  EXPECT_EQ(paintCounters().boundaryRepaints, before + 2);  // cached
  Blinker::S* s = nullptr;
  // Walks the whole node tree and keeps the Blinker's state when it meets it; there is just one
  // here.
  std::function<void(Node*)> find = [&](Node* n) {
    if (auto* c = dynamic_cast<ComponentNode*>(n))
      if (auto* b = dynamic_cast<Blinker::S*>(c->state())) s = b;
    for (auto& ch : n->children) find(ch.get());
  };
  find(root.top());
  ASSERT_TRUE(s);
  // The change goes through setState() so that the tree learns of it. The next render must then
  // repaint the left boundary and take the green one from its cache.
  s->setState([&] { s->on = true; });
  auto img = root.render();
  EXPECT_EQ(paintCounters().boundaryRepaints, before + 3);  // only the blinking side
  EXPECT_EQ(img->pixel(5, 5), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace plumo::ui::test

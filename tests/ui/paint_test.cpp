// Painting on a real Cairo image surface: fills, opacity, clips, transforms, blend modes,
// cached repaint boundaries, gradients, blurred shadows and the backdrop blur.
#include <functional>

#include "tests/ui/ui_fixture.h"
#include "ui/paint.h"

namespace plumo::ui::test {
namespace {

uint32_t rgbaAt(const ImageSurface& img, int x, int y) { return img.pixel(x, y); }
int channel(uint32_t px, int shift) { return int((px >> shift) & 0xFF); }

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
  for (int shift : {24, 16, 8, 0})
    EXPECT_NEAR(channel(px, shift), channel(c.expected, shift), c.tolerance) << std::hex << px << " vs " << c.expected;
}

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
                    return stack({fillColor(0xFF0000FF),
                                  layer({.blend = BlendMode::clear, .child = sized(10, 10, fillColor(0xFFFFFFFF))})});
                  },
                  {5, 5}, 0x00000000, 0},
        PixelCase{"ClearBlendLeavesTheRest",
                  [] {
                    return stack({fillColor(0xFF0000FF),
                                  layer({.blend = BlendMode::clear, .child = sized(10, 10, fillColor(0xFFFFFFFF))})});
                  },
                  {25, 25}, 0xFF0000FF, 0},
        PixelCase{"MultiplyBlend",
                  [] {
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
  EXPECT_EQ(channel(sharp->pixel(19, 20), 16), 0);
  int v = channel(soft->pixel(19, 20), 16);
  EXPECT_GT(v, 40);
  EXPECT_LT(v, 215);
  EXPECT_EQ(soft->pixel(2, 2), sharp->pixel(2, 2));  // outside the pane nothing changes
}

TEST(Paint, RenderScaleDoublesDevicePixels) {
  async::FakeScheduler clock;
  auto img = renderElement(align(Alignment::topLeft(), sized(10, 10, fillColor(0xFFFF0000))), {40, 30}, 2, clock);
  EXPECT_EQ(img->width(), 80);
  EXPECT_EQ(img->height(), 60);
  EXPECT_EQ(img->pixel(19, 19), 0xFFFF0000u);
  EXPECT_EQ(img->pixel(21, 21), 0u);
}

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
  int before = paintCounters().boundaryRepaints;
  root.render();
  EXPECT_EQ(paintCounters().boundaryRepaints, before + 2);
  root.render();
  EXPECT_EQ(paintCounters().boundaryRepaints, before + 2);  // cached
  Blinker::S* s = nullptr;
  std::function<void(Node*)> find = [&](Node* n) {
    if (auto* c = dynamic_cast<ComponentNode*>(n))
      if (auto* b = dynamic_cast<Blinker::S*>(c->state())) s = b;
    for (auto& ch : n->children) find(ch.get());
  };
  find(root.top());
  ASSERT_TRUE(s);
  s->setState([&] { s->on = true; });
  auto img = root.render();
  EXPECT_EQ(paintCounters().boundaryRepaints, before + 3);  // only the blinking side
  EXPECT_EQ(img->pixel(5, 5), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace plumo::ui::test

// Painting skips subtrees outside the clip: whatever reaches the view from a node laid out
// elsewhere (a shadow, a transform, text taller than its box, a scrolled child) is still painted.
#include <functional>

#include "tests/ui/ui_fixture.h"
#include "ui/paint.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::ui::test {
namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

El fillColor(Color c) { return box({.decoration = {.color = c}}); }
El at(double left, double top, double w, double h, El child) {
  return positioned({.left = left, .top = top, .width = w, .height = h, .child = std::move(child)});
}

// Some pixel of `area` is painted: exactly `color` when given, else anything not transparent.
bool painted(const ImageSurface& img, Rect area, std::optional<uint32_t> color) {
  for (int y = int(area.y); y < int(area.bottom()); ++y)
    for (int x = int(area.x); x < int(area.right()); ++x) {
      uint32_t px = img.pixel(x, y);
      if (color ? px == *color : (px >> 24) != 0) return true;
    }
  return false;
}

struct ReachCase {
  const char* name;
  std::function<El()> build;
  Rect area;  // in the 40x40 view
  std::optional<uint32_t> color;
};

class ReachesTheView : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ReachesTheView, IsPainted) {
  async::FakeScheduler clock;
  const ReachCase& c = GetParam();
  auto img = renderElement(c.build(), {40, 40}, 1, clock);
  EXPECT_TRUE(painted(*img, c.area, c.color));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReachesTheView,
    ::testing::Values(
        ReachCase{"PartlyInside", [] { return stack({at(-30, 5, 40, 10, fillColor(kRed))}); }, {0, 5, 10, 10}, kRed},
        ReachCase{"ShadowOfABoxOutside",
                  [] {
                    return stack({at(-20, 10, 18, 10,
                                     box({.decoration = {.color = kRed, .shadow = Shadow{0xFF000000, {8, 0}, 2}}}))});
                  },
                  {0, 10, 4, 10}, std::nullopt},
        ReachCase{"TranslatedIn",
                  [] { return transform(Matrix::translation(60, 0), stack({at(-50, 0, 20, 20, fillColor(kRed))})); },
                  {10, 0, 20, 20}, kRed},
        ReachCase{"RotatedIn",  // (x, y) -> (-y, x): the box above the view turns down into it
                  [] { return transform(Matrix::rotation(M_PI / 2), stack({at(5, -35, 30, 30, fillColor(kRed))})); },
                  {15, 15, 10, 10}, kRed},
        ReachCase{"UnderARepaintBoundary",
                  [] { return repaintBoundary(stack({at(-10, 0, 20, 20, fillColor(kRed))})); }, {0, 0, 10, 20}, kRed},
        ReachCase{"TextTallerThanItsBox",  // the box lies above the view, its wrapped lines run into it
                  [] { return stack({at(0, -12, 40, 10, text("aaaa bbbb cccc dddd eeee", {.size = 10}))}); },
                  {0, 0, 40, 30}, std::nullopt},
        ReachCase{"CollapsedTransformLeavesTheRest",
                  [] {
                    return stack({at(0, 0, 10, 10, transform(Matrix::scaling(0, 0), fillColor(kRed))),
                                  at(20, 20, 10, 10, fillColor(kGreen))});
                  },
                  {20, 20, 10, 10}, kGreen}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiFixture, ScrolledChildPartlyInViewIsPainted) {
  auto ctrl = std::make_shared<ScrollController>(clock);
  std::vector<El> items;
  for (int i = 0; i < 10; ++i) items.push_back(sized(40, 20, fillColor(i == 1 ? kGreen : kRed)));
  show(scrollView({.controller = ctrl, .child = column(items)}), {40, 40});
  ctrl->jumpTo(30);  // item 1 spans -10..10
  auto img = root.render();
  EXPECT_EQ(img->pixel(5, 5), kGreen);
}

TEST_F(UiFixture, RepaintBoundaryOutsideTheViewIsPaintedOnceScrolledIn) {
  auto ctrl = std::make_shared<ScrollController>(clock);
  show(scrollView({.controller = ctrl,
                   .child = column({sized(40, 100, fillColor(kRed)), repaintBoundary(sized(40, 20, fillColor(kGreen)))})}),
       {40, 40});
  int before = paintCounters().boundaryRepaints;
  root.render();
  EXPECT_EQ(paintCounters().boundaryRepaints, before);  // below the view: skipped
  ctrl->jumpTo(80);
  auto img = root.render();
  EXPECT_EQ(paintCounters().boundaryRepaints, before + 1);
  EXPECT_EQ(img->pixel(5, 30), kGreen);
}

}  // namespace
}  // namespace plumo::ui::test

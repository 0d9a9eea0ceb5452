// Text nodes share laid-out paragraphs: a node still follows its own text and width, and what
// the shared layout does not hold (the paragraph colour) stays with each node.
#include "tests/ui/ui_fixture.h"
#include "ui/text.h"

namespace plumo::ui::test {
namespace {

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

int pixelsOf(const ImageSurface& img, uint32_t color, Rect area) {
  int n = 0;
  for (int y = int(area.y); y < int(area.bottom()); ++y)
    for (int x = int(area.x); x < int(area.right()); ++x) n += img.pixel(x, y) == color;
  return n;
}

TEST_F(UiFixture, TextNodeFollowsItsTextAndWidthAcrossRebuilds) {
  auto view = [](std::string s, double width) {
    return align(Alignment::topLeft(), box({.maxWidth = width, .child = text(std::move(s), {.size = 14})}));
  };
  show(view("one two", 400));
  Rect shortOne = *rectOf("one two");
  show(view("one two three four five", 400));
  Rect longOne = *rectOf("one two three four five");
  EXPECT_GT(longOne.width, shortOne.width * 2);
  show(view("one two", 400));  // back to a text laid out before
  EXPECT_EQ(*rectOf("one two"), shortOne);
  show(view("one two three four five", 60));
  EXPECT_GT(rectOf("one two three four five")->height, longOne.height * 2);  // wraps at the narrow width
}

TEST_F(UiFixture, SameTextInTwoColoursPaintsEachColour) {
  show(row({sized(100, 40, text("MMMM", {.size = 30, .color = kRed})),
            sized(100, 40, text("MMMM", {.size = 30, .color = kBlue}))}),
       {200, 40});
  auto img = root.render();
  EXPECT_GT(pixelsOf(*img, kRed, {0, 0, 100, 40}), 0);
  EXPECT_EQ(pixelsOf(*img, kBlue, {0, 0, 100, 40}), 0);
  EXPECT_GT(pixelsOf(*img, kBlue, {100, 0, 100, 40}), 0);
  EXPECT_EQ(pixelsOf(*img, kRed, {100, 0, 100, 40}), 0);
}

TEST_F(UiFixture, SpansDifferingOnlyInColourAreLaidOutApart) {
  auto spans = [](Color c) { return richText({.spans = {{.text = "MMMM", .color = c}}, .style = {.size = 30}}); };
  show(row({sized(100, 40, spans(kRed)), sized(100, 40, spans(kBlue))}), {200, 40});
  auto img = root.render();
  EXPECT_GT(pixelsOf(*img, kRed, {0, 0, 100, 40}), 0);
  EXPECT_GT(pixelsOf(*img, kBlue, {100, 0, 100, 40}), 0);
  EXPECT_EQ(pixelsOf(*img, kRed, {100, 0, 100, 40}), 0);
}

}  // namespace
}  // namespace plumo::ui::test

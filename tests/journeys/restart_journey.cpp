// Closing and starting again: every page and stroke is back, and ink has the width it was written at.
#include <cmath>

#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {
namespace {

using Restart = Journey;

// The thickness in pixels of a dark horizontal line crossing column x near row y: the paper's
// darkening summed down the column, over what one fully inked pixel darkens.
double thicknessAt(const Shot& s, int x, int y) {
  auto sum = plumo::xtest::darkening(s, x, y - 14, 0, 1, 28);
  const int inkRed = 0x0D, paperRed = (plumo::xtest::kPaper >> 16) & 0xFF;
  return sum[0] / static_cast<double>(paperRed - inkRed);
}

// The mean over a few columns of the line's middle, in window coordinates.
double thickness(const Shot& s, const Point& from, const Point& to, const Point& origin) {
  double total = 0;
  int n = 0;
  for (double t = 0.3; t <= 0.71; t += 0.1, ++n)
    total += thicknessAt(s, static_cast<int>(from.x + (to.x - from.x) * t - origin.x), static_cast<int>(from.y - origin.y));
  return total / n;
}

TEST_F(Restart, PagesStrokesAndInkWidthsComeBack) {
  openNotebookFromDesk();
  if (HasFatalFailure()) return;
  // The toolkit opens with the widths: a line at each, on page 1.
  Node chevron = need(named("push button", "Expand the toolkit"),
                      "the toolkit's expand button");
  hands->tap(chevron.centreX(), chevron.centreY());
  const std::vector<std::string> widths{"Fine", "Medium", "Bold"};
  std::vector<std::pair<Point, Point>> lines;
  for (size_t i = 0; i < widths.size(); ++i) {
    tap(anyNamed(widths[i]), widths[i]);
    tap(anyNamed("Pen"), "the Pen");
    double y = 117 + 52 * static_cast<double>(i);  // between rules
    lines.push_back({onPage(120, y), onPage(420, y)});
    hands->draw({lines.back().first, lines.back().second});
  }
  waitForFile([&](const NotebookContents& c) { return c.strokes.size() == widths.size(); }, "three lines");
  // And a second page with a stroke of its own.
  tap(named("page tab", "Pages"), "the pages rail");
  tap(nameStarts("", "Add page"), "Add page");
  waitForFile([](const NotebookContents& c) { return c.pages.size() == 2; }, "a second page");
  need([](const Node& n) { return n.name == "Page 2" && n.selected; }, "page 2 selected");
  hands->draw({onPage(150, 300), onPage(300, 330)});
  NotebookContents before =
      waitForFile([&](const NotebookContents& c) { return c.strokes.size() == widths.size() + 1; }, "page 2's stroke");
  hands->key("Page_Up");
  need([](const Node& n) { return n.name == "Page 1" && n.selected; }, "page 1 selected");
  Shot drawn = settledShot("before-restart");
  std::vector<double> widthBefore;
  for (const auto& [from, to] : lines) widthBefore.push_back(thickness(drawn, from, to, origin()));
  for (size_t i = 1; i < widthBefore.size(); ++i) EXPECT_GT(widthBefore[i], widthBefore[i - 1]) << widths[i];

  ASSERT_EQ(closeWindow(), 0);
  launch();
  tap([&](const Node& n) { return n.name == "Scratchpad" && n.has("click") && n.role != "push button"; }, "the notebook card");
  need([](const Node& n) { return n.name == "Page 1" || n.name == "Pages"; }, "the notebook");
  NotebookContents after = waitForFile([&](const NotebookContents& c) { return c.strokes.size() == before.strokes.size(); },
                                       "the strokes after the restart");
  EXPECT_EQ(after.pages, before.pages);
  ASSERT_EQ(after.strokes.size(), before.strokes.size());
  for (size_t i = 0; i < after.strokes.size(); ++i) {
    EXPECT_EQ(after.strokes[i].pageId, before.strokes[i].pageId);
    EXPECT_EQ(after.strokes[i].stroke.points.size(), before.strokes[i].stroke.points.size());
    EXPECT_FLOAT_EQ(after.strokes[i].stroke.baseRadius, before.strokes[i].stroke.baseRadius);
  }
  bool page = false;
  Shot reopened;
  for (auto end = std::chrono::steady_clock::now() + 10s; !page && std::chrono::steady_clock::now() < end;)
    page = plumo::xtest::pageShown(reopened = settledShot("after-restart"));
  ASSERT_TRUE(page);
  for (size_t i = 0; i < lines.size(); ++i) {
    double w = thickness(reopened, lines[i].first, lines[i].second, origin());
    EXPECT_NEAR(w, widthBefore[i], 0.5) << widths[i] << " is drawn at another width after the restart";
  }
  EXPECT_EQ(closeWindow(), 0);
}

}  // namespace
}  // namespace plumo::journey

// Writing on a page as a student does: words and a sum, undo and redo, erasing a word, a colour and
// a width, and moving a word with the lasso; each step seen on screen and in the notebook file.
#include <algorithm>

#include "tests/journeys/journey.h"

namespace plumo::journey {
namespace {

using Writing = Journey;

struct Box {
  double x0, y0, x1, y1;  // page units
  bool holds(const plumo::storage::StoredPoint& p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// Strokes with every point inside the box.
int strokesIn(const NotebookContents& c, const Box& b) {
  return static_cast<int>(std::count_if(c.strokes.begin(), c.strokes.end(), [&](const StrokeRow& s) {
    return !s.stroke.points.empty() &&
           std::all_of(s.stroke.points.begin(), s.stroke.points.end(), [&](const auto& p) { return b.holds(p); });
  }));
}

class Page {
 public:
  explicit Page(Journey& j) : j_(j) {}
  // Writes `text` with its top left at page (x, y), letters `size` page units high; the strokes drawn.
  int write(const std::string& text, double x, double y, double size) {
    Point at = j_.onPage(x, y);
    auto paths = printedText(text, at.x, at.y, size * j_.pageScale());
    for (const auto& p : paths) hands().draw(p);
    return static_cast<int>(paths.size());
  }
  // The box a word written so takes, with a margin.
  static Box boxOf(const std::string& text, double x, double y, double size) {
    return {x - 6, y - 6, x + printedWidth(text, size) + 6, y + size * 1.35 + 6};
  }
  // Ink pixels inside a page box in a grab.
  int inkIn(const Shot& s, const Box& b) {
    double k = j_.pageScale();
    return inkPixels(s, static_cast<int>(b.x0 * k), static_cast<int>(56 + b.y0 * k), static_cast<int>((b.x1 - b.x0) * k),
                     static_cast<int>((b.y1 - b.y0) * k));
  }
  Hands& hands() { return *j_.hands; }

 private:
  Journey& j_;
};

TEST_F(Writing, WordsSumUndoRedoEraseColourWidthAndLasso) {
  openNotebookFromDesk();
  if (HasFatalFailure()) return;
  Page page(*this);
  const double size = 24, top = 82;
  const std::vector<std::pair<std::string, double>> words{{"cat", 110}, {"sun", 200}, {"dog", 290}};
  int drawn = 0;
  for (const auto& [w, x] : words) drawn += page.write(w, x, top, size);
  const Box sum = Page::boxOf("2+3=5", 110, top + 78, size);
  drawn += page.write("2+3=5", 110, top + 78, size);

  NotebookContents c = waitForFile([&](const NotebookContents& n) { return static_cast<int>(n.strokes.size()) == drawn; },
                                   std::to_string(drawn) + " strokes");
  ASSERT_EQ(static_cast<int>(c.strokes.size()), drawn);
  ASSERT_EQ(c.pages.size(), 1u);
  auto strokesOf = [](const std::string& w) { return static_cast<int>(printedText(w, 0, 0, 1).size()); };
  for (const auto& [w, x] : words) EXPECT_EQ(strokesIn(c, Page::boxOf(w, x, top, size)), strokesOf(w)) << w;
  Shot written = settledShot("written");
  for (const auto& [w, x] : words) EXPECT_GT(page.inkIn(written, Page::boxOf(w, x, top, size)), 40) << w << " is not on screen";
  EXPECT_GT(page.inkIn(written, sum), 40) << "the sum is not on screen";
  EXPECT_EQ(page.inkIn(written, {110, top + 200, 400, top + 260}), 0) << "ink where nothing was written";

  // Undo takes the last stroke (the 5) off the page and out of the file; redo brings it back.
  tap(nameStarts("", "Undo"), "the toolkit's Undo");
  waitForFile([&](const NotebookContents& n) { return static_cast<int>(n.strokes.size()) == drawn - 1; }, "undo");
  const Box five{110 + 4 * 0.7 * size - 2, sum.y0, sum.x1, sum.y1};
  EXPECT_EQ(page.inkIn(settledShot("undone"), five), 0) << "the undone 5 is still on screen";
  hands->key("ctrl+shift+z");
  waitForFile([&](const NotebookContents& n) { return static_cast<int>(n.strokes.size()) == drawn; }, "redo");
  EXPECT_GT(page.inkIn(settledShot("redone"), five), 20) << "the redone 5 is not on screen";

  // The eraser over "sun" takes that word and nothing else.
  Node chevron = need(named("push button", "Expand the toolkit"),
                      "the toolkit's expand button");
  hands->tap(chevron.centreX(), chevron.centreY());
  tap(anyNamed("Eraser"), "the Eraser");
  const Box sunBox = Page::boxOf("sun", 200, top, size);
  Path scrub;
  for (int i = 0; i <= 8; ++i) {
    double y = sunBox.y0 + 8 + (sunBox.y1 - sunBox.y0 - 16) * i / 8;
    scrub.push_back(onPage(i % 2 ? sunBox.x1 - 8 : sunBox.x0 + 8, y));
  }
  hands->draw(scrub);
  c = waitForFile([&](const NotebookContents& n) { return strokesIn(n, sunBox) == 0; }, "\"sun\" erased");
  EXPECT_EQ(strokesIn(c, Page::boxOf("cat", 110, top, size)), strokesOf("cat"));
  EXPECT_EQ(strokesIn(c, Page::boxOf("dog", 290, top, size)), strokesOf("dog"));
  drawn -= strokesOf("sun");
  EXPECT_EQ(static_cast<int>(c.strokes.size()), drawn);
  EXPECT_LT(page.inkIn(settledShot("erased"), sunBox), 5) << "\"sun\" is still on screen";

  // Red and Bold: the next stroke is stored and shown in them.
  tap(anyNamed("Pen"), "the Pen");
  tap(anyNamed("Red"), "the red swatch");
  tap(anyNamed("Bold"), "the Bold width");
  float fine = c.strokes.front().stroke.baseRadius;
  hands->draw({onPage(110, top + 170), onPage(400, top + 170)});
  c = waitForFile([&](const NotebookContents& n) { return static_cast<int>(n.strokes.size()) == drawn + 1; }, "the red line");
  const auto& red = c.strokes.back().stroke;
  EXPECT_EQ((int{red.r} << 16) | (int{red.g} << 8) | red.b, 0xD91919);
  EXPECT_GT(red.baseRadius, fine);
  Shot coloured = settledShot("red-bold");
  Point mid = onPage(250, top + 170), o = origin();
  EXPECT_GT(pixelsNear(coloured, static_cast<int>(mid.x - o.x) - 20, static_cast<int>(mid.y - o.y) - 10, 40, 20, 0xFFD91919, 60),
            40)
      << "no red ink along the line";

  // The lasso round "dog", then a drag: its strokes move down by 104 units, on screen and in the file.
  tap(anyNamed("Lasso"), "the Lasso");
  const Box dogBox = Page::boxOf("dog", 290, top, size);
  Path loop{onPage(dogBox.x0 - 4, dogBox.y0 - 4), onPage(dogBox.x1 + 4, dogBox.y0 - 4), onPage(dogBox.x1 + 4, dogBox.y1 + 4),
            onPage(dogBox.x0 - 4, dogBox.y1 + 4), onPage(dogBox.x0 - 4, dogBox.y0 - 4)};
  hands->draw(loop);
  need(nameStarts("", "Copy"), "the selection bar");
  Point from = onPage((dogBox.x0 + dogBox.x1) / 2, (dogBox.y0 + dogBox.y1) / 2);
  hands->draw({from, {from.x, from.y + 104 * pageScale()}});
  const Box moved{dogBox.x0, dogBox.y0 + 104, dogBox.x1, dogBox.y1 + 104};
  c = waitForFile([&](const NotebookContents& n) { return strokesIn(n, moved) == strokesOf("dog"); }, "\"dog\" moved down");
  EXPECT_EQ(strokesIn(c, dogBox), 0);
  Shot after = settledShot("moved");
  EXPECT_GT(page.inkIn(after, moved), 40) << "\"dog\" is not where it was moved";
  EXPECT_LT(page.inkIn(after, {dogBox.x0 + 6, dogBox.y0 + 6, dogBox.x1 - 6, dogBox.y1 - 6}), 5)
      << "\"dog\" is still where it was";
}

}  // namespace
}  // namespace plumo::journey

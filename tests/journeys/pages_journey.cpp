// Pages as a student uses them from the pages rail: add one and write on it, go back with Page Up,
// delete it, duplicate the first; the canvas always shows the page the rail selects.
#include "tests/journeys/journey.h"

namespace plumo::journey {
namespace {

using Pages = Journey;

// The pages tab toggles its panel: open it only when it is closed.
void openRail(Journey& j) {
  if (!j.a11y->waitFor(nameStarts("", "Add page"), 500ms)) j.tap(named("page tab", "Pages"), "the pages rail");
}

bool anyPointIn(const StrokeRow& s, double x0, double y0, double x1, double y1) {
  for (const auto& p : s.stroke.points)
    if (p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1) return true;
  return false;
}

TEST_F(Pages, AddWriteGoBackDeleteAndDuplicate) {
  openNotebookFromDesk();
  if (HasFatalFailure()) return;
  // "cat" on page 1, near the top and clear of the rail's panel.
  auto ink = printedText("cat", 0, 0, 24 * pageScale());
  Point at = onPage(320, 90);
  for (auto p : ink) {
    for (auto& pt : p) pt = {pt.x + at.x, pt.y + at.y};
    hands->draw(p);
  }
  const int catStrokes = static_cast<int>(ink.size());
  waitForFile([&](const NotebookContents& c) { return static_cast<int>(c.strokes.size()) == catStrokes; }, "page 1's ink");
  double k = pageScale();
  auto catInk = [&](const Shot& s) {
    return inkPixels(s, static_cast<int>(310 * k), static_cast<int>(56 + 80 * k), static_cast<int>(90 * k),
                     static_cast<int>(50 * k));
  };
  ASSERT_GT(catInk(settledShot("page-1")), 40);

  openRail(*this);
  tap(nameStarts("", "Add page"), "Add page");
  NotebookContents c =
      waitForFile([](const NotebookContents& n) { return n.pages.size() == 2; }, "a second page");
  ASSERT_EQ(c.pages.size(), 2u);
  need([](const Node& n) { return n.name == "Page 2" && n.selected; }, "page 2 selected in the rail");
  EXPECT_EQ(catInk(settledShot("added")), 0) << "the canvas does not show the new, empty page";

  // Ink written now lands on the new page.
  hands->draw({onPage(350, 300), onPage(550, 300)});
  c = waitForFile([&](const NotebookContents& n) { return static_cast<int>(n.strokes.size()) == catStrokes + 1; },
                  "the stroke on page 2");
  ASSERT_EQ(c.strokes.size(), static_cast<size_t>(catStrokes + 1));
  EXPECT_EQ(c.strokes.back().pageId, c.pages[1]) << "the stroke was stored on another page";
  EXPECT_TRUE(anyPointIn(c.strokes.back(), 340, 290, 560, 310)) << "the stroke was stored away from where it was drawn";

  // Page Up: page 1 with its ink.
  hands->key("Page_Up");
  need([](const Node& n) { return n.name == "Page 1" && n.selected; }, "page 1 selected after Page Up");
  EXPECT_GT(catInk(settledShot("page-up")), 40) << "page 1's ink is not shown";

  // Delete page 2: page 1 shows.
  openRail(*this);
  Tree tree = a11y->read();
  std::vector<Node> deletes;
  for (const Node& n : tree)
    if (n.name == "Delete page") deletes.push_back(n);
  ASSERT_EQ(deletes.size(), 2u) << describe(tree);
  hands->tap(deletes[1].centreX(), deletes[1].centreY());
  if (auto confirm = a11y->waitFor(named("push button", "Delete"), 3s)) hands->tap(confirm->centreX(), confirm->centreY());
  c = waitForFile([](const NotebookContents& n) { return n.pages.size() == 1; }, "page 2 deleted");
  EXPECT_EQ(c.on(c.pages[0]).size(), static_cast<size_t>(catStrokes));
  EXPECT_GT(catInk(settledShot("deleted")), 40) << "page 1 is not shown after the delete";

  // Duplicate page 1: the copy shows, with its ink.
  openRail(*this);
  tap(nameStarts("", "Duplicate page"), "Duplicate page");
  c = waitForFile([](const NotebookContents& n) { return n.pages.size() == 2; }, "the copy of page 1");
  ASSERT_EQ(c.pages.size(), 2u);
  EXPECT_EQ(c.on(c.pages[1]).size(), static_cast<size_t>(catStrokes));
  need([](const Node& n) { return n.name == "Page 2" && n.selected; }, "the copy selected in the rail");
  EXPECT_GT(catInk(settledShot("duplicated")), 40) << "the copy's ink is not shown";
}

}  // namespace
}  // namespace plumo::journey

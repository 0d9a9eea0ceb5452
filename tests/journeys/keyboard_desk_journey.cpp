// A student with only the keyboard: keys work from the first frame, Tab walks the desk's controls
// and never the canvas behind it, Escape closes the desk and the create sheet, and focus comes back
// to the button that opened the sheet.
#include <set>

#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {
namespace {

class Keyboard : public Journey {
 protected:
  // A returning student's start: the desk over the notebook, the window given the keyboard as a
  // window manager gives it on mapping (no pointer event).
  void startOnTheDesk() {
    plumo::xtest::seedReturningStudent(dataDir);
    launch();
    need(named("push button", "Preferences"), "the desk");
    focusWindow();
  }
  // The control that has the keyboard, once it is not `before`.
  std::optional<Node> focusedAfter(const std::optional<Node>& before) {
    return a11y->waitFor(
        [&](const Node& n) {
          if (!n.focused || n.role == "drawing area" || n.role == "frame" || n.role == "filler") return false;
          return !before || n.name != before->name || n.x != before->x || n.y != before->y;
        },
        3s);
  }
  // Tabs (at most `limit` times) until the focused control matches.
  std::optional<Node> tabTo(const std::function<bool(const Node&)>& match, int limit = 40) {
    std::optional<Node> now = focusedAfter(std::nullopt);
    if (now && match(*now)) return now;
    for (int i = 0; i < limit; ++i) {
      hands->key("Tab");
      now = focusedAfter(now);
      if (now && match(*now)) return now;
      tabbed += (now ? now->role + " \"" + now->name + "\"" : std::string("nothing")) + ", ";
    }
    return std::nullopt;
  }
  std::string tabbed;  // what tabTo visited, for a failure's message
  void needTheNotebook() { need(nameStarts("canvas", "Scratchpad, page 1 of "), "the notebook's page"); }
};

TEST_F(Keyboard, EscapeRightAfterStartClosesTheDesk) {
  startOnTheDesk();
  hands->key("Escape");
  needTheNotebook();  // the page is in the tree only once no window covers it
}

TEST_F(Keyboard, TabWalksTheDesksControlsAndLeavesThePenAlone) {
  startOnTheDesk();
  std::vector<Node> visited;
  std::optional<Node> now;
  for (int i = 0; i < 10; ++i) {
    hands->key("Tab");
    now = focusedAfter(now);
    ASSERT_TRUE(now) << "Tab " << i + 1 << " focused nothing\n" << describe(a11y->read());
    visited.push_back(*now);
  }
  std::set<std::string> names;
  for (const Node& n : visited) {
    EXPECT_FALSE(n.name.empty()) << n.role;
    EXPECT_NE(n.role, "status bar") << "Tab reached the canvas's tool flash";
    EXPECT_NE(n.role, "canvas") << "Tab reached the notebook behind the desk";
    names.insert(n.name);
  }
  EXPECT_GE(names.size(), 5u) << "Tab should move through distinct controls";
  for (const Node& n : visited)
    EXPECT_LE(visited[0].y, n.y + 8) << "the header comes first, in reading order: " << n.name << " came after it";

  hands->key("Escape");
  needTheNotebook();
  tap(named("push button", "Expand the toolkit"), "the toolkit's expand chevron");
  Node pen = need(named("toggle button", "Pen"), "the ribbon's Pen");
  EXPECT_TRUE(pen.checked) << "Tab on the desk changed the tool\n" << describe(a11y->read());
  hands->draw({{onPage(120, 300)}, {onPage(200, 320)}, {onPage(280, 300)}});
  waitForFile([](const NotebookContents& c) { return !c.strokes.empty(); }, "the stroke drawn with the pen");
}

TEST_F(Keyboard, TheCreateSheetClosesOnEscapeAndFocusReturnsToTheMenuButton) {
  startOnTheDesk();
  hands->key("Escape");
  needTheNotebook();
  auto title = [](const Node& n) { return n.role == "push button" && n.name == "Scratchpad" && n.height < 40; };
  hands->key("F6");  // off the canvas, where Tab cycles the tool, to its controls
  ASSERT_TRUE(tabTo(title)) << "Tab never reached the notebook's title: " << tabbed << "\n" << describe(a11y->read());
  hands->key("Return");
  need(named("menu item", "All notebooks"), "the notebook menu");
  ASSERT_TRUE(tabTo(named("menu item", "Create notebook\u2026"))) << describe(a11y->read());
  hands->key("Return");
  need(named("push button", "Create"), "the create sheet");
  hands->type("Keys");
  hands->key("Escape");
  EXPECT_TRUE(gone(named("push button", "Create"))) << "Escape left the sheet open";
  auto back = a11y->waitFor([&](const Node& n) { return title(n) && n.focused; }, 5s);
  EXPECT_TRUE(back) << "focus did not return to the menu's button\n" << describe(a11y->read());
  hands->key("Return");
  EXPECT_TRUE(a11y->waitFor(named("menu item", "All notebooks"), 5s)) << "Enter on the returned focus opens the menu again";
}

}  // namespace
}  // namespace plumo::journey

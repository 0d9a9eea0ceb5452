// The app as a screen reader hears it: every control it can focus is named and has a role, no
// name is a colour code, the chosen tool, colour, width and mode say so (and only they), Redo with
// nothing to redo is a disabled button, and a page turn renames the canvas aloud.
#include <regex>

#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {
namespace {

using ReaderView = Journey;

// Every focusable node named, with a role a reader can say; no name a colour code.
void expectReadable(const Tree& tree, const std::string& where) {
  static const std::regex colourCode("^(#|0x)?[0-9A-Fa-f]{6,8}$");
  ASSERT_FALSE(tree.empty()) << where;
  for (const Node& n : tree) {
    EXPECT_FALSE(std::regex_match(n.name, colourCode)) << where << ": " << n.role << " \"" << n.name << "\"";
    if (!n.focusable || n.depth == 0) continue;
    EXPECT_FALSE(n.name.empty()) << where << ": an unnamed " << n.role << "\n" << describe(tree);
    EXPECT_TRUE(n.role != "panel" && n.role != "filler") << where << ": \"" << n.name << "\" is a " << n.role;
  }
}

// The names among `names` whose node in the tree is checked or selected.
std::vector<std::string> chosen(const Tree& tree, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const Node& n : tree)
    if (std::find(names.begin(), names.end(), n.name) != names.end() && (n.checked || n.selected)) out.push_back(n.name);
  return out;
}

TEST_F(ReaderView, EveryControlIsNamedAndTheChoicesSayWhichIsChosen) {
  plumo::xtest::seedReturningStudent(dataDir);
  launch();
  need(named("push button", "Preferences"), "the desk");
  Tree desk = a11y->read();
  expectReadable(desk, "the desk");
  EXPECT_EQ(chosen(desk, {"App", "Chat"}), std::vector<std::string>{"App"}) << describe(desk);
  for (const char* mode : {"App", "Chat"})
    EXPECT_TRUE(a11y->waitFor(named("toggle button", mode), 1s)) << mode << " is not a toggle\n" << describe(desk);

  tap(named("push button", "Preferences"), "the desk's Preferences");
  need(named("push button", "Devices and sync"), "Preferences");
  expectReadable(a11y->read(), "Preferences");

  focusWindow();
  for (int i = 0; i < 3 && !a11y->waitFor(nameStarts("canvas", "Scratchpad, page "), 1s); ++i) hands->key("Escape");
  need(nameStarts("canvas", "Scratchpad, page 1 of 1"), "the notebook's page, named");
  expectReadable(a11y->read(), "the notebook with the toolkit's pill");
  tap(named("push button", "Expand the toolkit"), "the toolkit's expand chevron");
  need(named("push button", "Collapse the toolkit"), "the ribbon's collapse chevron");
  Tree ribbon = a11y->read();
  expectReadable(ribbon, "the ribbon");
  EXPECT_EQ(chosen(ribbon, {"Pencil", "Pen", "Marker", "Eraser", "Lasso", "Pan"}), std::vector<std::string>{"Pen"});
  EXPECT_EQ(chosen(ribbon, {"Black", "Red", "Blue", "Green", "Yellow", "Orange", "Purple", "Cyan"}),
            std::vector<std::string>{"Black"});
  int widths = 0, widthsChosen = 0;
  for (const Node& n : ribbon) {
    if (n.role != "radio button" || n.width == 28) continue;  // 28 across: a colour swatch
    ++widths;
    widthsChosen += n.checked;
  }
  EXPECT_EQ(widths, 3) << describe(ribbon);
  EXPECT_EQ(widthsChosen, 1) << describe(ribbon);
  Node redo = need(nameStarts("push button", "Redo"), "Redo");
  EXPECT_FALSE(redo.enabled) << "nothing to redo";

  tap([](const Node& n) { return n.role == "push button" && n.name == "Scratchpad" && n.height < 40; }, "the title");
  tap(named("menu item", "Rename"), "the menu's Rename");
  need(named("push button", "Cancel"), "the rename dialog");
  expectReadable(a11y->read(), "the rename dialog");
}

TEST_F(ReaderView, TurningAPageRenamesTheCanvasAloud) {
  openNotebookFromDesk();
  if (HasFatalFailure()) return;
  if (!a11y->waitFor(nameStarts("", "Add page"), 500ms)) tap(named("page tab", "Pages"), "the pages rail");
  tap(nameStarts("", "Add page"), "Add page");
  need(named("canvas", "Scratchpad, page 2 of 2"), "the canvas on the new page");
  a11y->listenToNames();
  focusWindow();
  hands->key("Page_Up");
  need(named("canvas", "Scratchpad, page 1 of 2"), "the canvas back on page 1");
  EXPECT_TRUE(a11y->heardName([](const std::string& n) { return n == "Scratchpad, page 1 of 2"; }, 5s))
      << "no name change was announced";
}

}  // namespace
}  // namespace plumo::journey

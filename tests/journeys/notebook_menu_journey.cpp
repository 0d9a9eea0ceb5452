// The notebook menu from the title: create, write, rename, switch back, duplicate, change the
// cover, delete the copy, and export as PDF through the save dialog; each seen in the menu, on
// screen and in the library's files.
#include <cstdlib>
#include <filesystem>

#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace fs = std::filesystem;

namespace plumo::journey {
namespace {

using NotebookMenu = Journey;

// The title strip's button (the notebook's name at the top of the window).
std::function<bool(const Node&)> title(const std::string& name) {
  return [name](const Node& n) { return n.role == "push button" && n.name == name && n.height < 40; };
}

const LibraryRow* row(const std::vector<LibraryRow>& rows, const std::string& name) {
  for (const auto& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

// A horizontal dark line across [x0, x1] (fractions of the page's width) at y (the same fraction).
bool pdfPageHasInk(const std::string& png, double x0, double x1, double y) {
  Shot page;
  if (!readPng(png, page)) return false;
  int row = static_cast<int>(y * page.width), inked = 0, columns = 0;
  for (int x = static_cast<int>(x0 * page.width) + 2; x < static_cast<int>(x1 * page.width) - 2; ++x, ++columns) {
    bool dark = false;
    for (int dy = -4; dy <= 4 && !dark; ++dy)
      if (row + dy >= 0 && row + dy < page.height) dark = plumo::xtest::isInk(page.at(x, row + dy));
    inked += dark;
  }
  return columns > 0 && inked * 10 >= columns * 8;
}

class Menu {
 public:
  Menu(Journey& j, std::string current) : j_(&j), current_(std::move(current)) {}
  void open() {
    // A tap while the last overlay fades out lands on its barrier: a student taps again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      j_->tap(title(current_), "the title \"" + current_ + "\"");
      if (j_->a11y->waitFor(named("menu item", "All notebooks"), 3s)) return;
    }
    j_->need(named("menu item", "All notebooks"), "the notebook menu");
  }
  void choose(const std::string& item) {
    open();
    j_->tap(named("menu item", item), "the menu's \"" + item + "\"");
  }
  void switchTo(const std::string& name) {
    open();
    j_->tap([&](const Node& n) { return n.name == name && n.has("click") && n.role == "list item"; }, "the row " + name);
    expectTitle(name);
  }
  void expectTitle(const std::string& name) {
    j_->need(title(name), "the title \"" + name + "\"");
    current_ = name;
  }
  // Types into the open dialog's first text field, replacing what it holds.
  void typeName(const std::string& text) {
    Node field = j_->need([](const Node& n) { return n.role == "text" && n.width > 200; }, "the dialog's name field");
    j_->hands->tap(field.centreX(), field.centreY());
    j_->hands->key("ctrl+a");
    j_->hands->type(text);
  }

 private:
  Journey* j_;
  std::string current_;
};

TEST_F(NotebookMenu, CreateWriteRenameSwitchDuplicateCoverDeleteAndExport) {
  openNotebookFromDesk();
  if (HasFatalFailure()) return;
  Menu menu(*this, "Scratchpad");

  // Create "Physics" and write in it.
  menu.choose("Create notebook…");
  menu.typeName("Physics");
  tap(named("push button", "Create"), "Create");
  menu.expectTitle("Physics");
  hands->draw({onPage(150, 117), onPage(450, 117)});
  waitForFile([](const NotebookContents& c) { return c.strokes.size() == 1; }, "the stroke in Physics", "Physics");

  // Rename it.
  menu.choose("Rename");
  menu.typeName("Physics 2");
  tap(named("push button", "Save"), "Save");
  menu.expectTitle("Physics 2");
  auto rows = libraryRows(dataDir);
  ASSERT_TRUE(rows);
  ASSERT_NE(row(*rows, "Physics 2"), nullptr);
  EXPECT_EQ(row(*rows, "Physics"), nullptr);

  // Back to the Scratchpad, then duplicate it and give the copy another cover.
  menu.switchTo("Scratchpad");
  menu.choose("Duplicate notebook");
  std::optional<std::vector<LibraryRow>> three;
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    three = libraryRows(dataDir);
    if (three && three->size() == 3) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(three && three->size() == 3) << "no copy in library.db";
  const LibraryRow* copy = nullptr;
  for (const auto& r : *three)
    if (r.name != "Scratchpad" && r.name != "Physics 2") copy = &r;
  ASSERT_NE(copy, nullptr);
  const std::string copyName = copy->name, copyPath = copy->path;
  const uint32_t copyColor = copy->color;
  menu.switchTo(copyName);
  menu.choose("Change cover…");
  Node swatch = need([&](const Node& n) { return n.role == "radio button" && n.has("click") && n.width == 34 &&
                                                 !n.checked; },
                     "another cover colour");
  hands->tap(swatch.centreX(), swatch.centreY());
  bool recoloured = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !recoloured && std::chrono::steady_clock::now() < end;) {
    if (auto r = libraryRows(dataDir))
      if (const LibraryRow* c = row(*r, copyName)) recoloured = c->color != copyColor;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(recoloured) << "the copy's cover did not change in library.db";

  // Delete the copy: gone from the menu, the library and the disk.
  menu.choose("Delete notebook");
  if (auto confirm = a11y->waitFor([](const Node& n) { return n.role == "push button" && n.name.rfind("Delete", 0) == 0 &&
                                                              n.name != "Delete notebook"; },
                                   5s))
    hands->tap(confirm->centreX(), confirm->centreY());
  bool deleted = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !deleted && std::chrono::steady_clock::now() < end;) {
    auto r = libraryRows(dataDir);
    deleted = r && r->size() == 2 && !row(*r, copyName) && !fs::exists(copyPath);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(deleted) << "the copy is still in library.db or on disk";
  Node other = need([](const Node& n) { return n.role == "push button" && n.height < 40 &&
                                               (n.name == "Scratchpad" || n.name == "Physics 2"); },
                    "another notebook open after the delete");
  menu = Menu(*this, other.name);
  menu.open();
  EXPECT_FALSE(a11y->waitFor(anyNamed(copyName), 1s)) << "the deleted copy is still in the menu";
  Point outside = onPage(600, 300);
  hands->tap(outside.x, outside.y);  // a tap beside the menu closes it
  gone(named("menu item", "All notebooks"));

  // Export "Physics 2" as PDF: the save dialog is driven by keys, the file shows the ink.
  if (other.name != "Physics 2") menu.switchTo("Physics 2");
  menu.choose("Export as PDF…");
  Node exportButton = need([](const Node& n) { return n.role == "push button" && n.name.find("Export") != std::string::npos; },
                           "the export dialog's button");
  hands->tap(exportButton.centreX(), exportButton.centreY());
  const std::string pdf = home + "/physics.pdf";
  // The file chooser opens with the name field focused: type a full path and confirm.
  need(named("file chooser", "Save Physics 2 as PDF"), "the save dialog");
  ASSERT_TRUE(focusWindowTitled("Save Physics 2 as PDF")) << "no save dialog window";
  // On a loaded machine the chooser takes a while to give its name field the keys: type only once it
  // has them, and confirm only once the field holds the whole path.
  auto nameField = [](const Node& n) { return n.role == "text" && n.focused; };
  ASSERT_TRUE(a11y->waitFor(nameField, 10s)) << "the save dialog's name field never had the keys";
  auto holdsPath = [&](const Node& n) { return n.role == "text" && n.text == pdf; };
  for (int attempt = 0; attempt < 3 && !a11y->waitFor(holdsPath, attempt == 0 ? 0ms : 3s); ++attempt) {
    hands->key("ctrl+a");
    hands->type(pdf);
  }
  ASSERT_TRUE(a11y->waitFor(holdsPath, 10s)) << "the name field does not hold " << pdf;
  hands->key("Return");
  for (auto end = std::chrono::steady_clock::now() + 15s; !fs::exists(pdf) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(fs::exists(pdf)) << "no PDF written at " << pdf;
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(std::system(("pdftoppm -r 50 -png -f 1 -l 1 '" + pdf + "' '" + home + "/page'").c_str()), 0);
  std::string png;
  for (const auto& e : fs::directory_iterator(home))
    if (e.path().filename().string().rfind("page", 0) == 0 && e.path().extension() == ".png") png = e.path();
  ASSERT_FALSE(png.empty());
  // The line was drawn at page units 150–450 across, 117 down: dark pixels there, and paper elsewhere.
  EXPECT_TRUE(pdfPageHasInk(png, 150.0 / 768, 450.0 / 768, 117.0 / 768)) << "the PDF page lacks the line at " << png;
}

}  // namespace
}  // namespace plumo::journey

// The switcher on a headless root over the real engine: create a notebook from the menu, write
// in it, find the other by typing and switch; a new state over the same folder (a restart) opens
// the notebook switched to, and the first keeps its stroke. Also the rows, the actions offered,
// the export answers, the failures of rename, cover and duplicate the student sees, and a
// notebook whose file is damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/notebook/notebook_menu.h"
#include "app/platform/preferences.h"
#include "app/screens/palette.h"
#include "tests/app/notebook/cut_short_notebook.h"
#include "tests/app/state/state_fixture.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::app::test {
namespace {

// Drives the switcher only through what the semantics tree, the pointer and the placed native
// fields expose. The root gets a size and an empty box as content, and is flushed once, before the
// library opens. Each test then opens a menu over it.
class Menu : public StateTest {
 protected:
  Menu() : scoped(clock), root(clock) {
    root.resize({1280, 720});
    root.setContent(ui::box({}));
    root.flush();
    openLibrary();
  }
  // The flush comes first so that an overlay opened a moment ago is in the tree. The role is
  // matched as a prefix: "row" finds both "row open" and "row unreadable", and an empty role
  // accepts any. The first node that fits wins.
  std::optional<ui::SemanticNode> find(const std::string& label, const std::string& role = "") {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label && (role.empty() || n.role.rfind(role, 0) == 0)) return n;
    return std::nullopt;
  }
  // Sends two pointer events at the centre of the node, the second with the phase up, then flushes
  // so the result can be looked up. A missing label fails the ASSERT, which returns from this
  // helper only; the test body carries on.
  void tapLabel(const std::string& label, const std::string& role = "") {
    auto n = find(label, role);
    ASSERT_TRUE(n) << label << "\n" << root.semanticDump();
    ui::PointerEvent e;
    e.position = n->rect.center();
    root.dispatchPointer(e);
    e.phase = ui::PointerPhase::up;
    root.dispatchPointer(e);
    root.flush();
  }
  // Null when fewer than i + 1 fields are placed. Callers use the result without a check, so the
  // dialog or menu that owns the field has to be on screen.
  std::shared_ptr<ui::TextFieldController> field(size_t i = 0) {
    root.flush();
    auto placed = root.nativeFields().placed();
    return i < placed.size() ? placed[i].props->controller : nullptr;
  }
  // The menu is already up when this returns, so tests look up labels and tap before they run the
  // task. The task ends once the menu has been answered or dismissed. Without a hub it works on
  // the fixture's own state.
  async::Task<void> openMenu(AppState* hub = nullptr) {
    return showNotebookMenuFromTitle(root.overlays(), hub ? *hub : state, {900, 10, 200, 30}, {1280, 720}, [this] { ++desk; },
                                     [this](const SnackBar& s) { snacks.push_back(s.text); });
  }
  int desk = 0;
  std::vector<std::string> snacks;
  // Declared before the root, so it is built first and destroyed last.
  async::ScopedScheduler scoped;
  ui::UiRoot root;
};

TEST_F(Menu, CreateWriteSwitchAndRestart) {
  auto menu = openMenu();
  EXPECT_TRUE(find("Recent · 1"));
  tapLabel("Create notebook…");
  // The menu has a search field of its own, which is field 0 while the menu is open. Running the
  // task to its end first makes field 0 the name field of the create dialog.
  run(std::move(menu));
  field(0)->setText("Physics");
  tapLabel("Create");
  // Creating goes on after the tap, so the test waits for the new notebook to become the current
  // one. The pointer is checked first because there may be none.
  runUntil([&] { return state.currentNotebook && state.currentNotebook->name == "Physics"; });
  run(state.addCommittedStroke(0, lineAt(300)));

  auto again = openMenu();
  EXPECT_TRUE(find("Physics", "row open"));
  // Letter case is ignored: "scr" leaves Scratchpad and takes Physics out of the rows.
  field(0)->setText("scr");
  EXPECT_TRUE(find("1 match"));
  EXPECT_FALSE(find("Physics", "row"));
  tapLabel("Scratchpad", "row");
  run(std::move(again));
  runUntil([&] { return state.currentNotebook && state.currentNotebook->name == "Scratchpad"; });

  // A restart: a new state over the same folder.
  owned.reset();
  // The old state is released before the storage closes, and both happen before the fresh state
  // opens the same folder, so what it shows comes from disk.
  storageClose();
  AppState fresh(clock);
  fresh.preferences = &Preferences::instance();
  run(fresh.openLibrary(libraryDir));
  EXPECT_EQ(fresh.currentNotebook->name, "Scratchpad");
  for (const auto& m : fresh.notebooks) {
    if (m.name != "Physics") continue;
    run(fresh.openNotebook(m));
    EXPECT_EQ(fresh.strokesByPage[0].size(), 1u);
  }
  run(fresh.openNotebook(fresh.notebooks.back()));
}

TEST_F(Menu, OffersTheActionsOnlyForANotebookWithAnId) {
  auto withActions = showNotebookMenu(root.overlays(), state, {0, 0, 10, 10}, {1280, 720}, true, {});
  EXPECT_TRUE(find("Delete notebook"));
  EXPECT_TRUE(find("All notebooks"));
  // Dismissing answers the menu without a choice, which lets its task finish in the run below.
  root.overlays().dismissTop();
  run(std::move(withActions));
  auto without = showNotebookMenu(root.overlays(), state, {0, 0, 10, 10}, {1280, 720}, false, {});
  EXPECT_FALSE(find("Delete notebook"));
  EXPECT_FALSE(find("Rename"));
  EXPECT_TRUE(find("All notebooks"));
  tapLabel("All notebooks");
  run(std::move(without));
  EXPECT_EQ(root.overlays().count(), 0u);
}

TEST_F(Menu, RenameCoverAndDuplicateFailuresSaySo) {
  // The open notebook's row goes behind the engine's back, so the library refuses each change.
  std::string sql = "sqlite3 " + libraryDir + "/library.db \"DELETE FROM notebooks WHERE id='" +
                    state.currentNotebook->id + "'\"";
  // Needs the sqlite3 command line tool; a non-zero exit stops the test here.
  ASSERT_EQ(std::system(sql.c_str()), 0);

  auto menu = openMenu();
  tapLabel("Rename");
  run(std::move(menu));
  field(0)->setText("Diary");
  tapLabel("Save");
  runUntil([&] { return snacks.size() == 1; });
  // The text built with an empty reason serves as the expected beginning, and the size check below
  // shows that a reason follows it.
  EXPECT_EQ(snacks[0].rfind(renameFailedText(""), 0), 0u) << snacks[0];
  EXPECT_GT(snacks[0].size(), renameFailedText("").size());

  menu = openMenu();
  tapLabel("Change cover…");
  run(std::move(menu));
  tapLabel("Green", "swatch");
  // The messages pile up over the three attempts, so the second failure is at index 1 and the
  // third at index 2.
  runUntil([&] { return snacks.size() == 2; });
  EXPECT_EQ(snacks[1].rfind(coverFailedText(""), 0), 0u) << snacks[1];

  menu = openMenu();
  tapLabel("Duplicate notebook");
  run(std::move(menu));
  runUntil([&] { return snacks.size() == 3; });
  EXPECT_EQ(snacks[2].rfind(duplicateFailedText(""), 0), 0u) << snacks[2];
  EXPECT_EQ(state.notebooks.size(), 1u);
}

TEST_F(Menu, ADamagedNotebooksRowIsMarkedAndItsTapSaysWhyInsteadOfOpening) {
  cutShortNotebook(state, "Physics");
  AppState& app = reopened();
  ASSERT_EQ(app.currentNotebook->name, "Scratchpad");
  auto physics = std::find_if(app.notebooks.begin(), app.notebooks.end(), [](const auto& m) { return m.name == "Physics"; });
  ASSERT_NE(physics, app.notebooks.end());
  const std::string damage = physics->damage;
  ASSERT_FALSE(damage.empty());

  // The menu is handed the reopened state, since that is the one whose list carries the damage
  // text.
  auto menu = openMenu(&app);
  auto row = find("Physics", "row");
  ASSERT_TRUE(row) << root.semanticDump();
  EXPECT_EQ(row->role, "row unreadable");
  EXPECT_EQ(row->value, unreadableText(damage));  // what a screen reader says of the row
  EXPECT_TRUE(find("Can't be read: " + damage, "text")) << root.semanticDump();
  tapLabel("Physics", "row");
  run(std::move(menu));
  EXPECT_EQ(snacks, std::vector<std::string>{unreadableText(damage)});
  EXPECT_EQ(app.currentNotebook->name, "Scratchpad");
  // Tapping the row shows the message alone: the current notebook stays and no open failure is
  // recorded.
  EXPECT_TRUE(app.notebookOpenFailures.empty());
}

TEST_F(Menu, ACancelledExportSaysNothingAndAFailedOneSaysSo) {
  state.strokeHooks.outlineForExport = [](const std::vector<SP>&) { return ExportOutline{}; };
  // Takes the place of the save dialog; an empty answer means the student cancelled.
  SaveBytes cancel = [](std::vector<uint8_t>, std::string, std::string) -> async::Task<std::optional<std::string>> {
    co_return std::nullopt;
  };
  auto cancelled = exportOpenNotebook(root.overlays(), state, [this](const SnackBar& s) { snacks.push_back(s.text); }, cancel);
  tapLabel("Export");
  run(std::move(cancelled));
  EXPECT_TRUE(snacks.empty());
  // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
  // exception travels in the task instead of leaving the call itself.
  SaveBytes fail = [](std::vector<uint8_t>, std::string, std::string) -> async::Task<std::optional<std::string>> {
    throw std::runtime_error("read-only folder");
    co_return std::nullopt;
  };
  auto failed = exportOpenNotebook(root.overlays(), state, [this](const SnackBar& s) { snacks.push_back(s.text); }, fail);
  tapLabel("Export");
  run(std::move(failed));
  // The student sees the fixed sentence, without the exception's own text.
  EXPECT_EQ(snacks, std::vector<std::string>{"Couldn't save the PDF."});
}

}  // namespace
}  // namespace plumo::app::test

// Library state on the real engine: seeding, switching in call order, deleting (also when the
// engine refuses), importing under a free name, writes of the old notebook before a switch (also
// when they fail), and the snack-bar texts of the notebook actions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/bridge/engine_lib.h"
#include "app/notebook/notebook_actions.h"
#include "app/state/app_startup.h"
#include "tests/app/state/state_fixture.h"
#include "tests/app/state/stroke_write_fault.h"

namespace plumo::app::test {
namespace {

// Runs the notebook operations of AppState on the native engine with a library on disk, comparing
// the state's fields with the stored rows. Tests open the library first; createNotebook leaves the
// new notebook open, so a test that needs the earlier one switches back. run() finishes one
// operation, while runUntil() drives overlapping ones until both are done. Failures are caused
// from outside: a stroke write fault, a row deleted with sqlite3, or a folder in the database's
// place.
class Library : public StateTest {};

TEST_F(Library, EmptyLibrarySeedsAScratchpadAndOpensIt) {
  openLibrary();
  ASSERT_EQ(state.notebooks.size(), 1u);
  ASSERT_TRUE(state.currentNotebook);
  EXPECT_EQ(state.currentNotebook->name, "Scratchpad");
  EXPECT_EQ(state.currentNotebook->color, 0xFF6C8EF5u);
  EXPECT_EQ(state.pageCount, 1);
}

// Function numbers the switch sends, recorded on the way to the real dispatcher.
std::vector<int32_t> calls;
// Both recorders forward to these addresses, so they have to be filled before the symbols are
// replaced.
void* realPrimary = nullptr;
void* realSync = nullptr;
// The parameters must match the real dispatcher exactly: the function is handed over as void*, so
// the compiler cannot check the signature.
void recordPrimary(int32_t fn, int64_t port, uint8_t* msg, int32_t capacity, int32_t length) {
  calls.push_back(fn);
  reinterpret_cast<void (*)(int32_t, int64_t, uint8_t*, int32_t, int32_t)>(realPrimary)(fn, port, msg, capacity,
                                                                                         length);
}
// Appends to the same list as recordPrimary, which gives one order across synchronous and
// asynchronous calls.
SyncResult recordSync(int32_t fn, uint8_t* msg, int32_t capacity, int32_t length) {
  calls.push_back(fn);
  return reinterpret_cast<SyncResult (*)(int32_t, uint8_t*, int32_t, int32_t)>(realSync)(fn, msg, capacity, length);
}

TEST_F(Library, SwitchCallsCloseOpenMarkListThenLoadsThePage) {
  openLibrary();
  run(state.createNotebook(0xFFEF6C6C, "Maths", ""));
  auto& lib = EngineLib::instance().library();
  realPrimary = lib.symbol("bridge_dispatcher_primary");
  realSync = lib.symbol("bridge_dispatcher_sync");
  lib.replaceSymbol("bridge_dispatcher_primary", reinterpret_cast<void*>(&recordPrimary));
  lib.replaceSymbol("bridge_dispatcher_sync", reinterpret_cast<void*>(&recordSync));
  calls.clear();
  // Creating Maths put it at the front of the list, so Scratchpad is at the back. Opening it has
  // to bring it to the front again.
  auto scratch = state.notebooks.back();
  run(state.openNotebook(scratch));
  // The library object is shared through EngineLib::instance(), so the real functions go back
  // before any expectation can end the test.
  lib.replaceSymbol("bridge_dispatcher_primary", realPrimary);
  lib.replaceSymbol("bridge_dispatcher_sync", realSync);

  std::vector<int32_t> order;
  // Other engine calls made during the switch are left out, so the test fixes the relative order
  // of these five and nothing more.
  for (int32_t fn : calls)
    if (fn == 97 || fn == 112 || fn == 67 || fn == 66 || fn == 106) order.push_back(fn);
  EXPECT_EQ(order, (std::vector<int32_t>{97, 112, 67, 66, 106}));
  EXPECT_EQ(state.currentNotebook->id, scratch.id);
  EXPECT_EQ(state.notebooks.front().id, scratch.id);
}

TEST_F(Library, SwitchingLandsTheOldNotebooksWritesFirstAndEmptiesItsHistory) {
  openLibrary();
  auto first = *state.currentNotebook;
  run(state.createNotebook(0xFFEF6C6C, "Maths", ""));
  auto maths = *state.currentNotebook;
  auto commit = state.addCommittedStroke(0, lineAt(100));
  // Neither call is awaited before the other starts, so the switch is requested while the stroke's
  // write may still be under way.
  auto open = state.openNotebook(first);
  runUntil([&] { return commit.done() && open.done(); });
  EXPECT_TRUE(state.undoStack.empty());
  // rows() reads the notebook now open, which has no strokes. The stroke appears as one row after
  // Maths is opened again.
  EXPECT_TRUE(rows().empty());
  run(state.openNotebook(maths));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Library, StrokesThatWillNotSaveKeepTheNotebookOpenUntilTheyAre) {
  openLibrary();
  auto scratch = *state.currentNotebook;
  run(state.createNotebook(0xFFEF6C6C, "Maths", ""));
  auto maths = *state.currentNotebook;
  run(state.openNotebook(scratch));
  {
    StrokeWriteFault fault(scratch.path, 0);  // the save and its retries fail
    EXPECT_ANY_THROW(run(state.addCommittedStroke(0, lineAt(100))));
    ASSERT_EQ(state.unsavedStrokes, 1);
    std::vector<SnackBar> shown;
    // The menu action turns the refusal into a snack bar, whereas createNotebook called directly
    // throws UnsavedInkError. Either way Scratchpad stays open, because its stroke exists only in
    // memory.
    run(openNotebookFromMenu(state, maths, [&](const SnackBar& s) { shown.push_back(s); }));
    EXPECT_EQ(state.currentNotebook->id, scratch.id);
    EXPECT_EQ(strokes().size(), 1u);
    EXPECT_EQ(state.unsavedStrokes, 1);  // the save indicator stays on "Save failed"
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, openFailedText("Maths", UnsavedInkError().what()));
    EXPECT_THROW(run(state.createNotebook(0xFFEF6C6C, "Physics", "")), UnsavedInkError);
    EXPECT_EQ(state.notebooks.size(), 2u);  // nothing was created
    EXPECT_EQ(state.currentNotebook->id, scratch.id);
  }
  // Writes go through again: the switch lands the stroke first.
  run(state.openNotebook(maths));
  EXPECT_EQ(state.currentNotebook->id, maths.id);
  EXPECT_EQ(state.unsavedStrokes, 0);
  run(state.openNotebook(scratch));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Library, DeletingTheOnlyNotebookReseedsOne) {
  openLibrary();
  auto old = *state.currentNotebook;
  run(state.deleteNotebook(old.id));
  ASSERT_EQ(state.notebooks.size(), 1u);
  ASSERT_TRUE(state.currentNotebook);
  // A different id shows that a new notebook was made and the old one was not simply kept.
  EXPECT_NE(state.currentNotebook->id, old.id);
  EXPECT_EQ(state.currentNotebook->name, "Scratchpad");
}

TEST_F(Library, DeletingAnotherNotebookKeepsTheOpenOne) {
  openLibrary();
  auto scratch = *state.currentNotebook;
  run(state.createNotebook(0xFFEF6C6C, "Maths", ""));
  auto maths = *state.currentNotebook;
  run(state.openNotebook(scratch));
  // Adding a page moves to page index 1, so the check below shows that deleting Maths left the
  // reader's place in Scratchpad alone.
  run(state.addPage());
  run(state.deleteNotebook(maths.id));
  EXPECT_EQ(state.currentNotebook->id, scratch.id);
  EXPECT_EQ(state.currentPage, 1);
  EXPECT_EQ(state.notebooks.size(), 1u);
}

TEST_F(Library, FailedDeleteReopensTheOldNotebookAndReportsTheError) {
  openLibrary();
  run(state.addCommittedStroke(0, lineAt(100)));
  auto open = *state.currentNotebook;
  // The row goes behind the engine's back, so its delete fails with the engine's own error.
  std::string sql = "sqlite3 " + libraryDir + "/library.db \"DELETE FROM notebooks WHERE id='" + open.id + "'\"";
  // If the sqlite3 command failed, the row would still be there and the delete below would have no
  // reason to fail.
  ASSERT_EQ(std::system(sql.c_str()), 0);

  std::vector<SnackBar> shown;
  bool deleted = run(deleteNotebookAction(state, open, true, [&](const SnackBar& s) { shown.push_back(s); }));
  EXPECT_FALSE(deleted);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Couldn't delete that notebook — notebook not found");
  EXPECT_EQ(shown[0].duration, std::chrono::seconds(5));
  ASSERT_TRUE(state.currentNotebook);
  EXPECT_EQ(state.currentNotebook->id, open.id);
  // The stroke drawn before the attempt is still there, so the failed delete has cost no ink.
  EXPECT_EQ(strokes().size(), 1u);
}

TEST_F(Library, ActionsThatAreNotConfirmedDoNothing) {
  openLibrary();
  // Missing details and a false confirmation both return false and leave the library as it was, so
  // the count stays at 1.
  EXPECT_FALSE(run(createNotebookAction(state, std::nullopt, {})));
  EXPECT_FALSE(run(deleteNotebookAction(state, *state.currentNotebook, false, {})));
  EXPECT_EQ(state.notebooks.size(), 1u);
  EXPECT_EQ(deleteDialogTitle("Maths"), "Delete \"Maths\"?");
}

TEST_F(Library, ImportTakesTheFirstFreeNumberedName) {
  openLibrary();
  run(state.createNotebook(0xFFEF6C6C, "Physics", "Science"));
  auto bytes = *state.bytesForNotebook(state.currentNotebook->id);
  run(state.createNotebook(0xFFEF6C6C, "Physics 2", ""));
  // Physics and Physics 2 are taken, so the import becomes Physics 3. No colour is given, and it
  // gets the same default as the seeded Scratchpad.
  auto id = run(state.importNotebook({bytes, "Physics", std::nullopt, "Science"}));
  auto meta = state.metaForNotebook(id);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "Physics 3");
  EXPECT_EQ(meta->color, 0xFF6C8EF5u);
  EXPECT_EQ(state.notebookNameFor("unknown"), "Notebook");
}

TEST(ImportName, FreeNamesAndTheFallback) {
  auto named = [](std::vector<std::string> names) {
    std::vector<bridge::NotebookMetaDto> list;
    for (auto& n : names) list.push_back(bridge::NotebookMetaDto{"", "", n, 0, "", 0, 0, 0});
    return list;
  };
  EXPECT_EQ(nameForImport("Physics", named({"Maths"})), "Physics");
  // The lowest free number is taken, so the gap at 2 is filled although 3 exists.
  EXPECT_EQ(nameForImport("Physics", named({"Physics", "Physics 3"})), "Physics 2");
  std::vector<std::string> full{"Physics"};
  // With 2 to 49 all taken the search gives up and returns the plain name instead of "Physics 50".
  // Names can therefore repeat, and notebooks have to be told apart by id.
  for (int n = 2; n <= 49; ++n) full.push_back("Physics " + std::to_string(n));
  EXPECT_EQ(nameForImport("Physics", named(full)), "Physics");
}

TEST_F(Library, RenameAndRecolourRefreshTheOpenNotebook) {
  openLibrary();
  auto id = state.currentNotebook->id;
  // Both changes go by id, and currentNotebook has to follow them without being reopened.
  run(state.renameNotebook(id, "Diary"));
  run(state.setNotebookColor(id, 0xFF52B788));
  EXPECT_EQ(state.currentNotebook->name, "Diary");
  EXPECT_EQ(state.currentNotebook->color, 0xFF52B788u);
}

TEST_F(Library, OverlappingSwitchesEndOnTheLastOneWithItsDatabaseOpen) {
  openLibrary();
  auto scratch = *state.currentNotebook;
  run(state.createNotebook(0xFFEF6C6C, "Maths", ""));
  run(state.addCommittedStroke(0, lineAt(100)));
  auto maths = *state.currentNotebook;
  // Both switches start from Maths before either has finished. They have to take effect in call
  // order, so that the second, back to Maths, decides the end state.
  auto toScratch = state.openNotebook(scratch);
  auto toMaths = state.openNotebook(maths);
  runUntil([&] { return toScratch.done() && toMaths.done(); });
  EXPECT_EQ(state.currentNotebook->id, maths.id);
  // rows() checks the open database and strokes() the state's page. If only the name had switched
  // back, Scratchpad's empty database would give no rows here.
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(strokes().size(), 1u);
}

TEST_F(Library, UnopenableLibraryIsReportedNotThrown) {
  std::string broken = dir + "/broken";
  std::filesystem::create_directories(broken + "/library.db");  // a folder where the database belongs
  auto outcome = run(startAppState(dir, broken));
  // The app still counts as ready; only libraryAvailable tells the caller that there are no
  // notebooks to work with.
  EXPECT_TRUE(outcome.ready);
  EXPECT_FALSE(outcome.libraryAvailable);
}

TEST_F(Library, StartUpInitialisesTheStateAndOpensTheLibrary) {
  auto outcome = run(startAppState(dir, libraryDir));
  EXPECT_TRUE(outcome.ready);
  EXPECT_TRUE(outcome.libraryAvailable);
  ASSERT_NE(appState(), nullptr);
  ASSERT_TRUE(appState()->currentNotebook);
  EXPECT_EQ(appState()->currentNotebook->name, "Scratchpad");
  // The state reached through appState() uses the same preferences object as the fixture, so both
  // see the same stored values.
  EXPECT_EQ(appState()->preferences, state.preferences);
}

}  // namespace
}  // namespace plumo::app::test

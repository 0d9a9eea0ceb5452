// Page state on the real engine: caches follow deletes and moves, the last page is recalled,
// duplicates copy ink only, and flags in a page's slot.
#include <gtest/gtest.h>

#include "app/platform/preferences.h"
#include "tests/app/state/state_fixture.h"
#include "tests/app/state/stroke_write_fault.h"

namespace plumo::app::test {
namespace {

// Compares what the hub caches for a page with the rows stored for it, across deletes, moves,
// duplicates, reopening and flag edits. makePages gives every page a different stroke count, so
// after renumbering the count tells which page is which. Tests that need the stored state alone
// reopen the hub or clear a cache first, then load again.
class Pages : public StateTest {
 protected:
  Pages() { openLibrary(); }
  // Pages 0..n-1, page i holding i strokes.
  void makePages(int n) {
    while (state.pageCount < n) run(state.addPage());
    for (int p = 0; p < n; ++p) {
      run(state.loadPage(p));
      for (int i = 0; i < p; ++i) run(state.addCommittedStroke(p, lineAt(100 + 30 * i)));
    }
  }
};

TEST_F(Pages, DeletingAPageShiftsTheCachesAndClampsTheCurrentPage) {
  makePages(4);
  // Stands on the last page, so index 3 is past the end once three pages remain and has to drop to
  // 2.
  run(state.loadPage(3));
  run(state.deletePage(1));
  EXPECT_EQ(state.pageCount, 3);
  EXPECT_EQ(state.currentPage, 2);
  EXPECT_EQ(strokes(1).size(), 2u);  // former page 2
  EXPECT_EQ(strokes(2).size(), 3u);  // former page 3
  EXPECT_EQ(state.strokesByPage.count(3), 0u);
  // The strokes drawn on page 3 left undo entries naming it; an entry still saying 3 would point
  // past the end.
  for (const auto& e : state.undoStack) EXPECT_LT(e.page, 3);
  EXPECT_EQ(rows(1).size(), 2u);
}

TEST_F(Pages, TheLastRemainingPageCannotBeDeleted) {
  run(state.deletePage(0));
  EXPECT_EQ(state.pageCount, 1);
}

TEST_F(Pages, MovingAPageRenumbersTheCurrentPage) {
  // In order: a page before the current one leaves (1 becomes 0), one is put in front of it (0
  // becomes 1), the current page itself moves (1 becomes 3), and a move wholly behind it changes
  // nothing.
  struct Case {
    int from, to, current, expected;
  } cases[] = {{0, 2, 1, 0}, {2, 0, 0, 1}, {1, 3, 1, 3}, {3, 1, 0, 0}};
  makePages(4);
  for (const auto& c : cases) {
    // Packs the case into digits: from 1, to 3, current 1 shows as 131.
    SCOPED_TRACE(c.from * 100 + c.to * 10 + c.current);
    run(state.loadPage(c.current));
    // Read before each move, because the cases share one notebook and earlier moves have already
    // changed which page has which count.
    const size_t movedStrokes = strokes(c.from).size();
    run(state.reorderPage(c.from, c.to));
    EXPECT_EQ(state.currentPage, c.expected);
    EXPECT_EQ(strokes(c.to).size(), movedStrokes);
    EXPECT_EQ(rows(c.to).size(), movedStrokes);
  }
}

TEST_F(Pages, RecallClampsTheStoredPageAndHonoursTheSetting) {
  makePages(5);
  auto nb = *state.currentNotebook;
  // 12 is past the last index of five pages, so opening settles on 4.
  state.preferences->setInt(AppState::lastPageKey(nb.id), 12);
  run(state.openNotebook(nb));
  EXPECT_EQ(state.currentPage, 4);
  state.setRememberLastPage(false);
  run(state.openNotebook(nb));
  EXPECT_EQ(state.currentPage, 0);
}

TEST_F(Pages, LoadOutsideThePagesDoesNothing) {
  run(state.loadPage(-1));
  // The page count itself is the first index past the end.
  run(state.loadPage(state.pageCount));
  EXPECT_EQ(state.currentPage, 0);
}

TEST_F(Pages, DuplicateCopiesInkOnlyAsItsOwnRows) {
  run(state.addCommittedStroke(0, lineAt(100)));
  run(state.addCommittedStroke(0, lineAt(200)));
  run(state.addPageFlag({FlagKind::book, "ch 1", std::nullopt}));
  run(state.duplicatePage(0));
  EXPECT_EQ(state.currentPage, 1);
  EXPECT_EQ(strokes(1).size(), 2u);
  EXPECT_TRUE(state.currentPageFlags().empty());
  std::vector<int> first{0};
  // Erases from the copy only; if both pages shared rows, page 0 would lose a stroke as well.
  run(state.removeStrokesAt(1, first));
  EXPECT_EQ(rows(1).size(), 1u);
  EXPECT_EQ(rows(0).size(), 2u);
}

TEST_F(Pages, DuplicateKeepsEveryStrokeWhenOneSaveFails) {
  for (double y : {100.0, 200.0, 300.0}) run(state.addCommittedStroke(0, lineAt(y)));
  {
    StrokeWriteFault fault(state.currentNotebook->path, 1);  // the second copy's save fails
    EXPECT_THROW(run(state.duplicatePage(0)), EngineCallError);
  }
  EXPECT_EQ(state.pageCount, 2);
  ASSERT_EQ(strokes(1).size(), 3u);
  // Two and not one: the copy after the failed save is unsaved too.
  EXPECT_EQ(state.unsavedStrokes, 2);
  // The fault's scope has ended, so the retry that comes due within these 2 s can succeed.
  clock.advance(async::Millis(2000));
  runUntil([&] { return state.unsavedStrokes == 0; });

  AppState& fresh = reopened();
  run(fresh.loadPage(1));
  ASSERT_EQ(fresh.strokesByPage[1].size(), 3u);
  // The heights 100, 200, 300 show that the late saves kept the drawing order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fresh.strokesByPage[1][static_cast<size_t>(i)]->points[0].y, 100.0 * (i + 1));
  run(fresh.loadPage(0));
  EXPECT_EQ(fresh.strokesByPage[0].size(), 3u);
}

TEST_F(Pages, ASwitchAskedForWhileAPageIsBeingAddedWaitsForIt) {
  auto scratch = *state.currentNotebook;
  run(state.createNotebook(0xFFEF6C6C, "Maths", ""));
  auto maths = *state.currentNotebook;
  auto add = state.addPage();  // its engine call is still on its way
  // Confirms that the switch below really arrives while the add is unfinished.
  ASSERT_FALSE(add.done());
  auto open = state.openNotebook(scratch);
  runUntil([&] { return add.done() && open.done(); });
  EXPECT_NO_THROW(add.get());
  EXPECT_NO_THROW(open.get());
  EXPECT_EQ(state.currentNotebook->id, scratch.id);
  EXPECT_EQ(state.pageCount, 1);
  run(state.openNotebook(maths));
  // Its first page and the added one, so the add went to the notebook it was asked for in.
  EXPECT_EQ(state.pageCount, 2);
}

TEST_F(Pages, DeletingThePageInViewLoadsThePageThatTakesItsPlace) {
  makePages(3);
  AppState& fresh = reopened();  // nothing loaded but the remembered page
  run(fresh.loadPage(0));
  // With page 1 not cached, the delete cannot just shift a cached list into place and has to load
  // it.
  ASSERT_EQ(fresh.strokesByPage.count(1), 0u);
  run(fresh.deletePage(0));
  EXPECT_EQ(fresh.currentPage, 0);
  EXPECT_EQ(fresh.strokesByPage[0].size(), 1u);  // former page 1
}

TEST_F(Pages, BatchAddIsOneUndoStep) {
  run(state.addCommittedStrokes(0, {lineAt(100), lineAt(200), lineAt(300)}));
  EXPECT_EQ(rows().size(), 3u);
  run(state.undo());
  EXPECT_TRUE(strokes().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(Pages, BlankPageIsAddedOnlyAfterInk) {
  // The page has no ink yet, so no second one is added.
  run(state.openBlankPage());
  EXPECT_EQ(state.pageCount, 1);
  run(state.addCommittedStroke(0, lineAt(100)));
  run(state.openBlankPage());
  EXPECT_EQ(state.pageCount, 2);
  EXPECT_EQ(state.currentPage, 1);
}

TEST_F(Pages, FlagSlotsReadAsFlagsOrAsNone) {
  // Text that is not a JSON array gives no flags. In the last case an entry with kind number 7 and
  // no label or target still counts, and reads as a book flag with an empty label.
  struct Case {
    const char* slot;
    size_t count;
  } cases[] = {{"[]", 0}, {"", 0}, {"not json", 0}, {"{\"k\":1}", 0}, {"[{\"k\":7},{\"k\":1,\"l\":\"x\",\"t\":\"y\"}]", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    run(storageSaveOscalScript(0, c.slot));
    // Forgets the previous case's flags, so the load has to read the slot just written.
    state.flagsByPage.clear();
    run(state.loadPageFlags(0));
    EXPECT_EQ(state.currentPageFlags().size(), c.count);
  }
  auto flags = state.currentPageFlags();
  EXPECT_EQ(flags[0].kind, FlagKind::book);
  EXPECT_EQ(flags[0].label, "");
  EXPECT_FALSE(flags[0].target);
  EXPECT_EQ(flags[1].target, "y");
}

TEST_F(Pages, UnreadableFlagTextStaysUntilTheNextFlagWriteStoresTheFlags) {
  run(storageSaveOscalScript(0, "class Board { }"));
  state.flagsByPage.clear();
  run(state.loadPageFlags(0));
  EXPECT_TRUE(state.currentPageFlags().empty());
  // There is no flag at index 0, so nothing is removed and nothing is written.
  run(state.removePageFlag(0));
  EXPECT_EQ(run(storageLoadOscalScript(0)), "class Board { }");  // reading and no-ops leave it
  run(state.addPageFlag({FlagKind::link, "here", std::nullopt}));
  EXPECT_EQ(run(storageLoadOscalScript(0)), "[{\"k\":0,\"l\":\"here\"}]");
  state.flagsByPage.clear();
  run(state.loadPageFlags(0));
  ASSERT_EQ(state.currentPageFlags().size(), 1u);  // what was shown is what comes back
  EXPECT_EQ(state.currentPageFlags()[0].label, "here");

  run(storageSaveOscalScript(0, "[]"));
  state.flagsByPage.clear();
  run(state.loadPageFlags(0));
  run(state.addPageFlag({FlagKind::link, "here", std::nullopt}));
  // Index 5 is past the single flag, so the slot keeps its text.
  run(state.removePageFlag(5));
  EXPECT_EQ(run(storageLoadOscalScript(0)), "[{\"k\":0,\"l\":\"here\"}]");
}

}  // namespace
}  // namespace plumo::app::test

// Stroke state on the real engine: commits, undo and redo as rows, the saving indicator on the
// fake clock, the stored-record conversion, and the faults around saving.
#include <gtest/gtest.h>

#include "tests/app/state/state_fixture.h"
#include "tests/app/state/stroke_write_fault.h"

namespace plumo::app::test {
namespace {

// Opens a library before each test body, so state already has a notebook to write to and page 0 to
// draw on.
class Strokes : public StateTest {
 protected:
  Strokes() { openLibrary(); }
};

TEST_F(Strokes, TwoCommitsUndoneLeaveNoRowsAndRedoneComeBackAsNewRows) {
  run(state.addCommittedStroke(0, lineAt(100)));
  run(state.addCommittedStroke(0, lineAt(200)));
  ASSERT_EQ(rows().size(), 2u);
  const auto firstOfTwo = strokes()[0]->id;
  EXPECT_TRUE(state.canUndo());
  EXPECT_FALSE(state.canRedo());

  run(state.undo());
  ASSERT_EQ(strokes().size(), 1u);
  EXPECT_EQ(strokes()[0]->id, firstOfTwo);  // newest goes first
  run(state.undo());
  EXPECT_TRUE(strokes().empty());
  EXPECT_TRUE(rows().empty());

  run(state.redo());
  run(state.redo());
  // A redo inserts a fresh row, so the ids are not compared with those from before the undo. The y
  // values prove the order, and the ids on the page must match the rows position by position.
  ASSERT_EQ(strokes().size(), 2u);
  EXPECT_EQ(strokes()[0]->points[0].y, 100);
  EXPECT_EQ(strokes()[1]->points[0].y, 200);
  auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(strokes()[i]->id, stored[i].id);
}

TEST_F(Strokes, EraserStrokeIsNeitherSnappedNorCaptured) {
  int snaps = 0, captures = 0;
  state.strokeHooks.snapOnPage = [&](const std::vector<SP>& pts) -> std::optional<std::vector<SP>> {
    ++snaps;
    return std::vector<SP>{pts.front(), pts.back()};
  };
  state.strokeHooks.scheduleContextCapture = [&](int) { ++captures; };
  // With a session connected and an evaluation open, the pen stroke below raises the capture count
  // and evalStrokeIds to 1. That gives the unchanged numbers after the eraser stroke their
  // meaning.
  state.ruvoConnected = true;
  state.evalSession.emplace();

  run(state.addCommittedStroke(0, lineAt(100)));
  EXPECT_EQ(snaps, 1);
  EXPECT_EQ(strokes()[0]->points.size(), 2u);
  // The hint sits on the last point of the line, x 220 and not the 100 it starts from, and taking
  // it clears it: the second call returns nothing.
  auto hint = state.takeSnapHint();
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->x, 220);
  EXPECT_EQ(hint->y, 100);
  EXPECT_FALSE(state.takeSnapHint());

  run(state.addCommittedStroke(0, lineAt(300, 14, BrushTool::eraser)));
  EXPECT_EQ(snaps, 1);
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(state.evalStrokeIds.size(), 1u);
  EXPECT_EQ(strokes()[1]->points.size(), 4u);
  auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[1].isErase);
  EXPECT_EQ(stored[1].toolIndex, 3);
}

TEST_F(Strokes, StoredRecordsLoadWithClampedToolAndOpaqueColour) {
  // Tool 9 is clamped down to pan and -1 up to pencil. The colour bytes pack behind a full alpha
  // byte, so 10, 20, 30 gives FF, 0A, 14, 1E. The last case has no points: tool 2 and the record's
  // colour are then passed over for a pen in 0xFF0D0D0D, while the id still comes through.
  struct Case {
    int32_t toolIndex;
    uint8_t r, g, b;
    bool withPoints;
    BrushTool tool;
    uint32_t color;
  } cases[] = {
      {9, 10, 20, 30, true, BrushTool::pan, 0xFF0A141E},
      {-1, 255, 0, 0, true, BrushTool::pencil, 0xFFFF0000},
      {2, 1, 2, 3, true, BrushTool::highlighter, 0xFF010203},
      {2, 1, 2, 3, false, BrushTool::pen, 0xFF0D0D0D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toolIndex);
    bridge::RawStrokeDto dto{};
    dto.id = 7;
    dto.colorR = c.r;
    dto.colorG = c.g;
    dto.colorB = c.b;
    dto.baseRadius = 1.0f;
    dto.toolIndex = c.toolIndex;
    if (c.withPoints) dto.points = {{10, 10, 0.5f}, {20, 20, 0.5f}};
    auto s = AppState::strokeDtoToCommitted(dto);
    EXPECT_EQ(s.tool, c.tool);
    EXPECT_EQ(s.color, c.color);
    EXPECT_EQ(s.points.size(), c.withPoints ? 2u : 0u);
    EXPECT_EQ(s.id, 7);
  }
}

TEST_F(Strokes, LoadedPageKeepsStoredIdsAndColour) {
  run(state.addCommittedStroke(0, lineAt(100)));
  const auto id = strokes()[0]->id;
  run(state.reloadOpenDocument());
  ASSERT_EQ(strokes().size(), 1u);
  EXPECT_EQ(strokes()[0]->id, id);
  EXPECT_EQ(strokes()[0]->color, 0xFF0D0D0Du);
  EXPECT_EQ(strokes()[0]->points.size(), 4u);
}

TEST_F(Strokes, WrittenRecordCarriesMeanRadiusAndFixedPressure) {
  // The third number of a point is its radius. The record has one radius for the stroke, the mean
  // (1.0 + 2.0) / 2 = 1.5, and pressure 0.5 whatever the radii were.
  auto dto = AppState::strokeToDto(penStroke({{0, 0, 1.0}, {1, 1, 2.0}}));
  EXPECT_FLOAT_EQ(dto.baseRadius, 1.5f);
  for (const auto& p : dto.points) EXPECT_FLOAT_EQ(p.pressure, 0.5f);
  // Without points there is no mean to take, and the radius falls back to 2.
  EXPECT_FLOAT_EQ(AppState::strokeToDto(penStroke({})).baseRadius, 2.0f);
}

TEST_F(Strokes, SavingIndicatorTurnsOnOnceAndOff600msAfterTheLastChange) {
  std::vector<bool> seen;
  listen([&] {
    if (seen.empty() || seen.back() != state.isSaving) seen.push_back(state.isSaving);
  });
  run(state.addCommittedStroke(0, lineAt(100)));
  // The commits come at 0, 200 and 400 ms, and each restarts the 600 ms wait, so the indicator
  // goes off at 1000 ms. Counted from the first commit it would already be off at 600, and the
  // check at 999 would fail.
  for (int i = 1; i < 3; ++i) {
    clock.advance(async::Millis(200));
    run(state.addCommittedStroke(0, lineAt(100 + 40 * i)));
  }
  clock.advance(async::Millis(599));
  EXPECT_TRUE(state.isSaving);
  clock.advance(async::Millis(1));
  EXPECT_FALSE(state.isSaving);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(Strokes, RadiusSurvivesTenLoadAndSaveRounds) {
  run(state.addCommittedStroke(0, lineAt(100, 1.3)));
  // Each round turns the stored radius into point radii and back into a mean. An error in either
  // direction would add up over ten rounds, while the tolerance leaves room for 1.3 being kept as
  // a float.
  for (int round = 0; round < 10; ++round) {
    run(state.reloadOpenDocument());
    ASSERT_EQ(strokes().size(), 1u);
    std::vector<int> all{0};
    run(state.moveStrokesAt(0, all, 1, 0));  // re-saved as a new row
  }
  auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NEAR(stored[0].baseRadius, 1.3, 1e-5);
}

TEST_F(Strokes, FailedSaveStaysUnsavedAndIsRetried) {
  storageClose();  // every write now fails with the engine's error
  EXPECT_THROW(run(state.addCommittedStroke(0, lineAt(100))), EngineCallError);
  ASSERT_EQ(strokes().size(), 1u);
  EXPECT_FALSE(strokes()[0]->id);
  EXPECT_EQ(state.unsavedStrokes, 1);

  run(storageOpen(state.currentNotebook->path));
  // The retry is driven by the clock: moving it 2000 ms makes it due, and runUntil then waits for
  // the engine to finish the write.
  clock.advance(async::Millis(2000));
  runUntil([&] { return state.unsavedStrokes == 0; });
  EXPECT_TRUE(strokes()[0]->id);
  run(state.reloadOpenDocument());
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Strokes, StrokeUndoneBeforeItsSaveReturnedDoesNotComeBack) {
  // Neither task is awaited here, so the undo begins while the save may still be under way. A save
  // that put its result back afterwards would leave a stroke or a row behind.
  auto commit = state.addCommittedStroke(0, lineAt(100));
  auto undo = state.undo();
  runUntil([&] { return commit.done() && undo.done(); });
  EXPECT_TRUE(strokes().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(Strokes, MovingRepeatedPositionsMovesEachStrokeOnce) {
  run(state.addCommittedStroke(0, lineAt(100)));
  run(state.addCommittedStroke(0, lineAt(200)));
  // Position 0 is named three times. Applied per entry, its first x would go from 100 to 115; each
  // stroke must move by 5 once, to 105.
  std::vector<int> positions{0, 0, 1, 0};
  run(state.moveStrokesAt(0, positions, 5, 0));
  ASSERT_EQ(strokes().size(), 2u);
  EXPECT_EQ(strokes()[0]->points[0].x, 105);
  EXPECT_EQ(strokes()[1]->points[0].x, 105);
  EXPECT_EQ(rows().size(), 2u);
  run(state.undo());
  ASSERT_EQ(strokes().size(), 2u);
  EXPECT_EQ(strokes()[0]->points[0].x, 100);
  EXPECT_EQ(rows().size(), 2u);
}

// Erasing takes the touched stroke out and appends its two halves.
StrokeHooks::Erased halve(const StrokeList& list, const std::vector<SP>& path) {
  StrokeHooks::Erased out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->points.front().y != path.front().y) continue;
    out.positions.push_back(static_cast<int>(i));
    const auto& pts = list[i]->points;
    // Reads points 0 to 3, so a touched stroke needs at least four points, as lineAt gives.
    out.pieces.push_back(makeStroke(list[i]->withPoints({pts[0], pts[1]})));
    out.pieces.push_back(makeStroke(list[i]->withPoints({pts[2], pts[3]})));
  }
  return out;
}

TEST_F(Strokes, UndoingAnEraseRestoresTheStrokeAtItsPlace) {
  state.strokeHooks.eraseFromPage = halve;
  for (double y : {100.0, 200.0, 300.0}) run(state.addCommittedStroke(0, lineAt(y)));
  // The page goes from 3 strokes to 3 - 1 + 2 = 4, with the pieces at the end. Undo has to put the
  // whole stroke back at index 1 between its neighbours, not append it.
  run(state.eraseWith(0, {{0, 200, 5}}));
  ASSERT_EQ(strokes().size(), 4u);
  EXPECT_EQ(rows().size(), 4u);
  run(state.undo());
  ASSERT_EQ(strokes().size(), 3u);
  EXPECT_EQ(strokes()[1]->points[0].y, 200);
  EXPECT_EQ(strokes()[1]->points.size(), 4u);
  EXPECT_EQ(rows().size(), 3u);
  run(state.redo());
  EXPECT_EQ(strokes().size(), 4u);
}

// The eraser takes every stroke whole.
StrokeHooks::Erased eraseAll(const StrokeList& list, const std::vector<SP>&) {
  StrokeHooks::Erased out;
  for (size_t i = 0; i < list.size(); ++i) out.positions.push_back(static_cast<int>(i));
  return out;
}

TEST_F(Strokes, UndoingAnEraseKeepsEveryStrokeWhenOneSaveFails) {
  state.strokeHooks.eraseFromPage = eraseAll;
  for (double y : {100.0, 200.0, 300.0}) run(state.addCommittedStroke(0, lineAt(y)));
  run(state.eraseWith(0, {{0, 0, 5}}));
  ASSERT_TRUE(rows().empty());
  {
    StrokeWriteFault fault(state.currentNotebook->path, 1);  // the second of the three saves fails
    EXPECT_THROW(run(state.undo()), EngineCallError);       // raised once, by the step itself
  }
  // A failed save does not cost a stroke its place on the page. With a budget of 1 the first
  // stroke gets an id and the other two wait unsaved.
  ASSERT_EQ(strokes().size(), 3u);
  EXPECT_TRUE(strokes()[0]->id);
  EXPECT_FALSE(strokes()[1]->id);
  EXPECT_FALSE(strokes()[2]->id);
  EXPECT_EQ(state.unsavedStrokes, 2);
  // The undo counts as done although it threw, so it can be redone.
  EXPECT_TRUE(state.canRedo());

  clock.advance(async::Millis(2000));
  runUntil([&] { return state.unsavedStrokes == 0; });
  for (const auto& s : strokes()) EXPECT_TRUE(s->id);
  AppState& fresh = reopened();
  ASSERT_EQ(fresh.strokesByPage[0].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fresh.strokesByPage[0][static_cast<size_t>(i)]->points[0].y, 100.0 * (i + 1));

  run(state.redo());
  EXPECT_TRUE(strokes().empty());
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(state.canUndo());
}

TEST_F(Strokes, EraseWhoseDeleteFailsStillPutsThePiecesSoUndoTakesOnlyThem) {
  state.strokeHooks.eraseFromPage = halve;
  for (double y : {100.0, 200.0, 300.0}) run(state.addCommittedStroke(0, lineAt(y)));
  {
    StrokeWriteFault fault(state.currentNotebook->path, 0, StrokeWriteFault::Write::remove);
    EXPECT_THROW(run(state.eraseWith(0, {{0, 200, 5}})), EngineCallError);
  }
  ASSERT_EQ(strokes().size(), 4u);  // two kept, two pieces
  EXPECT_EQ(strokes()[3]->points[0].y, 200);
  // Three stored lines plus two new pieces: the row that could not be deleted is still in the file
  // though its stroke has left the page.
  EXPECT_EQ(rows().size(), 5u);
  run(state.retryUnsavedStrokes());
  EXPECT_EQ(rows().size(), 4u);  // the erased stroke's row went on the retry

  run(state.undo());
  ASSERT_EQ(strokes().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strokes()[static_cast<size_t>(i)]->points[0].y, 100.0 * (i + 1));
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(Strokes, RedoingAnAppendKeepsEveryStrokeWhenOneSaveFails) {
  run(state.addCommittedStrokes(0, {lineAt(100), lineAt(200), lineAt(300)}));
  run(state.undo());
  ASSERT_TRUE(rows().empty());
  {
    StrokeWriteFault fault(state.currentNotebook->path, 1);
    EXPECT_THROW(run(state.redo()), EngineCallError);
  }
  EXPECT_EQ(strokes().size(), 3u);
  EXPECT_EQ(state.unsavedStrokes, 2);
  ASSERT_TRUE(state.canUndo());
  clock.advance(async::Millis(2000));
  runUntil([&] { return state.unsavedStrokes == 0; });
  EXPECT_EQ(rows().size(), 3u);
  run(state.undo());  // the kept step still takes all three back
  EXPECT_TRUE(strokes().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(Strokes, SnapRevertRestoresTheHandDrawnFormUnlessErased) {
  state.strokeHooks.snapOnPage = [](const std::vector<SP>& pts) -> std::optional<std::vector<SP>> {
    return std::vector<SP>{pts.front(), pts.back()};
  };
  run(state.addCommittedStroke(0, lineAt(100)));
  run(state.revertSnap());
  ASSERT_EQ(strokes().size(), 1u);
  EXPECT_EQ(strokes()[0]->points.size(), 4u);
  // The revert is an edit of its own, so undoing it brings back the snapped 2 points and leaves
  // the stroke.
  run(state.undo());
  EXPECT_EQ(strokes()[0]->points.size(), 2u);

  run(state.addCommittedStroke(0, lineAt(200)));
  // The new stroke is at index 1, behind the first. Once it is removed, the revert has nothing to
  // restore: it drops the pending entry and adds no stroke.
  std::vector<int> last{1};
  run(state.removeStrokesAt(0, last));
  run(state.revertSnap());
  EXPECT_FALSE(state.pendingSnapRevert);
  EXPECT_EQ(strokes().size(), 1u);
}

TEST_F(Strokes, EditsThatTouchNothingPushNoEdit) {
  run(state.addCommittedStroke(0, lineAt(100)));
  const size_t edits = state.undoStack.size();
  std::vector<int> outOfRange{-1, 5};
  run(state.removeStrokesAt(0, outOfRange));
  run(state.addStrokes(0, {}));
  run(state.eraseWith(0, {}));
  EXPECT_EQ(state.undoStack.size(), edits);
  EXPECT_EQ(strokes().size(), 1u);
}

}  // namespace
}  // namespace plumo::app::test

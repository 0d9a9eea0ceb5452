// The notebook model's tutor marks on the real state hub and store: a page whose rows are not
// loaded yet asks the hub for them, and the marks show once they arrive.
#include <gtest/gtest.h>

#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::canvas {
namespace {

class TutorMarksOnHub : public app::test::StateTest {
 protected:
  TutorMarksOnHub() {
    openLibrary();
    state.addListener([this] { ++notified; });
  }
  int notified = 0;
};

TEST_F(TutorMarksOnHub, RowsAreLoadedForAMarkedPageAndTheMarkShows) {
  bridge::RecognitionDto row;
  row.x = 100, row.y = 300, row.width = 300, row.height = 30;
  row.text = "the big cat";
  row.words = {{"the", 100, 302, 40, 26}, {"big", 150, 302, 60, 26}, {"cat", 220, 302, 60, 26}};
  row.strokeIds = {40, 12, 33};
  app::test::run(app::storageSaveRecognitions(0, "set-1", {row}, state.nowMillis()));

  auto model = notebookModelFor(state);
  EXPECT_TRUE(model->tutorMarks(0).empty());  // no marks: nothing is loaded
  EXPECT_EQ(state.recognisedRowsByPage.count(0), 0u);

  state.addTutorMark({"p0r12", app::TutorMarkKind::highlight, "cat"});
  notified = 0;
  EXPECT_TRUE(model->tutorMarks(0).empty());
  // Another notification can come first: wait for the one that brings the rows.
  app::test::runUntil([&] { return notified > 0 && state.recognisedRowsByPage.count(0) > 0; });
  ASSERT_EQ(state.recognisedRowsByPage[0].size(), 1u);

  app::StrokeList marks = model->tutorMarks(0);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]->tool, app::BrushTool::highlighter);
  EXPECT_EQ(marks[0]->color, kTutorHighlightColor);
  EXPECT_DOUBLE_EQ(marks[0]->points.front().x, 220);
  EXPECT_EQ(model->tutorMarks(0)[0], marks[0]);  // unchanged marks: the same strokes
}

}  // namespace
}  // namespace plumo::canvas

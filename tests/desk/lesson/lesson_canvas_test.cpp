// The live lesson screen on a real state (real engine, fake learning service, fake clock),
// headless: header, completion, the tutor surface and the brush tool it restores, the tutor panel,
// the keyboard, and pen ink that is stored and comes back when the lesson opens again.
#include "desk/lesson/lesson_canvas.h"

#include <gtest/gtest.h>

#include "app/screens/window_buttons.h"
#include "app/state/app_state.h"
#include "tests/desk/lesson/lesson_canvas_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/focus.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

TEST_F(LessonCanvasTest, HeaderSurfaceToolAndMarkDone) {
  state.lessonItemId = 42;
  state.brush.tool = app::BrushTool::highlighter;
  state.ruvoSurface = "page:3";
  fake.on("POST /api/v1/courses/7/items/42/complete", 500, R"({"message": "nope"})");
  auto& r = show(props());
  EXPECT_TRUE(test::shows(r, "Lesson"));
  EXPECT_EQ(state.ruvoSurface, "chapter:42");
  EXPECT_EQ(state.brush.tool, app::BrushTool::pan);  // a lesson opens for reading
  test::tap(r, *test::find(r, "button", "Mark as done"));
  ASSERT_TRUE(until([&] { return test::shows(r, kMarkDoneFailed); }));
  EXPECT_TRUE(test::find(r, "button", "Mark as done"));
  clock.advance(async::Millis(4100));
  r.flush();
  EXPECT_FALSE(test::shows(r, kMarkDoneFailed));
  state.brush.size = app::BrushSize::large;  // changed during the lesson: kept
  close();
  EXPECT_EQ(state.ruvoSurface, "page:3");
  EXPECT_EQ(state.brush.tool, app::BrushTool::highlighter);
  EXPECT_EQ(state.brush.size, app::BrushSize::large);

  // No item: "chapter:?", no completion button, nothing stored.
  auto& r2 = show(props(std::nullopt));
  EXPECT_EQ(state.ruvoSurface, "chapter:?");
  EXPECT_FALSE(test::find(r2, "button", "Mark as done"));
  EXPECT_EQ(lessonHeaderTitle(std::string("Heat")), "Heat");
}

TEST_F(LessonCanvasTest, MarkAsDoneKeepsOutOfTheWindowButtonsCorner) {
  auto& r = show(props());
  auto done = test::find(r, "button", "Mark as done");
  ASSERT_TRUE(done);
  const bool underButtons = done->rect.right() > 1000 - app::kWindowButtonsCorner.width &&
                            done->rect.y < app::kWindowButtonsCorner.height;
  EXPECT_FALSE(underButtons) << done->rect.x << "," << done->rect.y << " " << done->rect.width;
}

TEST_F(LessonCanvasTest, CompletedShowsNoButton) {
  state.lessonItemId = 42;
  state.lessonCompleted = true;
  auto& r = show(props());
  EXPECT_TRUE(test::find(r, "status", "Completed"));
  EXPECT_FALSE(test::find(r, "button", "Mark as done"));
}

TEST_F(LessonCanvasTest, NoPlayWhileTheTrackLoads) {
  state.lessonTrackLoading = true;
  auto& r = show(props());
  EXPECT_TRUE(test::find(r, "button", "Loading"));
  EXPECT_FALSE(test::find(r, "button", "Play"));
  state.lessonTrackLoading = false;
  state.notifyListeners();
  r.flush();
  EXPECT_TRUE(test::find(r, "button", "Play"));
}

TEST_F(LessonCanvasTest, TutorPanelHidesPlayAndMovesTheToolkit) {
  auto& r = show(props());
  auto pill = test::find(r, "toolkit", "pill");
  ASSERT_TRUE(pill);
  ASSERT_TRUE(test::find(r, "button", "Play"));
  test::tap(r, *test::find(r, "button", "Ruvo"));
  r.flush();
  EXPECT_FALSE(test::find(r, "button", "Play"));
  auto moved = test::find(r, "toolkit", "pill");
  ASSERT_TRUE(moved);
  EXPECT_DOUBLE_EQ(pill->rect.right() - moved->rect.right(), kToolkitShiftForPanel);
}

TEST_F(LessonCanvasTest, PenInkIsStoredUndoneFromTheKeyboardAndComesBack) {
  auto& r = show(props());
  state.brush.tool = app::BrushTool::pen;  // as the toolkit would: the screen rebuilds for ink
  r.setContent(lessonCanvas(props()));
  r.flush();
  penLine(2, 140);
  auto stored = state.loadLessonInk(42);
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].blockId);  // an underline along the text follows its characters
  EXPECT_EQ(*stored[0].blockId, "p1");
  EXPECT_EQ(stored[0].charStart, 0);
  EXPECT_GT(stored[0].charEnd, 5);

  typing = true;  // in a text field Control+Z belongs to the field
  key('z', ui::kCtrl);
  EXPECT_EQ(state.loadLessonInk(42).size(), 1u);
  typing = false;
  key('z', ui::kCtrl);
  EXPECT_TRUE(state.loadLessonInk(42).empty());
  key('y', ui::kCtrl);
  EXPECT_EQ(state.loadLessonInk(42).size(), 1u);
  close();

  // Opened again: the stroke is back, under the same characters; undo reaches it.
  auto& again = show(props());
  (void)again;
  auto back = state.loadLessonInk(42);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].charStart, stored[0].charStart);
  EXPECT_EQ(back[0].charEnd, stored[0].charEnd);
  key('z', ui::kCtrl);
  EXPECT_TRUE(state.loadLessonInk(42).empty());
}

TEST_F(LessonCanvasTest, PlayTintsTheCuedSentence) {
  state.lessonItemId = 42;
  Json track{{"curriculumItemId", 42}, {"lang", "en"}, {"voices", {"en_f"}},
             {"anchors", {{"p1", {{"text", kParagraph}, {"start", 0}, {"section_title", "Heat"}, {"sentences", {{0, 74}}}}}}},
             {"sections", {{{"beats", {{{"beatId", "b1"}, {"say", "Heat flows from hot to cold."},
                                         {"cues", {{{"do", "highlight"}, {"anchor", "p1"}, {"sentence", 1}}}}},
                                        {{"beatId", "b2"}, {"say", "Until both are equally warm."}}}}}}}};
  fake.on("GET /api/v1/courses/7/items/42/lesson", 200, track.dump());
  auto& r = show(props());
  auto para = test::find(r, "text", kParagraph);
  ASSERT_TRUE(para);
  auto at = [&](ui::UiRoot& root) {
    auto img = root.render(1);
    return img->pixel(static_cast<int>(para->rect.x) + 1, static_cast<int>(para->rect.y) + 4);
  };
  uint32_t before = at(r);
  test::tap(r, *test::find(r, "button", "Play"));
  ASSERT_TRUE(until([&] { return test::find(r, "button", "Pause").has_value(); })) << r.semanticDump();
  EXPECT_EQ(state.lessonVoice, "en_f");
  clock.advance(async::Millis(100));  // two ticks of the silent clock
  r.flush();
  EXPECT_NE(at(r), before);  // the sentence is tinted
  test::tap(r, *test::find(r, "button", "Pause"));
  EXPECT_TRUE(test::find(r, "button", "Play"));
}

TEST_F(LessonCanvasTest, TheTutorsBoardOpensBesideTheLesson) {
  auto& r = show(props());
  r.resize({1600, 900});
  r.flush();
  EXPECT_FALSE(test::find(r, "whiteboard panel", "side"));
  state.drawCmds = {tutor::DrawCmd_Rect{20, 20, 300, 200, "#FF2E7D77", true, 0}};
  state.boardPage = state.currentPage;
  state.whiteboardVisible = true;
  state.notifyListeners();
  r.flush();
  auto panel = test::find(r, "whiteboard panel", "side");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->rect.x, 800);
  EXPECT_TRUE(test::shows(r, kParagraph));  // the lesson stays on the other half
  test::tap(r, *test::find(r, "button", "Hide board"));
  r.flush();
  EXPECT_TRUE(state.whiteboardCollapsed);
  EXPECT_FALSE(test::find(r, "whiteboard panel", "side"));
}

}  // namespace
}  // namespace plumo::desk

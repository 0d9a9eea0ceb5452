// The tutor beside a live lesson on a real state: the board's changes rebuild the board alone,
// while the lesson page keeps what it built until one of its own triggers changes; the tutor panel
// expands to the tutor window.
#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "desk/lesson/lesson_canvas.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

struct LessonSideBoardTest : app::test::DeskTest {
  LessonSideBoardTest() { state.resolvedCourseId = 7; }
  ~LessonSideBoardTest() override { root.reset(); }

  void show(std::function<void()> onOpenTutor = {}) {
    Json doc{{"blocks", Json::array({{{"id", "p1"}, {"type", "paragraph"}, {"data", {{"text", "Heat flows."}}}}})}};
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({1600, 900});
    root->setContent(lessonCanvas({.appState = &state, .itemId = 42, .document = doc, .title = std::string(""),
                                   .onBack = [] {}, .onOpenTutor = std::move(onOpenTutor),
                                   .media = [] { return std::unique_ptr<LessonMediaPlayer>(); }}));
    root->flush();
    clock.runDue();
    root->flush();
  }
  // What the lesson screen built last, its stack of layers: a rebuild of the screen replaces it.
  const ui::Element* built() const {
    const ui::Node* n = root->content();
    while (n->children.size() == 1) n = n->children[0].get();
    return n->element.get();
  }
  void tick(double x) {
    state.drawCmds.push_back(tutor::DrawCmd_Rect{x, 20, 30, 20, "#FF2E7D77", true, 0});
    state.notifyListeners();
    root->flush();
  }

  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(LessonSideBoardTest, BoardTicksRebuildTheBoardButNotTheLesson) {
  state.lessonItemId = 42;
  show();
  state.drawCmds = {tutor::DrawCmd_Rect{20, 20, 300, 200, "#FF2E7D77", true, 0}};
  state.boardPage = state.currentPage;
  state.whiteboardVisible = true;
  state.notifyListeners();
  root->flush();
  ASSERT_TRUE(test::find(*root, "whiteboard panel", "side"));
  const ui::Element* before = built();
  for (int i = 0; i < 10; ++i) tick(40.0 * i);
  EXPECT_EQ(built(), before) << "the lesson page rebuilt for a board tick";
  EXPECT_TRUE(test::find(*root, "whiteboard panel", "side"));

  // The tutor's marks are one of the page's own triggers.
  state.tutorMarks.push_back({});
  state.notifyListeners();
  root->flush();
  EXPECT_NE(built(), before);
}

TEST_F(LessonSideBoardTest, TheLessonsTutorPanelExpandsToTheTutorWindow) {
  int opened = 0;
  show([&] { ++opened; });
  test::tap(*root, *test::find(*root, "button", "Ruvo"));
  root->flush();
  clock.advance(async::Millis(220));  // the panel rises into place
  root->flush();
  auto expand = test::find(*root, "button", "Open Ruvo");
  ASSERT_TRUE(expand) << root->semanticDump();
  test::tap(*root, *expand);
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace plumo::desk

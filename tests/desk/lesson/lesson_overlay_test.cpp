// The lesson screen on a real state (real engine, fake learning service, fake clock), headless:
// the skeleton while loading, lesson A with its formula and picture and its answers hidden, the
// error screen of a failed lesson B and its sample, which shows nothing of A.
#include "desk/lesson/lesson_overlay.h"

#include <gtest/gtest.h>

#include "desk/content/editor_js_view.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "tests/ui/media/media_fixture.h"
#include "ui/media/network_image.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

using Reply = plumo::test::FakeDrema::Reply;

TEST(LessonStatusText, ByErrorWords) {
  struct Case {
    const char* error;
    LessonStatusText::Kind kind;
    const char* title;
  };
  // Capitals do not matter, and an unfinished earlier topic counts as locked without the word
  // itself. When an error mentions both signing in and a lock, signing in wins. Any other error is
  // its own title, with a general sentence when there is no text.
  const Case cases[] = {
      {"Sign in with Google to open lessons.", LessonStatusText::Kind::signIn, "Sign in to open lessons"},
      {"Finish the earlier topic first", LessonStatusText::Kind::locked, "This lesson is locked."},
      {"Item is LOCKED", LessonStatusText::Kind::locked, "This lesson is locked."},
      {"Please sign in: this lesson is locked", LessonStatusText::Kind::signIn, "Sign in to open lessons"},
      {"no lesson available yet", LessonStatusText::Kind::other, "no lesson available yet"},
      {"", LessonStatusText::Kind::other, "Couldn't load this lesson."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    LessonStatusText t = lessonStatusText(c.error);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.title, c.title);
  }
  // The two ends of the skeleton's pulse: opacity 0.45 at 0 and 0.9 at 1.
  EXPECT_DOUBLE_EQ(skeletonOpacity(0), 0.45);
  EXPECT_DOUBLE_EQ(skeletonOpacity(1), 0.9);
}

struct OverlayTest : app::test::DeskTest {
  OverlayTest() : pictures({{"/fig.png", {ui::test::pngOf(20, 10, 0xFF0000FF), "image/png"}}}) {
    state.resolvedCourseId = 7;
    // The picture cache is one instance shared by all tests in the process, so it is emptied to
    // make each test fetch its own.
    ui::NetworkImages::instance().clear();
  }
  // The root goes first, while the state, the clock and the picture server its content uses still
  // exist.
  ~OverlayTest() override { root.reset(); }

  // The "Answers" header is what hides p2 behind "Reveal"; p1 and the picture stand before it and
  // stay visible. The picture's address comes from the running test server, so the JSON is built
  // for each test.
  std::string itemA() {
    app::Json blocks = app::Json::array(
        {{{"id", "p1"}, {"type", "paragraph"}, {"data", {{"text", "Half of it: $\\frac{1}{2}$ exactly."}}}},
         {{"id", "i1"}, {"type", "image"}, {"data", {{"file", {{"url", pictures.url("/fig.png")}}}, {"caption", "Figure"}}}},
         {{"id", "h1"}, {"type", "header"}, {"data", {{"level", 2}, {"text", "Answers"}}}},
         {{"id", "p2"}, {"type", "paragraph"}, {"data", {{"text", "Lesson A's secret answer."}}}}});
    return app::Json{{"id", 12}, {"title", "Lesson A"}, {"type", "lesson"}, {"content", {{"blocks", blocks}}}}.dump();
  }

  // Each call replaces the root, so a reference returned by an earlier call must not be used
  // afterwards.
  ui::UiRoot& show() {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({1000, 2000});
    root->setContent(lessonOverlay({.state = &state, .onBack = [this] { ++backs; }}));
    root->flush();
    clock.runDue();  // the load starts after the first frame
    return *root;
  }
  // The fake clock does not move work along by itself. Every round runs what is due and flushes
  // the screen before asking f, so f sees the current content.
  bool until(const std::function<bool()>& f) {
    return pumpUntil([&] {
      clock.runDue();
      root->flush();
      return f();
    });
  }

  ui::test::MediaServer pictures;
  std::unique_ptr<ui::UiRoot> root;
  int backs = 0;
};

TEST_F(OverlayTest, LessonThenFailedLessonThenSample) {
  // This reply is held back until fake.release(), which keeps the skeleton on screen long enough
  // to be found. The 7 in the path is the resolvedCourseId set by the fixture.
  fake.on("GET /api/v1/courses/7/items/12", Reply{200, itemA(), true, false, {}});
  state.setLessonTarget(12);
  auto& r = show();
  ASSERT_TRUE(until([&] { return test::find(r, "skeleton", "").has_value(); }));
  fake.release();
  ASSERT_TRUE(until([&] { return test::shows(r, "Reveal"); }));
  // Checked before the tap, since the answer may appear only once "Reveal" has been pressed.
  EXPECT_FALSE(test::shows(r, "Lesson A's secret answer."));
  // The paragraph is there with its formula (typeset in the line; the label keeps the source).
  bool paragraph = false;
  for (const auto& n : r.semantics()) paragraph |= n.label.find("Half of it: \\frac{1}{2} exactly.") != std::string::npos;
  EXPECT_TRUE(paragraph);
  // The picture arrives and paints.
  ASSERT_TRUE(until([&] { return ui::NetworkImages::instance().status(pictures.url("/fig.png")) == ui::ImageStatus::ready; }));
  EXPECT_TRUE(test::shows(r, "Figure"));
  test::tap(r, *test::find(r, "text", "Reveal"));
  EXPECT_TRUE(test::shows(r, "Lesson A's secret answer."));
  test::tap(r, *test::find(r, "button", "Back"));
  EXPECT_EQ(backs, 1);

  // Lesson B fails: its error, a retry and the sample; the sample is not lesson A.
  fake.on("GET /api/v1/courses/7/items/13", 500, R"({"message": "no lesson available yet"})");
  state.setLessonTarget(13);
  // A fresh screen on the same state: anything of lesson A still held there would show up in the
  // checks below.
  auto& r2 = show();
  // The failure reaches the state first and the screen after it, so the two are awaited in turn.
  ASSERT_TRUE(until([&] { return state.lessonError.has_value(); }));
  ASSERT_TRUE(until([&] { return test::shows(r2, "Try again"); }));
  // This error mentions neither signing in nor a lock, so its own text is the title.
  EXPECT_TRUE(test::shows(r2, *state.lessonError));
  EXPECT_TRUE(test::shows(r2, "Open a sample"));
  test::tap(r2, *test::find(r2, "text", "Open a sample"));
  EXPECT_TRUE(test::shows(r2, "First Law of Thermodynamics"));
  EXPECT_FALSE(test::shows(r2, "Reveal"));
  // The sample must replace lesson A completely, so every label is searched for A's paragraph.
  for (const auto& n : r2.semantics()) EXPECT_EQ(n.label.find("Half of it"), std::string::npos);
}

TEST_F(OverlayTest, SignInScreen) {
  // Signing out comes before the screen is shown, so its first load already meets the signed-out
  // state. No lesson reply is scripted.
  signOut();
  state.setLessonTarget(12);
  auto& r = show();
  ASSERT_TRUE(until([&] { return test::shows(r, "Sign in to open lessons"); }));
  EXPECT_TRUE(test::shows(r, "Sign in with Google"));
  EXPECT_TRUE(test::shows(r, "Open a sample"));
}

TEST_F(OverlayTest, MarkdownWithAnErrorShowsTheLesson) {
  // The state is filled by hand as if item 12 had loaded and a later request had failed. Item and
  // target are equal, so the markdown belongs to the lesson asked for, and it takes precedence
  // over the error.
  state.lessonItemId = 12;
  state.lessonTargetId = 12;
  state.lessonMarkdown = "# Kept lesson\n\nSome text.";
  state.lessonError = "a later failure";
  auto& r = show();
  EXPECT_TRUE(test::shows(r, "Kept lesson"));
  EXPECT_FALSE(test::shows(r, "Try again"));
}

}  // namespace
}  // namespace plumo::desk

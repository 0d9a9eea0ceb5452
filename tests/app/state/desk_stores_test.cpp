// The student's own stores in a real preferences file (to-dos, lesson marks, lesson ink, seen and
// dismissed notifications) and what a restarted state reads back; the lesson surface; and taking
// over the account's profile, with its time limit on the fake clock.
#include <gtest/gtest.h>

#include <fstream>

#include "app/platform/preferences.h"
#include "tests/app/state/desk_fixture.h"

namespace plumo::app::test {
namespace {

using Reply = plumo::test::FakeDrema::Reply;

// Drives an AppState against a preferences file and a scripted HTTP server, checking the fields in
// memory as well as the text stored under each key. Tests act on the fixture's state, then read
// raw values with pref(), which gives "(none)" for a missing key, or make another state with
// fresh() that loads from the same preferences. Asynchronous calls are finished with await();
// where a reply is held, the call is started first and settled later. A route has to be scripted
// before the call that requests it.
class DeskStores : public DeskTest {};

// One third has no finite decimal form, so these strokes also show whether coordinates survive
// being written as text. Anchor fields are filled only when a block is given, which lets one list
// mix anchored and free strokes.
AnchoredInk inkAt(double x, std::optional<std::string> block = std::nullopt) {
  AnchoredInk ink;
  ink.stroke.points = {{x, 2.5, 0.75}, {x + 1.0 / 3, 4, 1}};
  ink.stroke.color = 0xFF2255AA;
  ink.stroke.tool = BrushTool::highlighter;
  ink.stroke.opacity = 0.4;
  ink.blockId = block;
  if (block) {
    ink.charStart = 3;
    ink.charEnd = 8;
    ink.spanRect = Rect{1, 2, 3, 4};
  }
  return ink;
}

TEST_F(DeskStores, ToDosAreStoredTrimmedAndOnlyRealChangesWrite) {
  state.addTodo("  Read  ");
  EXPECT_EQ(pref("local_todos"), R"([{"t":"Read","d":false}])");
  // Nothing is left after trimming, so this must add no entry: once Read is removed, the list
  // below holds just Revise and Practise.
  state.addTodo("   ");
  state.addTodo("Revise");
  state.addTodo("Practise");
  // With the key gone, a later write would make it reappear. The list has indexes 0 to 2, so 3 and
  // -1 both miss and the key has to stay absent.
  state.preferences->remove("local_todos");
  state.toggleTodo(3);
  state.removeTodo(-1);
  EXPECT_EQ(pref("local_todos"), "(none)") << "an index outside the list writes nothing";
  // A write stores the whole list from memory, so the key comes back complete with both remaining
  // entries.
  state.removeTodo(0);
  EXPECT_EQ(pref("local_todos"), R"([{"t":"Revise","d":false},{"t":"Practise","d":false}])");
}

TEST_F(DeskStores, AFailedWriteKeepsTheChangeOnScreen) {
  Preferences::resetForTests();
  Preferences::setPrefix("plumo_test.");
  // A regular file takes the place of the parent folder, so preferences.json cannot be created
  // beneath it and saving fails.
  std::ofstream(dir + "/blocker") << "a file where the folder should be";
  Preferences::setFilePath(dir + "/blocker/preferences.json");
  state.preferences = &Preferences::instance();
  LogCapture logs;
  state.addTodo("Read");
  state.saveLessonInk(3, {inkAt(1)});
  ASSERT_EQ(state.todos.size(), 1u);
  int warnings = 0;
  for (const auto& r : logs.records) warnings += r.tag == "Prefs" && r.level == LogLevel::warn;
  // The to-do and the ink are two failed saves, and each is reported once.
  EXPECT_EQ(warnings, 2);
}

TEST_F(DeskStores, StoredToDosReadEntryByEntry) {
  // Reading is lenient for each entry: the number 7 and the entry whose t is a number are skipped,
  // a missing t gives empty text, and a d that is not a JSON boolean, such as "true" or 1, counts
  // as false. Text that is not a list gives no to-dos at all.
  struct Case {
    const char* stored;
    std::vector<TodoItem> expected;
  } cases[] = {
      {R"([{"t":"a","d":true},{"t":"b"}])", {{"a", true}, {"b", false}}},
      {R"([{"d":"true"}])", {{"", false}}},
      {R"([{"t":"a"}, 7, {"t": 5, "d": true}, {"t":"c","d":1}])", {{"a", false}, {"c", false}}},
      {R"({"t":"a"})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    state.preferences->setString("local_todos", c.stored);
    // Each case needs a new state, because a state that has loaded its to-dos does not read them
    // again.
    AppState& s = fresh();
    s.loadTodos();
    EXPECT_EQ(s.todos, c.expected);
  }
}

TEST_F(DeskStores, ToDosAreReadOncePerRun) {
  state.preferences->setString("local_todos", R"([{"t":"a"}])");
  state.loadTodos();
  // Storage and memory now differ, so a list that still holds "a" proves the second loadTodos did
  // not read again.
  state.preferences->setString("local_todos", R"([{"t":"b"}])");
  state.loadTodos();
  ASSERT_EQ(state.todos.size(), 1u);
  EXPECT_EQ(state.todos[0].text, "a");
}

TEST_F(DeskStores, AMarkToggledTwiceRemovesTheLessonsKey) {
  state.lessonItemId = 42;
  StudentMark mark{"b1", TutorMarkKind::highlight, "light"};
  await(state.toggleLessonMark(mark));
  EXPECT_EQ(pref("lesson_marks_42"), R"([{"anchor":"b1","mark":"highlight","phrase":"light"}])");
  // Anchor, kind and phrase equal those of the mark already there, so this toggle removes it. The
  // emptied list deletes the key instead of storing [].
  await(state.toggleLessonMark(mark));
  EXPECT_TRUE(state.lessonMarks.empty());
  EXPECT_EQ(pref("lesson_marks_42"), "(none)");
  state.lessonItemId.reset();
  await(state.toggleLessonMark(mark));
  EXPECT_EQ(state.lessonMarks.size(), 1u) << "without a lesson the mark is shown but not stored";
  // Looking at the whole key list also catches a mark stored under some other name than
  // lesson_marks_42.
  EXPECT_EQ(state.preferences->keys(), std::vector<std::string>{});
}

TEST_F(DeskStores, LessonInkIsKeyedByTheWholeItemId) {
  state.saveLessonInk(12, {inkAt(1)});
  // 123 begins with 12, and 12 begins with 1, so a key compared by prefix in either direction
  // would return another lesson's ink here.
  EXPECT_TRUE(state.loadLessonInk(123).empty());
  EXPECT_TRUE(state.loadLessonInk(1).empty());
  EXPECT_EQ(state.loadLessonInk(12).size(), 1u);
  state.preferences->setString("lesson_ann_13", R"({"p": [1, 2, 3]})");
  EXPECT_TRUE(state.loadLessonInk(13).empty()) << "an object is not a stroke list";
}

TEST_F(DeskStores, OneBadStrokeCostsOnlyItself) {
  state.preferences->setString("lesson_ann_5",
                               R"([{"p": [1, 2, 3]}, "x", {"p": [4, 5, 6], "t": "pen"}, {"p": [7, 8, 9]}])");
  // The string "x" and the stroke whose t is "pen" are skipped. The first and last entries survive
  // in stored order, so index 1 is the stroke that starts at x = 7.
  auto ink = state.loadLessonInk(5);
  ASSERT_EQ(ink.size(), 2u);
  EXPECT_EQ(ink[1].stroke.points[0].x, 7);
}

TEST_F(DeskStores, ARestartedStateReadsBackWhatTheStudentLeft) {
  state.addTodo("Read");
  state.addTodo("Revise");
  state.toggleTodo(0);
  state.dismissNotification("n1");
  state.lessonItemId = 42;
  StudentMark mark{"b7", TutorMarkKind::underline, "the phrase"};
  await(state.toggleLessonMark(mark));
  // In binary floating point 0.1 + 0.2 is 0.30000000000000004. If it were stored as 0.3 it would
  // read back as a different number and fail the exact comparison at the end.
  std::vector<AnchoredInk> ink{inkAt(10, "b7"), inkAt(0.1 + 0.2)};
  state.saveLessonInk(42, ink);

  // A new process: the preferences come back from the file.
  std::string file = state.preferences->filePath();
  // Resetting and reopening the same path makes the values come from disk and not from memory. The
  // prefix has to be set again too, since the keys are stored under it.
  Preferences::resetForTests();
  Preferences::setPrefix("plumo_test.");
  Preferences::setFilePath(file);
  state.preferences = &Preferences::instance();
  AppState& s = fresh();
  s.resolvedCourseId = 7;
  s.profileGoal = "jee";
  fake.on("GET /api/v1/courses/7/notifications", 200, R"({"notifications": [{"id": "n1"}, {"id": "n2"}]})");
  await(s.loadNotifications());
  ASSERT_EQ(s.todos.size(), 2u);
  EXPECT_EQ(s.todos[0], (TodoItem{"Read", true}));
  EXPECT_EQ(s.todos[1], (TodoItem{"Revise", false}));
  ASSERT_EQ(s.notifications.size(), 2u);
  EXPECT_EQ(s.notifications[0].id, "todos");
  EXPECT_EQ(s.notifications[1].id, "n2");

  fake.on("GET /api/v1/courses/7/items/42", 200, R"({"id": 42, "title": "Light"})");
  await(s.loadLesson(42));
  EXPECT_EQ(s.lessonMarks, std::vector<StudentMark>{mark});
  auto back = s.loadLessonInk(42);
  ASSERT_EQ(back.size(), 2u);
  // Comparing the encoded text checks at once all the fields that the encoding carries.
  EXPECT_EQ(encodeAnchoredInkList(back), encodeAnchoredInkList(ink));
  EXPECT_EQ(back[1].stroke.points[0].x, 0.1 + 0.2);
}

// ---- the lesson surface ----

TEST_F(DeskStores, TheSameTargetKeepsTheLoadedLesson) {
  state.lessonItemId = 12;
  state.lessonMarkdown = "# Light";
  state.setLessonTarget(12);
  // The target equals the loaded item, so neither call clears the text, and the empty request log
  // shows that loadLesson returned without fetching.
  await(state.loadLesson(state.lessonTargetId));
  EXPECT_EQ(state.lessonMarkdown, "# Light");
  EXPECT_TRUE(fake.log().empty());
  // A different target drops the old text at once, before anything is loaded, so it cannot be
  // shown as lesson 13.
  state.setLessonTarget(13);
  EXPECT_FALSE(state.lessonMarkdown);
}

TEST_F(DeskStores, WithoutAnItemTheFirstTopicOpens) {
  state.resolvedCourseId = 7;
  fake.on("GET /api/v1/courses/7/syllabus", 200,
          R"({"courseId": 7, "subjects": [{"id": 1, "title": "A", "topics": []},
              {"id": 2, "title": "B", "topics": [{"id": 21, "title": "t"}, {"id": 22}]}]})");
  fake.on("GET /api/v1/courses/7/items/21", 200, R"({"id": 21, "title": "First"})");
  // Without an item the syllabus decides: subject 1 has no topics and is passed over, so topic 21,
  // the first of subject 2, is fetched.
  await(state.loadLesson(std::nullopt));
  EXPECT_EQ(state.lessonItemId, 21);
  EXPECT_EQ(state.lessonTitle, "First");
  EXPECT_FALSE(state.lessonError);
}

TEST_F(DeskStores, AFailedLessonStaysForItsItemOnly) {
  state.resolvedCourseId = 7;
  fake.on("GET /api/v1/courses/7/items/12", 500, "{}");
  fake.on("GET /api/v1/courses/7/items/13", 200, R"({"id": 13, "title": "Next"})");
  await(state.loadLesson(12));
  EXPECT_TRUE(state.lessonError);
  // The error is remembered for item 12, so asking again sends no second request and the count
  // stays at 1. Item 13 is not affected by it and clears the error.
  await(state.loadLesson(12));
  EXPECT_EQ(fake.count("GET /api/v1/courses/7/items/12"), 1u);
  await(state.loadLesson(13));
  EXPECT_EQ(state.lessonItemId, 13);
  EXPECT_EQ(state.lessonTitle, "Next");
  EXPECT_FALSE(state.lessonError);
}

TEST_F(DeskStores, AnEmptyPlacementCheckIsNotFetchedAgain) {
  state.resolvedCourseId = 7;
  state.studyDashboard = DremaStudyDashboard{};
  fake.on("GET /api/v1/courses/7/preliminary-assessment", 200, "[]");
  await(state.loadDiagnostic());
  EXPECT_EQ(state.diagnosticError, "No placement check available yet.");
  // An empty answer still counts as an answer, although it is shown through diagnosticError, so
  // the second call sends nothing.
  await(state.loadDiagnostic());
  EXPECT_EQ(fake.count("GET /api/v1/courses/7/preliminary-assessment"), 1u);
}

TEST_F(DeskStores, TheOpenPapersSectionWithoutQuestionsSaysSo) {
  DremaPaper paper;
  paper.questions = {DremaQuestion{}};
  paper.questions[0].subject = "Maths";
  state.currentPaper = paper;
  // While a paper is open its own questions are the source, filtered by subject, so neither call
  // reaches the server. The Maths call that follows also has to clear this message.
  await(state.loadExamQuestions(false, "Physics"));
  EXPECT_EQ(state.examQuestionsError, "No questions in this section.");
  EXPECT_TRUE(fake.log().empty());
  await(state.loadExamQuestions(false, "Maths"));
  EXPECT_EQ(state.examQuestions.size(), 1u);
  EXPECT_FALSE(state.examQuestionsError);
}

TEST_F(DeskStores, BankQuestionsArrivingAfterThePapersAreDropped) {
  // The first flag after the body holds the reply until release(), which lets the paper open while
  // the bank request is still under way.
  fake.on("GET /api/v1/questions", Reply{200, R"({"questions": [{"id": 1}, {"id": 2}]})", true, false, {}});
  auto bank = state.loadExamQuestions(false, std::nullopt);
  ASSERT_TRUE(fake.waitHeld(1));
  DremaPaper paper;
  paper.questions = {DremaQuestion{}};
  state.currentPaper = paper;
  await(state.loadExamQuestions(false, std::nullopt));
  fake.release();
  settle(bank);
  // The paper has one question and the late bank reply has two, so a size of 2 would mean the
  // older request overwrote the newer one.
  EXPECT_EQ(state.examQuestions.size(), 1u);
}

TEST_F(DeskStores, ANewLessonReplacesTheMarks) {
  state.resolvedCourseId = 7;
  state.preferences->setString("lesson_marks_41", R"([{"anchor":"a","mark":"tick","phrase":"x"}])");
  state.preferences->setString("lesson_marks_42", R"([{"anchor":"b","mark":"cross","phrase":"y"}])");
  fake.on("GET /api/v1/courses/7/items/41", 200, R"({"id": 41})");
  fake.on("GET /api/v1/courses/7/items/42", 200, R"({"id": 42})");
  await(state.loadLesson(41));
  ASSERT_EQ(state.lessonMarks.size(), 1u);
  // Appending would leave both "a" and "b"; the single mark "b" shows that the list was replaced.
  await(state.loadLesson(42));
  EXPECT_EQ(state.lessonMarks, (std::vector<StudentMark>{{"b", TutorMarkKind::cross, "y"}}));
}

// ---- the account's profile ----

TEST_F(DeskStores, ACompleteAccountProfileIsTakenOver) {
  state.profileName = "Local";
  // An empty standard refuses the whole answer, including its name. A missing name does not stop
  // the adoption: the local name stays and is stored under profile_name.
  struct Case {
    const char* me;
    bool adopted;
    const char* name;
  } cases[] = {
      {R"({"name": "Asha", "profile": {"goal": "JEE", "standard": "12"}})", true, "Asha"},
      {R"({"profile": {"goal": "NEET", "standard": "11"}})", true, "Local"},
      {R"({"name": "X", "profile": {"goal": "NEET", "standard": ""}})", false, "Local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.me);
    plumo::test::FakeDrema account;
    ::setenv("PLUMO_DREMA_URL", account.url().c_str(), 1);
    account.on("GET /api/v1/users/me", 200, c.me);
    AppState& s = fresh();
    s.profileName = "Local";
    // Clears what the previous case stored, so pref() below can show only what this case wrote.
    state.preferences->clear();
    EXPECT_EQ(await(s.adoptRemoteProfile()), c.adopted);
    EXPECT_EQ(s.profileName, c.name);
    EXPECT_EQ(pref("profile_name"), c.adopted ? c.name : "(none)");
    // The remaining work is drained and the state dropped while account still exists, because that
    // server is destroyed at the end of each pass.
    drain(s);
    second.reset();
  }
  ::setenv("PLUMO_DREMA_URL", fake.url().c_str(), 1);
}

TEST_F(DeskStores, AnAccountThatDoesNotAnswerInFourSecondsIsNotAdopted) {
  fake.on("GET /api/v1/users/me",
          Reply{200, R"({"name": "Asha", "profile": {"goal": "JEE", "standard": "12"}})", true, false, {}});
  LogCapture logs;
  auto adopt = state.adoptRemoteProfile();
  ASSERT_TRUE(fake.waitHeld(1));
  // The limit is exactly 4000 ms: at 3999 the call is still pending, and one more millisecond ends
  // it with false. The clock moves only after the request has reached the server, so the time
  // limit is what ends the call.
  clock.advance(async::Millis(3999));
  EXPECT_FALSE(adopt.done());
  clock.advance(async::Millis(1));
  ASSERT_TRUE(settle(adopt));
  EXPECT_FALSE(adopt.get());
  EXPECT_FALSE(state.profileGoal);
  bool warned = false;
  for (const auto& r : logs.records) warned |= r.tag == "Onboarding" && r.msg == "could not read the account profile";
  EXPECT_TRUE(warned);
  fake.release();  // the late answer changes nothing either
  drain(state);
  EXPECT_FALSE(state.profileGoal);
}

TEST_F(DeskStores, OnboardingSendsTheTrimmedProfile) {
  fake.on("PUT /api/v1/users/profile", 500, "{}");
  // The server answers 500, yet the call completes and the name is kept locally. The count of 1
  // below shows that the request is not repeated.
  await(state.saveOnboardingProfile("jee", "  Asha  ", "12"));
  EXPECT_EQ(pref("profile_name"), "Asha");
  ASSERT_EQ(fake.count("PUT /api/v1/users/profile"), 1u);
  auto body = nlohmann::json::parse(fake.log().back().body);
  EXPECT_EQ(body["name"], "Asha");
  EXPECT_EQ(body["goal"], "jee");
  EXPECT_EQ(body["standard"], "12");
}

}  // namespace
}  // namespace plumo::app::test

// The papers window, the placement check and the question chooser headless on a real state (real
// engine, the fake learning service on 127.0.0.1, the fake clock): what they show and what they send.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desk/exam/diagnostic_overlay.h"
#include "desk/exam/papers_overlay.h"
#include "desk/exam/question_chooser.h"
#include "tests/app/state/desk_fixture.h"
#include "desk/tokens/desk_tokens.h"
#include "tests/desk/icons.h"
#include "tests/desk/semantics.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using Reply = plumo::test::FakeDrema::Reply;
using nlohmann::json;

// Nodes come back as copies in semantics() order, so tests may index them (.at(1) is the second
// attempt's row or button). A copy's rect is a snapshot: once the window changes, collect the
// nodes again instead of tapping an old one.
std::vector<ui::SemanticNode> all(ui::UiRoot& r, const std::string& role) {
  std::vector<ui::SemanticNode> out;
  for (const auto& n : r.semantics())
    if (n.role == role) out.push_back(n);
  return out;
}
std::vector<std::string> labels(ui::UiRoot& r, const std::string& role) {
  std::vector<std::string> out;
  for (const auto& n : all(r, role)) out.push_back(n.label);
  return out;
}

// One section of three questions at 4 marks and 1 off gives the card's facts: "3 questions", "180
// min", "+4 / −1 marks". The extra pair of braces makes the section an object inside the array;
// without it the sections would have another shape.
json paperJson(int64_t id, const std::string& exam, const std::string& subject, int64_t year) {
  return {{"id", id}, {"exam", exam}, {"subject", subject}, {"year", year}, {"durationMins", 180},
          {"sections", json::array({{{"questionIds", {1, 2, 3}}, {"marksEach", 4}, {"negMark", 1}}})}};
}

// Base of all the headless tests here. The tree is built on the base fixture's clock, and its
// content holds pointers to the fixture's state, so the destructor drops the root before either
// can go.
struct WindowTest : app::test::DeskTest {
  ~WindowTest() override { root.reset(); }
  // Each call makes a new root and destroys the one before it, so references and nodes from an
  // earlier show() are stale. The first flush builds the content, runDue() runs the work it left
  // on the fake clock, and the second flush brings the results into the tree.
  ui::UiRoot& show(ui::El el, ui::Size size = {1200, 1400}) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize(size);
    root->setContent(std::move(el));
    root->flush();
    clock.runDue();
    root->flush();
    return *root;
  }
  // Due clock work runs and the tree is flushed before every check, so a condition may read either
  // the state or what the window shows. This lambda does not advance the clock; tests that need
  // time to pass call clock.advance() themselves.
  bool until(const std::function<bool()>& f) {
    return pumpUntil([&] {
      clock.runDue();
      root->flush();
      return f();
    });
  }
  // A missing node is reported with a dump of the whole tree and gives false, so wrap calls in
  // ASSERT_TRUE to stop the test there. It picks by role and label alone; where several nodes
  // share a label, as the "Delete attempt" buttons do, tests collect them and tap by index.
  bool tapLabel(const std::string& role, const std::string& label) {
    auto n = test::find(*root, role, label);
    if (!n) {
      ADD_FAILURE() << "no " << role << " '" << label << "'\n" << root->semanticDump();
      return false;
    }
    test::tap(*root, *n);
    return true;
  }
  bool showsText(const std::string& text) { return test::shows(*root, text); }
  std::unique_ptr<ui::UiRoot> root;
};

// ---- papers ----

struct PapersTest : WindowTest {
  // Call this before open(), because the window loads both lists when it opens. The due list is
  // empty here; a test that needs due questions registers both replies itself.
  void serve(json papers) {
    fake.on("GET /api/v1/papers", 200, papers.dump());
    fake.on("GET /api/v1/practice/due", 200, R"({"questions": []})");
  }
  // The callbacks only count. Nothing closes the window when it asks for the coach or the exam, so
  // a test can go on tapping in the same window and read from the counts where the app would have
  // gone.
  ui::UiRoot& open() {
    return show(papersOverlay({.state = &state,
                               .onBack = [this] { ++backs; },
                               .onOpenCoach = [this] { ++coach; },
                               .onOpenExam = [this] { ++exam; }}));
  }
  // This needs at least one paper, so it can never come true for an empty list or a failed load;
  // those tests wait for papersError instead.
  bool browsing() {
    return until([&] { return !state.papers.empty() && !state.papersLoading && !state.dueReviewsLoading; });
  }
  int backs = 0, coach = 0, exam = 0;
};

TEST_F(PapersTest, NarrowsExamSubjectYearToThePapersCard) {
  // NEET has papers 2, 3, 5 and 6, hence the chip "NEET 4". Chemistry has three of them but only
  // the years 2021 and 2022, hence "2 papers"; Biology has one year, hence "1 paper".
  serve(json::array({paperJson(1, "JEE", "Physics", 2020), paperJson(2, "NEET", "Biology", 2021),
                     paperJson(3, "NEET", "Chemistry", 2021), paperJson(4, "JEE", "Physics", 2021),
                     paperJson(5, "NEET", "Chemistry", 2022), paperJson(6, "NEET", "Chemistry", 2022)}));
  // Papers 5 and 6 are both NEET Chemistry 2022. Only the attempts of 5 are served and counted,
  // which pins the choice to the first of the two.
  fake.on("GET /api/v1/papers/5/attempts", 200, R"([])");
  open();
  ASSERT_TRUE(browsing());
  // NEET has the most papers and is chosen; the chip counts papers, the card distinct years.
  auto neet = test::find(*root, "button", "NEET 4");
  ASSERT_TRUE(neet);
  EXPECT_TRUE(neet->states & ui::kSemanticSelected);
  EXPECT_TRUE(test::find(*root, "button", "Chemistry"));
  EXPECT_TRUE(showsText("2 papers"));
  EXPECT_TRUE(showsText("1 paper"));
  ASSERT_TRUE(tapLabel("button", "Chemistry"));
  root->flush();
  EXPECT_TRUE(showsText("LATEST"));
  EXPECT_FALSE(test::find(*root, "paper", "Chemistry")) << "no year is chosen by itself";
  ASSERT_TRUE(tapLabel("button", "2022"));
  // The request count is checked along with the loading flag, since the flag alone could also be
  // false before the load has begun.
  ASSERT_TRUE(until([&] { return fake.count("GET /api/v1/papers/5/attempts") == 1 && !state.paperAttemptsLoading; }));
  EXPECT_TRUE(test::find(*root, "paper", "Chemistry")) << "the first 2022 paper's card";
  EXPECT_TRUE(test::find(*root, "fact", "3 questions"));
  EXPECT_TRUE(test::find(*root, "fact", "180 min"));
  EXPECT_TRUE(test::find(*root, "fact", "+4 / \u22121 marks"));
  // The breadcrumb goes back to the subjects; another exam starts afresh.
  ASSERT_TRUE(tapLabel("button", "Back to NEET subjects"));
  EXPECT_TRUE(test::find(*root, "button", "Biology"));
  // Both JEE papers are Physics, so there is no subject to choose and the years 2020 and 2021
  // follow directly.
  ASSERT_TRUE(tapLabel("button", "JEE 2"));
  EXPECT_FALSE(test::find(*root, "button", "Back to JEE subjects")) << "one subject: years at once, no breadcrumb";
  EXPECT_TRUE(test::find(*root, "button", "2021"));
}

TEST_F(PapersTest, NineSubjectsOfferASearch) {
  json papers = json::array();
  int id = 1;
  for (const char* s : {"Physics", "Biophysics", "Chemistry", "Botany", "Zoology", "Maths", "English", "History", "Civics"})
    papers.push_back(paperJson(id++, "CUET", s, 2020));
  serve(papers);
  open();
  ASSERT_TRUE(browsing());
  auto& placed = root->nativeFields().placed();
  // Stops the test before placed[0] is read if the search field is not there.
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].props->placeholder, "Search CUET subjects\u2026");
  auto field = placed[0].props->controller;
  // Every button that is not one of these four counts as a subject, so a new button in this window
  // has to be added to the list. The nodes are read afresh on each call.
  auto subjectsShown = [&] {
    std::vector<std::string> out;
    for (const auto& l : labels(*root, "button"))
      if (l != "Back" && l != "Start" && l != "CUET 9" && l != "Clear search") out.push_back(l);
    return out;
  };
  field->setText("phy");
  root->flush();
  // The search ignores case and matches inside a word: "phy" finds both names. The result is also
  // in alphabetical order, though Physics was served first.
  EXPECT_EQ(subjectsShown(), (std::vector<std::string>{"Biophysics", "Physics"}));
  field->setText("xyz");
  root->flush();
  EXPECT_TRUE(subjectsShown().empty());
  EXPECT_TRUE(showsText("No subject matches \u201cxyz\u201d."));
  ASSERT_TRUE(tapLabel("button", "Clear search"));
  // Clearing must empty the field itself as well as lift the filter, so both the text and the nine
  // subjects are checked.
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(subjectsShown().size(), 9u);
}

TEST_F(PapersTest, AnAttemptIsDeletedOnlyOnDelete) {
  serve(json::array({paperJson(7, "JEE", "Physics", 2021)}));
  fake.on("GET /api/v1/papers/7/attempts", 200,
          R"([{"id": 31, "status": "submitted", "score": 7.66, "maxScore": 12, "correct": 3, "total": 5,
               "startedAt": "2020-01-01T00:00:00Z", "submittedAt": "2020-01-05T10:00:00Z"},
              {"id": 32, "status": "in_progress", "startedAt": "bad"}])");
  fake.on("DELETE /api/v1/paper-attempts/32", 200, "{}");
  open();
  ASSERT_TRUE(browsing());
  ASSERT_TRUE(tapLabel("button", "2021"));
  ASSERT_TRUE(until([&] { return state.paperAttempts.size() == 2 && !state.paperAttemptsLoading; }));
  // The score 7.66 is rounded to one decimal and the whole 12 has none. The date is the day of
  // submission, 5 January, not the start on the 1st. The unreadable start "bad" becomes an empty
  // date, which leaves two spaces after "Started".
  EXPECT_EQ(labels(*root, "attempt"), (std::vector<std::string>{"7.7 / 12 marks \u2014 3 of 5 correct \u00b7 5 Jan",
                                                                 "In progress \u2014 Started  \u00b7 tap to resume"}));
  // Collected anew for every tap, because opening and closing the dialog changes the tree. Index 1
  // belongs to attempt 32, the only one whose DELETE is served.
  auto deleteButtons = [&] {
    std::vector<ui::SemanticNode> out;
    for (const auto& n : all(*root, "button"))
      if (n.label == "Delete attempt") out.push_back(n);
    return out;
  };
  // The trash opens the dialog, never the attempt; Cancel and a tap outside keep the attempt.
  test::tap(*root, deleteButtons().at(1));
  ASSERT_TRUE(test::find(*root, "dialog", "Delete this attempt?"));
  ASSERT_TRUE(tapLabel("button", "Cancel"));
  test::tap(*root, deleteButtons().at(1));
  // The dialog is open again at this point, and the corner (5, 5) lies outside it. Press and
  // release are sent as raw pointer events because there is no node to tap.
  test::pointerAt(*root, ui::PointerPhase::down, {5, 5});
  test::pointerAt(*root, ui::PointerPhase::up, {5, 5});
  root->flush();
  EXPECT_FALSE(test::find(*root, "dialog", "Delete this attempt?"));
  EXPECT_EQ(fake.count("DELETE /api/v1/paper-attempts/32"), 0u);
  EXPECT_EQ(exam, 0) << "the trash does not open the attempt";
  test::tap(*root, deleteButtons().at(1));
  ASSERT_TRUE(tapLabel("button", "Delete"));
  // The row goes once the service has answered, so the test waits for the list to shrink before it
  // counts the single request.
  ASSERT_TRUE(until([&] { return state.paperAttempts.size() == 1; }));
  EXPECT_EQ(fake.count("DELETE /api/v1/paper-attempts/32"), 1u);
  EXPECT_EQ(all(*root, "attempt").size(), 1u);
}

TEST_F(PapersTest, AMockOpensTheExamUnlessTheWindowClosedMeanwhile) {
  serve(json::array({paperJson(7, "JEE", "Physics", 2021)}));
  fake.on("GET /api/v1/papers/7/attempts", 200, "[]");
  fake.on("GET /api/v1/papers/7", 200, paperJson(7, "JEE", "Physics", 2021).dump());
  // The id in this reply is what must end up in trackedAttemptId, which shows that the mock was
  // registered with the service before the exam opened.
  fake.on("POST /api/v1/papers/7/attempts", 200, R"({"id": 50, "paperId": 7, "status": "in_progress"})");
  open();
  ASSERT_TRUE(browsing());
  ASSERT_TRUE(tapLabel("button", "2021"));
  ASSERT_TRUE(until([&] { return !state.paperAttemptsLoading; }));
  ASSERT_TRUE(tapLabel("button", "Timed Mock test"));
  ASSERT_TRUE(until([&] { return exam == 1; }));
  EXPECT_EQ(state.trackedAttemptId, 50);
  EXPECT_EQ(coach, 0);

  // Closed while the paper opens: nothing is shown when it arrives.
  fake.on("GET /api/v1/papers/7", Reply{200, paperJson(7, "JEE", "Physics", 2021).dump(), true, false, {}});
  ASSERT_TRUE(tapLabel("button", "Learning mode with Ruvo"));
  // The service must have the request in hand before the window goes away; otherwise the content
  // could be replaced before anything was sent, and a late reply would not be tested at all.
  ASSERT_TRUE(fake.waitHeld(1));
  // Replacing the content takes the papers window down while the state and its request live on.
  // Once the reply is released, paperLoading turning false shows it has been dealt with; only then
  // do the unchanged counts prove anything. The 1 in exam is from the mock above.
  root->setContent(ui::box({}));
  root->flush();
  fake.release();
  ASSERT_TRUE(until([&] { return !state.paperLoading; }));
  EXPECT_EQ(coach, 0);
  EXPECT_EQ(exam, 1);
}

TEST_F(PapersTest, NoPapersShowsTheEmptyBlockAndQuickPracticeEndsThePaper) {
  serve(json::array());
  open();
  // An empty list also sets papersError, so this wait is the same as for a failed load, and the
  // text shown tells the two cases apart.
  ASSERT_TRUE(until([&] { return state.papersError.has_value() && !state.papersLoading; }));
  EXPECT_TRUE(showsText("No previous-year papers yet"));
  // A paper is put in the state by hand so that "Start" has one to drop. Quick practice must reach
  // the coach without a paper left over from earlier.
  state.currentPaper = app::DremaPaper{};
  ASSERT_TRUE(tapLabel("button", "Start"));
  EXPECT_FALSE(state.currentPaper);
  EXPECT_EQ(coach, 1);
}

TEST_F(PapersTest, AnUnreachableServiceReadsOfflineWithARetryNotTheEmptyWords) {
  ::setenv("PLUMO_DREMA_URL", "http://127.0.0.1:9", 1);  // nothing listens there
  // The address is changed before the window opens, since opening starts the loads. Nothing is
  // registered with the fake because no request is meant to reach it.
  open();
  ASSERT_TRUE(until([&] { return state.papersError.has_value() && !state.papersLoading; }));
  EXPECT_TRUE(showsText("You're offline")) << root->semanticDump();
  // This sentence belongs to the empty list. papersError is set in both cases, so a mix-up would
  // show here.
  EXPECT_FALSE(showsText("Try Quick practice above while papers are being added."));
  EXPECT_TRUE(test::find(*root, "button", "Try again"));
}

// The buttons draw the icons they are named with.
TEST_F(PapersTest, TheStartButtonsShowTheirIcons) {
  serve(json::array({paperJson(7, "JEE", "Physics", 2021)}));
  fake.on("GET /api/v1/papers/7/attempts", 200, "[]");
  open();
  ASSERT_TRUE(browsing());
  auto start = test::find(*root, "button", "Start");
  ASSERT_TRUE(start);
  EXPECT_TRUE(test::showsIcon(*root, *start, DeskIcon::play, 18, desk::onAccent, {start->rect.x + 6, start->rect.y + start->rect.height / 2}));
  // The other two buttons come with the paper's card, so a year has to be chosen before they can
  // be looked for.
  ASSERT_TRUE(tapLabel("button", "2021"));
  ASSERT_TRUE(until([&] { return !state.paperAttemptsLoading; }));
  struct Case {
    const char* label;
    DeskIcon icon;
    ui::Color colour;
  } cases[] = {{"Timed Mock test", DeskIcon::timer, desk::onAccent}, {"Learning mode with Ruvo", DeskIcon::sparkle, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    auto n = test::find(*root, "button", c.label);
    ASSERT_TRUE(n) << c.label;
    EXPECT_TRUE(test::showsIcon(*root, *n, c.icon, 18, c.colour, {n->rect.x + 6, n->rect.y + n->rect.height / 2}));
  }
}

TEST_F(PapersTest, AttemptsOpenForReviewOrResumeAndDueReviewsGoToTheCoach) {
  // The replies are registered one by one instead of through serve(), which would give an empty
  // due list.
  fake.on("GET /api/v1/papers", 200, json::array({paperJson(7, "JEE", "Physics", 2021)}).dump());
  fake.on("GET /api/v1/practice/due", 200, R"({"questions": [{"id": 5, "questionText": "Due one"}]})");
  fake.on("GET /api/v1/papers/7/attempts", 200,
          R"([{"id": 31, "status": "submitted", "startedAt": "x"}, {"id": 32, "status": "in_progress", "startedAt": "x"}])");
  fake.on("GET /api/v1/papers/7", 200, paperJson(7, "JEE", "Physics", 2021).dump());
  fake.on("GET /api/v1/paper-attempts/31", 200, R"({"id": 31, "paperId": 7, "status": "submitted"})");
  fake.on("GET /api/v1/paper-attempts/32", 200, R"({"id": 32, "paperId": 7, "status": "in_progress"})");
  open();
  ASSERT_TRUE(browsing());
  ASSERT_TRUE(tapLabel("button", "2021"));
  ASSERT_TRUE(until([&] { return state.paperAttempts.size() == 2 && !state.paperAttemptsLoading; }));
  test::tap(*root, all(*root, "attempt").at(0));
  ASSERT_TRUE(until([&] { return exam == 1; }));
  ASSERT_TRUE(state.reviewAttempt);
  EXPECT_EQ(state.reviewAttempt->id, 31) << "a submitted attempt opens for review";
  // The first tap only raised the count, so the window is still there. Wait for both rows again
  // before indexing, as .at(1) throws if the second is missing.
  ASSERT_TRUE(until([&] { return all(*root, "attempt").size() == 2; }));
  test::tap(*root, all(*root, "attempt").at(1));
  ASSERT_TRUE(until([&] { return exam == 2; }));
  // Resuming has to clear the review left by the first tap, or the two modes would be set at once.
  EXPECT_FALSE(state.reviewAttempt);
  ASSERT_TRUE(state.resumedAttempt);
  EXPECT_EQ(state.resumedAttempt->id, 32) << "any other status resumes as a mock";
  // Reviewing and resuming both use an attempt that exists; neither may create a new one.
  EXPECT_EQ(fake.count("POST /api/v1/papers/7/attempts"), 0u);

  ASSERT_TRUE(tapLabel("button", "1 due for review \u2014 come back to the ones you flagged."));
  EXPECT_EQ(coach, 1);
  // The coach gets the due questions through the state: the one served, with id 5.
  ASSERT_EQ(state.coachMockQuestions.size(), 1u);
  EXPECT_EQ(state.coachMockQuestions[0].id, 5);
}

// ---- the placement check ----

json questionJson(int64_t id, const std::string& subject, int options) {
  // Options are labelled A, B, C and so on, with the texts x_0, x_1, x_2; the check shows the
  // second as "b) x_1". Zero options gives an empty array, the case the check must leave out.
  json opts = json::array();
  for (int i = 0; i < options; ++i) opts.push_back({{"label", std::string(1, char('A' + i))}, {"text", "x_" + std::to_string(i)}});
  return {{"id", id}, {"subject", subject}, {"questionText", "Question " + std::to_string(id)}, {"options", opts}};
}

// Course 7 is already chosen and its replies are ready, except for the questions, which each test
// registers before open(). The dashboard starts without a level; a test for a check already taken
// fills in the level and the history itself.
struct CheckTest : WindowTest {
  CheckTest() {
    state.resolvedCourseId = 7;
    state.studyDashboard = app::DremaStudyDashboard{};
    fake.on("GET /api/v1/courses/7/dashboard", 200, R"({"courseId": 7, "overallLevel": "Foundation"})");
    fake.on("POST /api/v1/courses/7/preliminary-assessment", 200, R"({"level": "Foundation", "correct": 0, "total": 2})");
    fake.on("GET /api/v1/courses/7/preliminary-assessment/history", 200, "[]");
  }
  ui::UiRoot& open() {
    return show(diagnosticOverlay({.onDone = [this] { ++done; }, .state = &state}), {900, 1000});
  }
  // Gives the body of the first grading request in the log, or JSON null if there was none. Wait
  // for graded() first, since the request is sent in the background.
  json sent() {
    for (const auto& r : fake.log())
      if (r.method == "POST" && r.path == "/api/v1/courses/7/preliminary-assessment") return json::parse(r.body);
    return nullptr;
  }
  bool graded() {
    return until([&] { return fake.count("POST /api/v1/courses/7/preliminary-assessment") == 1; });
  }
  int done = 0;
};

TEST_F(CheckTest, OptionlessQuestionsAreLeftOutAndAnUnansweredFinishSendsNoAnswers) {
  fake.on("GET /api/v1/courses/7/preliminary-assessment", 200,
          json::array({questionJson(1, "Physics", 4), questionJson(2, "Physics", 0), questionJson(3, "Chemistry", 3)}).dump());
  open();
  // Three questions are served, but number 2 has no options, so the count is of two and the
  // segments are built from what remains.
  ASSERT_TRUE(until([&] { return showsText("Question 1 of 2"); }));
  EXPECT_EQ(labels(*root, "segment"), (std::vector<std::string>{"Physics 0%", "Chemistry 0%"}));
  ASSERT_TRUE(tapLabel("button", "Continue"));
  EXPECT_TRUE(showsText("Question 2 of 2"));
  EXPECT_EQ(all(*root, "option").size(), 4u) << "three options and the not-sure row";
  ASSERT_TRUE(tapLabel("button", "Finish"));
  // Checked before waiting for the request: the window must not hold the student back until the
  // grading is done.
  EXPECT_EQ(done, 1) << "leaves at once";
  ASSERT_TRUE(graded());
  // A question passed over with "Continue" is absent from the list. That differs from choosing the
  // not-sure row, which is sent as choice -1.
  EXPECT_EQ(sent(), json::parse(R"({"answers": []})"));
}

TEST_F(CheckTest, AnswersFollowTheirQuestionsThroughAReorderedReload) {
  fake.on("GET /api/v1/courses/7/preliminary-assessment", 200,
          json::array({questionJson(10, "Physics", 4), questionJson(20, "Biology", 4)}).dump());
  // Two replies for the same path are served in turn: the first load gets 10 then 20, the reload
  // gets 20 then 10.
  fake.on("GET /api/v1/courses/7/preliminary-assessment", 200,
          json::array({questionJson(20, "Biology", 4), questionJson(10, "Physics", 4)}).dump());
  open();
  ASSERT_TRUE(until([&] { return showsText("Question 1 of 2"); }));
  ASSERT_TRUE(tapLabel("option", "b) x_1"));
  EXPECT_TRUE(test::find(*root, "option", "b) x_1")->states & ui::kSemanticSelected);
  // Progress is counted per subject: the one Physics question is answered, so 100%, and the one
  // Biology question is not.
  EXPECT_EQ(labels(*root, "segment"), (std::vector<std::string>{"Physics 100%", "Biology 0%"}));
  auto reload = state.reloadDiagnostic();
  ASSERT_TRUE(until([&] { return reload.done(); }));
  root->flush();
  EXPECT_TRUE(test::find(*root, "question", "Question 20")) << "the first position is now question 20";
  EXPECT_FALSE(test::find(*root, "option", "b) x_1")->states & ui::kSemanticSelected) << "its answer stayed with 10";
  ASSERT_TRUE(tapLabel("option", "I\u2019m not sure yet \u2014 skip this one"));
  ASSERT_TRUE(tapLabel("button", "Continue"));
  ASSERT_TRUE(tapLabel("button", "Finish"));
  ASSERT_TRUE(graded());
  // The choice is the option's index from zero, so "b)" is 1. JSON arrays compare in order, so 10
  // must come first here although it stands second after the reload. An answer kept by position
  // would have gone to question 20.
  EXPECT_EQ(sent(), json::parse(R"({"answers": [{"questionId": 10, "choice": 1}, {"questionId": 20, "choice": -1}]})"));
}

TEST_F(CheckTest, BackOnTheFirstQuestionLeavesWithoutGrading) {
  fake.on("GET /api/v1/courses/7/preliminary-assessment", 200, json::array({questionJson(1, "Physics", 2)}).dump());
  open();
  ASSERT_TRUE(until([&] { return showsText("Question 1 of 1"); }));
  ASSERT_TRUE(tapLabel("option", "a) x_0"));
  ASSERT_TRUE(tapLabel("button", "Back"));
  EXPECT_EQ(done, 1);
  // Runs whatever is due on the clock first, so that a grading request put off until then would
  // still be caught by the count.
  clock.runDue();
  EXPECT_EQ(fake.count("POST /api/v1/courses/7/preliminary-assessment"), 0u);
}

TEST_F(CheckTest, ATakenCheckShowsTheLevelAndFiveOfSevenAttempts) {
  state.studyDashboard->overallLevel = " Advanced ";
  json history = json::array();
  // The attempts run from 0/10 on 1 March to 6/10 on 7 March. The second has an empty level, which
  // its row shows as a dash: "— 1/10 2 Mar".
  for (int i = 0; i < 7; ++i)
    history.push_back({{"correct", i}, {"total", 10}, {"level", i == 1 ? "" : "L" + std::to_string(i)},
                       {"takenAt", "2026-03-0" + std::to_string(i + 1) + "T12:00:00Z"}});
  state.diagnosticHistory.clear();
  for (const auto& h : history) state.diagnosticHistory.push_back(app::DremaAssessmentAttempt::fromJson(h));
  fake.on("GET /api/v1/courses/7/preliminary-assessment", 200, json::array({questionJson(1, "Physics", 2)}).dump());
  open();
  // No wait is needed, as the level and the history were in the state before the window opened.
  // The level loses the spaces around it, and the heading counts all seven attempts while only
  // five rows are listed.
  EXPECT_TRUE(showsText("You\u2019ve already taken this"));
  EXPECT_TRUE(test::find(*root, "level", "Ruvo started you at the Advanced level. You can retake it any time."));
  EXPECT_TRUE(showsText("Attempt history \u00b7 7 attempts"));
  auto rows = labels(*root, "historyRow");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1], "\u2014 1/10 2 Mar");
  EXPECT_TRUE(showsText("Latest"));
  ASSERT_TRUE(tapLabel("button", "Retake the check"));
  // The questions are fetched for the retake, so this part does need a wait.
  ASSERT_TRUE(until([&] { return showsText("Question 1 of 1"); }));
}

TEST_F(CheckTest, NoCheckOffersTheDesk) {
  fake.on("GET /api/v1/courses/7/preliminary-assessment", 200, "[]");
  open();
  // An empty list of questions counts as an error in the state, and the window then offers a way
  // on instead of a check with nothing in it.
  ASSERT_TRUE(until([&] { return state.diagnosticError.has_value() && !state.diagnosticLoading; }));
  root->flush();
  EXPECT_TRUE(showsText("No placement check yet"));
  EXPECT_TRUE(showsText("No placement check available yet."));
  ASSERT_TRUE(tapLabel("button", "Continue to the Desk"));
  EXPECT_EQ(done, 1);
}

using ScrollHintTest = WindowTest;

TEST_F(ScrollHintTest, TheScrollHintShowsOnlyWhileMoreThan16PixelsLieBelow) {
  auto controller = std::make_shared<ui::ScrollController>(clock);
  // All three views share one controller, so the offset read at the end belongs to the last view
  // shown.
  auto hint = [&](double contentHeight) {
    return scrollHint({.child = ui::box({.height = contentHeight}), .controller = controller});
  };
  show(hint(400), {300, 400});
  root->flush();
  EXPECT_FALSE(test::find(*root, "button", "Scroll down")) << "content that fits";
  // 416 in a view of 400 leaves exactly 16 below, and the hint needs more than that. The clock is
  // moved on before looking, so a hint that came late would be seen too.
  show(hint(416), {300, 400});
  clock.advance(async::Millis(200));
  root->flush();
  EXPECT_FALSE(test::find(*root, "button", "Scroll down")) << "exactly 16 below";
  show(hint(1400), {300, 400});
  clock.advance(async::Millis(200));
  root->flush();
  auto button = test::find(*root, "button", "Scroll down");
  ASSERT_TRUE(button);
  test::tap(*root, *button);
  clock.advance(async::Millis(300));
  root->flush();
  // Of the 1000 pixels below, one tap moves 320. That is less than the view's 400, so the last 80
  // pixels stay in sight. The exact comparison also requires the movement to be over within the
  // 300 ms.
  EXPECT_DOUBLE_EQ(controller->offset(), 320);
}

// ---- the question chooser ----

using ChooserTest = WindowTest;

TEST_F(ChooserTest, TheChooserOpensNearTheCurrentQuestion) {
  std::vector<app::DremaQuestion> questions;
  // Ids run from 100, so the index is the id less 100. Those below 103 are read, which gives "3 of
  // 30 read", and 110, at index 10, is skipped. Index 3 holds only "$$", which leaves nothing to
  // preview, so its label ends after "not read. ".
  for (int i = 0; i < 30; ++i) {
    app::DremaQuestion q;
    q.id = 100 + i;
    q.questionText = i == 3 ? "$$" : "What is " + std::to_string(i) + "?";
    q.topic = i == 10 ? "Optics" : "";
    questions.push_back(q);
  }
  std::vector<int> picked;
  auto chooser = [&](int current) {
    return questionChooser({.questions = questions,
                            .current = current,
                            .stateOf = [](const app::DremaQuestion& q) {
                              return q.id < 103 ? CoachQuestionState::read
                                                : q.id == 110 ? CoachQuestionState::skipped : CoachQuestionState::unread;
                            },
                            .onPick = [&](int i) { picked.push_back(i); }});
  };
  // The comma keeps "Question 10" and the like from matching, and the rest of the label is left
  // open because it changes with the current question. If the card is missing, the far-off value
  // makes the distance check fail.
  auto firstCardTop = [&] {
    for (const auto& n : all(*root, "button"))
      if (n.label.rfind("Question 1,", 0) == 0) return n.rect.y;
    return -1e9;
  };
  show(chooser(0), {600, 700});
  root->flush();
  double atTop = firstCardTop();
  EXPECT_TRUE(showsText("3 of 30 read"));
  EXPECT_TRUE(test::find(*root, "button", "Question 1, read, currently open. What is 0?"));
  EXPECT_TRUE(test::find(*root, "button", "Question 4, not read. ")) << "an empty preview";
  show(chooser(10), {600, 700});
  root->flush();
  // The first card moves up by as much as the list is scrolled, so the difference between the two
  // tops is the scroll made on opening at question 11. The card has to stay in the semantics while
  // out of view for this to work.
  EXPECT_DOUBLE_EQ(atTop - firstCardTop(), 840);
  auto current = test::find(*root, "button", "Question 11, skipped, currently open. What is 10?");
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->states & ui::kSemanticSelected);
  auto later = test::find(*root, "button", "Question 15, not read. What is 14?");
  ASSERT_TRUE(later);
  test::tap(*root, *later);
  // The label counts from one but onPick gives the index from zero, so question 15 is 14.
  EXPECT_EQ(picked, (std::vector<int>{14}));
}

}  // namespace
}  // namespace plumo::desk

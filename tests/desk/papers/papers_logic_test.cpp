// The rules of the papers browser, the paper card, the placement check and the chooser.
#include "desk/exam/papers_logic.h"

#include <gtest/gtest.h>

#include "desk/exam/scratch_pad.h"
#include "tests/desk/format/zone.h"

namespace plumo::desk {
namespace {

// Checks the plain functions behind the exam screens, with no UI: they take papers, questions or
// attempts and return groups, texts, colours or numbers. The two builders below fill in just the
// fields these rules read, so each test can state its input in a few lines. Most tests are tables
// of inputs beside the expected result, chosen at the limits where a rule changes. Those that
// depend on the time zone set one for their own scope.
app::DremaPaper paper(int64_t id, std::string exam, std::string subject, int64_t year) {
  app::DremaPaper p;
  p.id = id;
  p.exam = std::move(exam);
  p.subject = std::move(subject);
  p.year = year;
  return p;
}

// Options are labelled from "A" upwards. Passing 0 gives a question without options, the kind
// checkQuestions drops.
app::DremaQuestion question(int64_t id, std::string subject, int options = 4, std::string topic = "") {
  app::DremaQuestion q;
  q.id = id;
  q.subject = std::move(subject);
  q.topic = std::move(topic);
  for (int i = 0; i < options; ++i) q.options.push_back({.label = std::string(1, char('A' + i)), .text = "o"});
  return q;
}

TEST(PapersBrowser, MostPapersWinsAndTiesKeepFirstOccurrence) {
  std::vector<app::DremaPaper> papers{paper(1, "JEE", "Physics", 2020), paper(2, "NEET", "Biology", 2021),
                                      paper(3, "NEET", "Biology", 2021), paper(4, "JEE", "Maths", 2019),
                                      paper(5, "CUET", "English", 2022)};
  // JEE and NEET both have two papers; JEE comes first because paper 1 precedes paper 2 in the
  // list.
  EXPECT_EQ(examGroups(papers), (std::vector<ExamGroup>{{"JEE", 2}, {"NEET", 2}, {"CUET", 1}}));
  // Exam chips count papers; subject cards count distinct years; the year opens the first paper.
  EXPECT_EQ(subjectGroups(papers, "NEET"), (std::vector<SubjectGroup>{{"Biology", 1}}));
  EXPECT_EQ(paperFor(papers, "NEET", "Biology", 2021)->id, 2);
  EXPECT_TRUE(examGroups({}).empty());
}

TEST(PapersBrowser, SubjectsByYearCountThenNameAndEmptySubjectsLeftOut) {
  std::vector<app::DremaPaper> papers{paper(1, "JEE", "Physics", 2020), paper(2, "JEE", "Physics", 2021),
                                      paper(3, "JEE", "Chemistry", 2021), paper(4, "JEE", "Biology", 2021),
                                      paper(5, "JEE", "", 2022), paper(6, "NEET", "Zoology", 2020)};
  // Physics leads with two years. Biology and Chemistry have one each, so the name decides,
  // although Chemistry comes first in the input. The paper with no subject makes no card.
  EXPECT_EQ(subjectGroups(papers, "JEE"),
            (std::vector<SubjectGroup>{{"Physics", 2}, {"Biology", 1}, {"Chemistry", 1}}));
  // Years run from the newest down.
  EXPECT_EQ(yearsOf(papers, "JEE", "Physics"), (std::vector<int64_t>{2021, 2020}));
  EXPECT_EQ(paperFor(papers, "JEE", "Physics", 2019), nullptr);
}

TEST(PapersBrowser, SearchFollowsTheTrimmedLowerCasedQuery) {
  std::vector<SubjectGroup> groups{{"Physics", 1}, {"Biophysics", 1}, {"Chemistry", 1}};
  struct Case {
    std::string search;
    std::vector<std::string> expected;
  } cases[] = {{"phy", {"Physics", "Biophysics"}}, {"  PHY ", {"Physics", "Biophysics"}},
               {"   ", {"Physics", "Biophysics", "Chemistry"}}, {"xyz", {}}};
  // A match may lie anywhere in the name, "Biophysics" included, and the groups keep their order.
  // A query of spaces trims to nothing and keeps them all.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& g : matchingSubjects(groups, c.search)) got.push_back(g.subject);
    EXPECT_EQ(got, c.expected) << "'" << c.search << "'";
  }
  // The message quotes the query as typed, with its trailing space, although the search itself
  // trims it.
  EXPECT_EQ(noSubjectMatchText("xyz "), "No subject matches \u201cxyz \u201d.");
}

TEST(PapersBrowser, SubjectCodes) {
  struct Case {
    const char* subject;
    const char* code;
  } cases[] = {{"Social Science", "SS"}, {"Physics", "PH"}, {"IT", "IT"}, {"x", "X"}, {"", "?"}, {" & / - ", "?"},
               {"Arts & crafts", "AC"}, {"bio-chem/lab", "BC"}, {"\u00e9tudes", "\u00c9T"}};
  // Two words give their initials and a single word its first two letters. Spaces, "&", "/" and
  // "-" only separate words, so a name made of nothing else gives "?". The accented case needs
  // whole characters upper-cased, since that letter takes two bytes in UTF-8.
  for (const auto& c : cases) EXPECT_EQ(subjectCode(c.subject), c.code) << c.subject;
}

TEST(PaperCard, MarksScoresAndTheMarkingChip) {
  // Marks keep up to two decimals and scores one, without trailing zeros: 0.333 becomes "0.33",
  // 7.66 becomes "7.7" and 12 stays "12".
  EXPECT_EQ(marksText(0.333), "0.33");
  EXPECT_EQ(marksText(4), "4");
  EXPECT_EQ(marksText(0.25), "0.25");
  EXPECT_EQ(scoreText(7.66), "7.7");
  EXPECT_EQ(scoreText(12), "12");
  EXPECT_EQ(scoreText(12.5), "12.5");
  // Each pair is one section: the marks for a right answer, then the marks lost for a wrong one.
  auto chip = [](std::vector<std::pair<double, double>> marks) {
    std::vector<app::DremaPaperSection> sections;
    for (auto [each, neg] : marks) sections.push_back({.questionIds = {}, .marksEach = each, .negMark = neg});
    return markingChip(sections);
  };
  // Repeated values are merged and sorted, so 4, 4 and 2 read "2 & 4". With nothing to lose, the
  // negative part is left out.
  EXPECT_EQ(chip({{4, 0}, {4, 0}, {2, 0}})->text, "+2 & 4 marks");
  EXPECT_EQ(chip({{4, 1}})->text, "+4 / \u22121 marks");
  EXPECT_EQ(chip({{3, 0.25}, {3, 1}})->text, "+3 / \u22120.25/1 marks");
  // Sections that only take marks away still get a chip, flagged as negative; when both numbers
  // are zero there is none.
  auto negativeOnly = chip({{0, 1}});
  ASSERT_TRUE(negativeOnly);
  EXPECT_EQ(negativeOnly->text, "\u22121");
  EXPECT_TRUE(negativeOnly->negative);
  EXPECT_FALSE(chip({{0, 0}}));
  EXPECT_FALSE(chip({}));
}

TEST(PaperCard, AttemptAgesAndLines) {
  test::ScopedZone zone("America/New_York");
  const int64_t now = 1798000000;  // 2026-12-23 04:26:40 UTC
  // Ages are cut down to whole units: 3599 seconds are 59 minutes, and one second short of a week
  // is still "6d ago". A stamp in the future, here by an hour, counts as "just now".
  struct Case {
    int64_t ago;
    const char* text;
  } cases[] = {{0, "just now"}, {59, "just now"}, {-3600, "just now"}, {60, "1m ago"}, {3599, "59m ago"},
               {3600, "1h ago"}, {86399, "23h ago"}, {86400, "1d ago"}, {6 * 86400 + 86399, "6d ago"}};
  // Writes the moment in UTC, to match the "Z" at the end, whatever zone the test has set.
  auto stampAt = [](int64_t t) {
    char buf[32];
    std::time_t tt = t;
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
    return std::string(buf);
  };
  for (const auto& c : cases) EXPECT_EQ(attemptAge(stampAt(now - c.ago), now), c.text) << c.ago;
  // Beyond a week: the stamp's own date, not the local one (New York is still on the 1st).
  EXPECT_EQ(attemptAge("2026-12-02T02:00:00Z", now), "2 Dec");
  EXPECT_EQ(attemptAge("yesterday", now), "");

  // The unreadable startedAt does no harm here, because submittedAt is present and dates the line.
  app::DremaAttemptSummary a{.id = 1, .status = "submitted", .score = 7.66, .maxScore = 12, .correct = 3, .total = 5,
                             .startedAt = "garbage", .submittedAt = stampAt(now - 120)};
  AttemptLines l = attemptLines(a, now);
  EXPECT_EQ(l.title, "7.7 / 12 marks");
  EXPECT_EQ(l.subtitle, "3 of 5 correct \u00b7 2m ago");
  // Without a maximum there is no score to show, so the count of right answers moves up into the
  // title and the subtitle keeps only the age.
  a.maxScore = 0;
  a.submittedAt.reset();
  a.startedAt = stampAt(now - 7200);
  l = attemptLines(a, now);
  EXPECT_EQ(l.title, "3 / 5 correct");
  EXPECT_EQ(l.subtitle, "2h ago") << "no submittedAt: dated by startedAt";
  a.status = "in_progress";
  // A start that cannot be read gives an empty age, but the line must still offer to resume.
  a.startedAt = "nope";
  l = attemptLines(a, now);
  EXPECT_EQ(l.title, "In progress");
  EXPECT_EQ(l.subtitle, "Started  \u00b7 tap to resume");
}

TEST(PlacementCheck, AnswersFollowTheirIdsInFirstAnswerOrder) {
  CheckAnswers answers;
  answers.record(30, 2);
  answers.record(10, -1);
  answers.record(30, 0);  // a new choice keeps its place
  std::vector<app::DremaQuestion> shown{question(10, "A"), question(20, "A"), question(30, "B")};
  // Each pair holds the question's position in the list and the chosen option. Question 30 was
  // answered first, so its pair leads although it sits at position 2; question 10 follows at
  // position 0 with -1, the not-sure answer.
  EXPECT_EQ(answers.positionsIn(shown), (std::vector<std::pair<int, int64_t>>{{2, 0}, {0, -1}}));
  // A reload in another order: the answers keep their questions, one that left is not sent.
  std::vector<app::DremaQuestion> reloaded{question(30, "B"), question(40, "A")};
  EXPECT_EQ(answers.positionsIn(reloaded), (std::vector<std::pair<int, int64_t>>{{0, 0}}));
  EXPECT_TRUE(CheckAnswers{}.positionsIn(shown).empty());
}

TEST(PlacementCheck, QuestionsSubjectsColoursAndSegments) {
  auto questions = checkQuestions({question(1, "Phy"), question(2, "Phy", 0), question(3, "Chem"), question(4, "Phy")});
  ASSERT_EQ(questions.size(), 3u) << "option-less questions are left out";
  auto subjects = subjectsOf(questions);
  EXPECT_EQ(subjects, (std::vector<std::string>{"Phy", "Chem"}));
  CheckAnswers answers;
  answers.record(1, -1);
  answers.record(4, 2);
  // Subject 1, Chem, is the current one. Both remaining Phy questions, 1 and 4, have answers, so
  // its fraction is 2 of 2; Chem has 0 of 1.
  auto segs = threadSegs(questions, subjects, 1, answers);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_DOUBLE_EQ(segs[0].fraction, 1.0) << "not-sure answers count";
  EXPECT_FALSE(segs[0].current);
  EXPECT_DOUBLE_EQ(segs[1].fraction, 0.0);
  EXPECT_TRUE(segs[1].current);

  // One subject more than there are colours: "f" has index 5 and wraps round to the first. A
  // subject that is not in the list gets the first colour as well.
  std::vector<std::string> six{"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(colorForSubject("a", six).argb, 0xFF6C8EF5u);
  EXPECT_EQ(colorForSubject("b", six).argb, 0xFF52B788u);
  EXPECT_EQ(colorForSubject("e", six).argb, 0xFF9B7EDEu);
  EXPECT_EQ(colorForSubject("f", six).argb, 0xFF6C8EF5u) << "the sixth takes the first colour again";
  EXPECT_EQ(colorForSubject("z", six).argb, 0xFF6C8EF5u);

  EXPECT_EQ(kickerOf(question(1, "Physics", 4, "Optics")), "PHYSICS \u00b7 OPTICS");
  EXPECT_EQ(kickerOf(question(1, "Physics")), "PHYSICS");
}

TEST(PlacementCheck, InlineMathPiecesAndHistory) {
  using P = MathPiece;
  // Each dollar sign switches between text and math, and empty pieces are dropped, so "$a$ b"
  // starts directly with the math. A dollar sign that is never closed turns the rest into math.
  EXPECT_EQ(inlineMathPieces("Find $x^2$ when $x=3$"),
            (std::vector<P>{{false, "Find "}, {true, "x^2"}, {false, " when "}, {true, "x=3"}}));
  EXPECT_EQ(inlineMathPieces("$a$ b"), (std::vector<P>{{true, "a"}, {false, " b"}}));
  EXPECT_EQ(inlineMathPieces("cost $5 and more"), (std::vector<P>{{false, "cost "}, {true, "5 and more"}}));
  EXPECT_TRUE(inlineMathPieces("").empty());
  EXPECT_EQ(historyHeading(1), "Attempt history \u00b7 1 attempt");
  EXPECT_EQ(historyHeading(7), "Attempt history \u00b7 7 attempts");
  EXPECT_EQ(levelLine("  Intermediate "), "Ruvo started you at the Intermediate level. You can retake it any time.");
  // A level of spaces alone counts as no level and gets the other sentence.
  EXPECT_EQ(levelLine("  "), "Ruvo is using your result to pick where to start you. You can retake it any time.");
  {
    test::ScopedZone zone("America/New_York");
    // At 02:00 UTC it is 21:00 the evening before in New York, hence the 1st; attemptAge gives "2
    // Dec" for this same stamp.
    EXPECT_EQ(localDayMonth("2026-12-02T02:00:00Z"), "1 Dec") << "the history's dates are local";
    EXPECT_EQ(localDayMonth("not a date"), "");
  }
}

TEST(QuestionChooser, InitialOffset) {
  // The values fit 92 for each step less 80, never below zero: 0 would give -80 and becomes 0, 1
  // gives 12, and 10 gives 840.
  EXPECT_EQ(chooserInitialOffset(0), 0);
  EXPECT_EQ(chooserInitialOffset(1), 12);
  EXPECT_EQ(chooserInitialOffset(10), 840);
}

TEST(ScratchPad, BrushRadii) {
  // Both brushes spread 30 percent around a middle radius: the pen's 0.8 gives 1.04 and 0.56, the
  // eraser's 14 gives 18.2 and 9.8.
  EXPECT_DOUBLE_EQ(scratchBrush(app::BrushTool::pen).maxR(), 1.04);
  EXPECT_DOUBLE_EQ(scratchBrush(app::BrushTool::pen).minR(), 0.56);
  EXPECT_DOUBLE_EQ(scratchBrush(app::BrushTool::eraser).maxR(), 18.2);
  EXPECT_DOUBLE_EQ(scratchBrush(app::BrushTool::eraser).minR(), 9.8);
  EXPECT_EQ(scratchBrush(app::BrushTool::eraser).color, 0xFF0D0D0Du);
}

}  // namespace
}  // namespace plumo::desk

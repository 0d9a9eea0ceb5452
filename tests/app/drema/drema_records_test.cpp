// The Drema records decoded from JSON: the edge cases of each record family, the lesson item's
// Markdown, and the token-expiry test.
#include <gtest/gtest.h>

#include <functional>

#include "app/drema/base64.h"
#include "app/drema/course_records.h"
#include "app/drema/jwt.h"
#include "app/drema/lesson_records.h"
#include "app/drema/paper_records.h"
#include "app/drema/plan_records.h"
#include "tests/support/jwt.h"

namespace plumo::app {
namespace {

// The records are decoded from parsed JSON without a request, so their errors begin with "bad
// reply:" and name no URL path.
Json j(const char* text) { return Json::parse(text); }

// Gives the message of the format error, or "decoded" when there was none, so a row that wrongly
// succeeds shows up as a mismatch. Other exceptions pass through.
template <class R>
std::string failure(const char* text) {
  try {
    R::fromJson(j(text));
  } catch (const DremaFormatError& e) {
    return e.what();
  }
  return "decoded";
}

TEST(DremaRecords, EdgeCases) {
  struct Case {
    const char* name;
    // Each row brings its own check, since the rows decode different record types. Nothing is
    // decoded while the table is built; the functions run in the loop at the end.
    std::function<bool()> holds;
  };
  std::vector<Case> cases = {
      // accounts and courses
      {"name trimmed", [] { return DremaMe::fromJson(j(R"({"name":"  Asha "})")).name == "Asha"; }},
      {"numeric or blank name is none",
       [] { return !DremaMe::fromJson(j(R"({"name":5})")).name && !DremaMe::fromJson(j(R"({"name":"  "})")).name; }},
      {"no profile: not onboarded", [] { return !DremaMe::fromJson(j(R"({"name":"A"})")).isOnboarded(); }},
      {"onboarded", [] { return DremaMe::fromJson(j(R"({"profile":{"goal":"JEE","standard":"11"}})")).isOnboarded(); }},
      {"course without id fails", [] { return failure<DremaCourse>(R"({"title":"x"})") == "bad reply: id: expected number"; }},
      {"course name read when title absent",
       [] { return failure<DremaCourse>(R"({"id":1,"name":3})") == "bad reply: name: expected string"; }},
      {"dashboard defaults", [] {
         // An empty object is enough for a dashboard: the course id becomes 0, the exam type
         // "GENERAL", and the days to the exam stay unknown instead of turning into 0.
         auto d = DremaStudyDashboard::fromJson(j("{}"));
         return d.courseId == 0 && d.examType == "GENERAL" && !d.daysToExam;
       }},
      {"nested failure names its place", [] {
         // Each level adds its own part in front, so an error deep in the reply is reported with
         // the full route to it.
         return failure<DremaSyllabus>(R"({"courseId":1,"subjects":[{"id":1,"topics":[{"id":"x"}]}]})") ==
                "bad reply: subjects[0].topics[0].id: expected number";
       }},
      {"truncated toward zero", [] { return DremaNotification::fromJson(j(R"({"itemId":-3.9})")).itemId == -3; }},
      // lessons
      {"beat without timings", [] { return !DremaBeat::fromJson(j("{}")).timingFor("en"); }},
      {"timing falls back to the first in reply order", [] {
         // "ta" stands before "en" in the reply, so an unknown language or none gets the 2-second
         // entry. Keys sorted by name would put "en" first and give 1.
         auto b = DremaBeat::fromJson(j(R"({"timings":{"ta":{"dur":2},"en":{"dur":1}}})"));
         return b.timingFor("hi")->dur == 2 && b.timingFor(std::nullopt)->dur == 2 && b.timingFor("en")->dur == 1;
       }},
      {"null check is none", [] { return !DremaBeat::fromJson(j(R"({"check":null})")).check; }},
      {"check not an object fails",
       [] { return failure<DremaBeat>(R"({"check":"x"})") == "bad reply: check: expected object"; }},
      {"empty url kept as none", [] { return !DremaBeatTiming::fromJson(j(R"({"url":""})")).url; }},
      {"timing words must be numbers",
       [] { return failure<DremaBeatTiming>(R"({"words":[1,"a"]})") == "bad reply: words[1]: expected number"; }},
      {"anchors keep reply order", [] {
         // "z" comes first in the reply and must stay first. Looking up a name that does not exist
         // gives a null pointer and adds no entry.
         auto l = DremaLesson::fromJson(j(R"({"anchors":{"anchors":{"z":{"text":"Z"},"a":{"text":"A"}}}})"));
         return l.anchors.anchors.size() == 2 && l.anchors.anchors[0].first == "z" && l.anchors["a"]->text == "A" &&
                l.anchors["q"] == nullptr;
       }},
      {"beats across sections", [] {
         // The beats of all sections form one list in order: one from the first section and two
         // from the second, so index 2 is beat "3".
         auto l = DremaLesson::fromJson(j(R"({"sections":[{"beats":[{"beatId":"1"}]},{"beats":[{"beatId":"2"},{"beatId":"3"}]}]})"));
         return l.beats().size() == 3 && l.beats()[2].beatId == "3";
       }},
      {"sentence from lines without offsets", [] {
         // Without offsets the lines of the text serve as sentences. Blank lines are not counted
         // and the spaces around a line are trimmed, so sentence 1 is the third line of the text.
         // Numbering starts at 1.
         return DremaAnchor::fromJson(j(R"({"text":"\n  \n  first line \nsecond"})")).sentenceText(1) == "first line";
       }},
      {"sentence clipped to the text", [] {
         // The offsets count from the anchor's start, 10. [5,22] becomes -5 to 12 and is clipped
         // to 0 to 12, "Hello world."; [23,99] becomes 13 to 89 and ends at the text's length, 17,
         // giving "Bye.". A pair with one number, and the numbers 0 and 4, give no sentence.
         auto a = DremaAnchor::fromJson(j(R"({"text":"Hello world. Bye.","start":10,"sentences":[[5,22],[23,99],[9]]})"));
         return a.sentenceText(1) == "Hello world." && a.sentenceText(2) == "Bye." && !a.sentenceText(3) &&
                !a.sentenceText(4) && !a.sentenceText(0);
       }},
      {"sentence offsets count UTF-16 units", [] {
         // The é takes one UTF-16 unit and the emoji two, so x is at 3. Counted in code points it
         // would be at 2, and in UTF-8 bytes at 6.
         auto a = DremaAnchor::fromJson(j(R"({"text":"é😀x","sentences":[[3,4]]})"));
         return a.sentenceText(1) == "x";
       }},
      {"wbc is standard base64, padding optional", [] {
         // Three characters carry 18 bits, which make two whole bytes and two spare bits, so "+/8"
         // and "+/8=" must decode to the same pair.
         auto b = DremaLessonBoard::fromJson(j(R"({"steps":[{"wbc":"AAEC"},{"wbc":"+/8"},{"wbc":"+/8="}]})"));
         return b.steps[0].wbc == std::vector<uint8_t>{0, 1, 2} && b.steps[1].wbc == std::vector<uint8_t>{0xfb, 0xff} &&
                b.steps[2].wbc == b.steps[1].wbc && !b.isEmpty();
       }},
      {"wbc not base64 fails",
       [] { return failure<DremaLessonBoard>(R"({"steps":[{"wbc":"a-b"}]})") == "bad reply: steps[0].wbc: expected base64"; }},
      {"numeric wbc is empty: board empty", [] {
         // A value of the wrong type counts as no drawing, unlike a string that is not base64,
         // which fails. A board whose steps hold no data is as empty as one without steps.
         return DremaLessonBoard::fromJson(j(R"({"steps":[{"wbc":5},{}]})")).isEmpty() &&
                DremaLessonBoard::fromJson(j("{}")).isEmpty();
       }},
      // goals and plans
      {"blackouts keep strings", [] {
         return DremaGoal::fromJson(j(R"({"blackouts":["a",1,"b",null]})")).blackouts == std::vector<std::string>{"a", "b"};
       }},
      {"plan skips non-object days; status planned", [] {
         // The 1 in the list is dropped without an error, so the remaining day is at index 0.
         auto p = DremaStudyPlan::fromJson(j(R"({"days":[1,{"date":"d"}]})"));
         return p.days.size() == 1 && p.days[0].status == "planned" && !p.days[0].isRest();
       }},
      {"today phase 1, total minutes", [] {
         auto t = DremaToday::fromJson(j(R"({"blocks":[{"estMins":20},{"estMins":15},{"estMins":0}]})"));
         return t.phase == 1 && t.totalMins() == 35;
       }},
      {"feasible: absent, null, false", [] {
         // Only an explicit false makes a revision infeasible; an absent or null field leaves it
         // feasible.
         return DremaRevision::fromJson(j("{}")).feasible && DremaRevision::fromJson(j(R"({"feasible":null})")).feasible &&
                !DremaRevision::fromJson(j(R"({"feasible":false})")).feasible;
       }},
      {"row sign defaults to ~", [] { return DremaRevisionRow::fromJson(j("{}")).op == "~"; }},
      {"mastery without source is declared", [] { return DremaMastery::fromJson(j("{}")).isDeclared(); }},
      {"pace without projection", [] { return !DremaPace::fromJson(j(R"({"projectedFinish":""})")).hasProjection(); }},
      // papers and questions
      {"question type defaults and case", [] {
         // A question without a type is multiple choice, and the comparison ignores case.
         return DremaQuestion::fromJson(j(R"({"id":1})")).isMcq() &&
                DremaQuestion::fromJson(j(R"({"id":1,"questionType":"mcq"})")).isMcq() &&
                !DremaQuestion::fromJson(j(R"({"id":1,"questionType":"TEXT"})")).isMcq();
       }},
      {"question without id fails", [] { return failure<DremaQuestion>("{}") == "bad reply: id: expected number"; }},
      {"grade item without question fails",
       [] { return failure<DremaGradeItem>("{}") == "bad reply: questionId: expected number"; }},
      {"grade item correct index -1", [] { return DremaGradeItem::fromJson(j(R"({"questionId":1})")).correctIndex == -1; }},
      {"attempt answer without question fails the attempt", [] {
         return failure<DremaAttempt>(R"({"answers":[{"choice":1}]})") == "bad reply: answers[0].questionId: expected number";
       }},
      {"attempt answer without choice is -1, not answered", [] {
         // Question 4 appears twice: first without a choice, which is stored as -1, then with
         // choice 0, which replaces it. The 7 is skipped, leaving two answers. Choice 0 counts as
         // answered and -1 does not, so a lone blank gives 0.
         auto a = DremaAttempt::fromJson(j(R"({"answers":[{"questionId":4},{"questionId":5,"choice":2},{"questionId":4,"choice":0},7]})"));
         return a.answers == DremaAnswers{{4, 0}, {5, 2}} && a.gradeResult().answered == 2 &&
                DremaAttempt::fromJson(j(R"({"answers":[{"questionId":4}]})")).gradeResult().answered == 0;
       }},
      {"summary and attempt read their standing alike", [] {
         // Both record types read the same text, so a change to how one of them takes its status,
         // score or totals shows up as a difference here.
         const char* standing = R"({"status":"submitted","score":7.5,"maxScore":10,"correct":3,"total":4})";
         auto s = DremaAttemptSummary::fromJson(j(standing));
         auto a = DremaAttempt::fromJson(j(standing));
         auto blank = DremaAttemptSummary::fromJson(j("{}"));
         return s.isSubmitted() && a.isSubmitted() && s.score == 7.5 && a.score == 7.5 && s.maxScore == 10 &&
                a.maxScore == 10 && s.correct == 3 && a.correct == 3 && s.total == 4 && a.total == 4 &&
                blank.status == "in_progress" && DremaAttempt::fromJson(j("{}")).status == "in_progress" &&
                failure<DremaAttempt>(R"({"score":"x"})") == "bad reply: score: expected number";
       }},
      {"question count from sections", [] {
         // The count is the sum over the sections, 10 and 15 question ids.
         return DremaPaper::fromJson(j(R"({"sections":[{"questionIds":[1,2,3,4,5,6,7,8,9,10]},{"questionIds":[11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]}]})"))
                    .questionCount() == 25;
       }},
      {"enum text forms", [] {
         // toString gives the qualified name for display or logs, while wireName gives the form
         // used in JSON. The outcome none has no wire form, so its wireName is empty.
         return toString(AttemptConfidence::guessing) == "AttemptConfidence.guessing" &&
                toString(QuestionOutcome::gotIt) == "QuestionOutcome.gotIt" && wireName(QuestionOutcome::gotIt) == "got_it" &&
                !wireName(QuestionOutcome::none);
       }},
  };
  // A failed check does not stop the loop, but an exception that leaves a row does, and the rows
  // after it are then not run.
  for (const auto& c : cases) EXPECT_TRUE(c.holds()) << c.name;
}

TEST(DremaRecords, PaperAttemptKeepsOneAnswerPerQuestion) {
  PaperAttempt p;
  // attemptFor creates the entry at the first request and later returns the same object, which the
  // address comparison below confirms.
  QuestionAttempt& a = p.attemptFor(3);
  // A choice of -1 is a deliberate "don't know". It counts as committed, unlike an answer that was
  // never given.
  a.choice = -1;
  EXPECT_EQ(&p.attemptFor(3), &a);
  // existing() only looks: asking for question 9 gives null and the number of attempts stays at 1.
  EXPECT_EQ(p.existing(9), nullptr);
  EXPECT_EQ(p.attempts.size(), 1u);
  EXPECT_TRUE(a.committed());
  EXPECT_EQ(p.dontKnowCount(), 1);
  QuestionAttempt& blank = p.attemptFor(4);
  // Text made only of spaces is no answer, so the attempt is still uncommitted.
  blank.text = "   ";
  EXPECT_FALSE(blank.committed());
  // The choice comes from "answers" and the verdict from "results", joined by question id. Both
  // are written into the existing entry, so the reference taken earlier must stay valid and show
  // the new values.
  p.fillFrom(DremaAttempt::fromJson(j(R"({"answers":[{"questionId":4,"choice":1}],"results":[{"questionId":4,"isCorrect":true}]})")));
  EXPECT_EQ(blank.choice, 1);
  EXPECT_EQ(blank.correct, true);
  // Question 3 got no result from the reply and is not counted as correct.
  EXPECT_EQ(p.correctCount(), 1);
}

// The title always leads as a level-one heading, and blocks are separated by a blank line.
TEST(DremaRecords, LessonItemMarkdown) {
  struct Case {
    const char* item;
    const char* markdown;
  };
  // Header level 9 is limited to 6 and a missing level means 2. An image without a file URL uses
  // its plain "url"; an image with neither, or a warning without text, leaves no gap in the
  // output. Entities such as &amp; stay as they are.
  std::vector<Case> cases = {
      {R"({"id":1,"title":"T","content":{"blocks":[{"type":"header","data":{"text":"H","level":9}},{"type":"header","data":{"text":"D"}}]}})",
       "# T\n\n###### H\n\n## D"},
      {R"({"id":1,"title":"T","content":{"blocks":[{"type":"paragraph","data":{"text":"<b>x</b> <a href=\"u\">t</a><br>y"}}]}})",
       "# T\n\n**x** [t](u)\ny"},
      {R"({"id":1,"title":"T","content":{"blocks":[{"type":"list","data":{"style":"ordered","items":["a",{"content":"<i>b</i>"},"c"]}},{"type":"delimiter"}]}})",
       "# T\n\n1. a\n2. *b*\n3. c\n\n---"},
      {R"({"id":1,"title":"T","content":{"blocks":[{"type":"image","data":{"file":{},"url":"p.png","caption":"c"}},{"type":"image","data":{}},{"type":"quote","data":{"text":"q"}}]}})",
       "# T\n\n![c](p.png)\n\n> q"},
      {R"({"id":1,"title":"T","content":{"blocks":[{"type":"code","data":{"code":"x=1"}},{"type":"warning","data":{}},{"type":"warning","data":{"text":"w &amp;"}}]}})",
       "# T\n\n```\nx=1\n```\n\nw &amp;"},
      {R"({"id":1,"title":"T","videoUrl":"v.mp4"})", "# T\n\n@video[T](v.mp4)"},
      {R"({"id":1,"title":"T","content":{"blocks":[{"type":"paragraph","data":{"text":"<a class=\"k\" href=\"u\">two\nlines</a>"}}]}})",
       "# T\n\n[two\nlines](u)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DremaLessonItem::fromJson(j(c.item)).toMarkdown(), c.markdown) << c.item;
}

// The paragraph is 420,000 characters long, 21 for each of the 20,000 links. A pattern matcher
// that recurses for each character could exhaust the stack on such a text.
TEST(DremaRecords, LongParagraphConvertsWithoutTroubles) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "<a href=\"u\">word</a> ";
  // Json::array is needed around the single block, because a brace list of key and value pairs
  // would otherwise become an object.
  Json item = {{"id", 1}, {"title", "T"}, {"content", {{"blocks", Json::array({{{"type", "paragraph"}, {"data", {{"text", text}}}}})}}}};
  std::string md = DremaLessonItem::fromJson(item).toMarkdown();
  // The first 20 characters reach into the second link, which shows that conversion carries on
  // past the first match.
  EXPECT_EQ(md.substr(0, 20), "# T\n\n[word](u) [word");
}

std::string jwt(const std::string& payload) { return plumo::test::jwtWithPayload(payload); }

TEST(DremaTokens, NeedsRefreshWithin120Seconds) {
  // The clock is in milliseconds while "exp" is in seconds, so this instant is 1,700,000,000 in
  // the tokens below.
  EpochMillis now{std::chrono::milliseconds(1'700'000'000'000)};
  struct Case {
    std::optional<std::string> token;
    bool needs;
  };
  // An expiry 121 seconds away is still good and one of exactly 120 needs a refresh, so the limit
  // is inclusive. Digits in a string are read as a number. A token whose expiry cannot be read is
  // left alone, but an empty or missing token always needs a refresh.
  std::vector<Case> cases = {
      {jwt(R"({"exp":1700000121})"), false},
      {jwt(R"({"exp":1700000120})"), true},
      {jwt(R"({"exp":1700000000})"), true},
      {jwt(R"({"exp":"1700000100"})"), true},
      {jwt(R"({"exp":"1800000000"})"), false},
      {jwt(R"({"exp":1e300})"), false},
      {jwt(R"({"exp":"soon"})"), false},
      {jwt(R"({"sub":"u"})"), false},
      {jwt("[1]"), false},
      {jwt("not json"), false},
      {"a.b", false},
      {"a.b.c.d", false},
      {"x.!!!.y", false},
      {"", true},
      {std::nullopt, true},
  };
  for (const auto& c : cases) EXPECT_EQ(jwtNeedsRefresh(c.token, now), c.needs) << c.token.value_or("<none>");
  // The fraction is cut off, not rounded: 1700000121.9 gives 1700000121.
  EXPECT_EQ(jwtExpiry(jwt(R"({"exp":1700000121.9})"))->time_since_epoch().count(), 1700000121);
}

}  // namespace
}  // namespace plumo::app

// The week review on a real state and the fake learning service, in London's zone.
#include <gtest/gtest.h>

#include "desk/plan/plan_logic.h"
#include "desk/plan/plan_windows.h"
#include "tests/desk/format/zone.h"
#include "tests/desk/plan/panel_fixture.h"

namespace plumo::desk {
namespace {

// Checks the week review: which week it asks the service for, what it draws from the reply, and
// the plain rules behind its counts and dates. week() builds a reply body and puts "more" just
// before the closing brace, so that text must be empty or begin with a comma. Loading is
// asynchronous, so a test registers a reply, opens the panel or taps, and then waits with until().
// A later reply has to be registered before the tap that asks for it.
std::string week(const std::string& weekOf, const std::string& weekEnd, const std::string& more = "") {
  return R"({"weekOf": ")" + weekOf + R"(", "weekEnd": ")" + weekEnd + R"(", "observation": "Steady week.")" + more + "}";
}

// The zone is a member, so it holds from before the test body until after it. London's clocks go
// back on 25 October 2026, inside the first week used here.
struct WeekReviewTest : test::PanelTest {
  test::ScopedZone zone{"Europe/London"};
  ui::UiRoot& open(int64_t goalId = 2) {
    return show(weekReviewOverlay({.state = &state, .goalId = goalId,
                                   .onChangePlan = [this](std::string i) { changes.push_back(i); }}));
  }
  std::vector<std::string> changes;
};

TEST_F(WeekReviewTest, StepsAWeekFromTheShownRecordAcrossTheClockChange) {
  fake.on("GET /api/v1/goals/2/plan/week-review", 200, week("2026-10-19", "2026-10-25"));
  open();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "19 Oct 2026 \u2014 25 Oct 2026"; }));
  // The first request names no week, leaving the choice to the service; later steps count from the
  // weekOf in the record on screen.
  EXPECT_EQ(seen("GET", "/goals/2/plan/week-review").at(0).query, "");
  // A held reply keeps the request in flight, so the second tap below is sure to arrive while it
  // runs.
  fake.on("GET /api/v1/goals/2/plan/week-review", test::held(week("2026-10-26", "2026-11-01")));
  tapNode("button", "The week after");
  ASSERT_TRUE(fake.waitHeld(1));
  tapNode("button", "The week after");  // while one runs: the same week, not two ahead
  EXPECT_EQ(labelOf("headline"), "19 Oct 2026 \u2014 25 Oct 2026");  // the old week stays meanwhile
  fake.release();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "26 Oct 2026 \u2014 1 Nov 2026"; }));
  auto asked = seen("GET", "/goals/2/plan/week-review");
  ASSERT_EQ(asked.size(), 2u);
  // The week of 19 October lasts 169 hours here. Adding 7 x 24 hours to its first midnight would
  // give 23:00 on 25 October, so the step has to count calendar days to reach the 26th.
  EXPECT_EQ(asked.at(1).query, "weekOf=2026-10-26");
  fake.on("GET /api/v1/goals/2/plan/week-review", 200, week("2026-10-19", "2026-10-25"));
  tapNode("button", "The week before");
  ASSERT_TRUE(until([&] { return seen("GET", "/goals/2/plan/week-review").size() == 3; }));
  EXPECT_EQ(seen("GET", "/goals/2/plan/week-review").at(2).query, "weekOf=2026-10-19");
}

TEST_F(WeekReviewTest, ShowsTheWeeksRowsAndLimitsTheMovedTopicsToFive) {
  std::string topics;
  // Seven titles, with a comma before each but the first; the same list serves gotSolid and
  // sureAndWrong.
  for (int i = 1; i <= 7; ++i) topics += std::string(i > 1 ? "," : "") + R"({"title": "Solid )" + std::to_string(i) + R"("})";
  fake.on("GET /api/v1/goals/2/plan/week-review", 200,
          week("2026-10-19", "2026-10-25",
               R"(, "suggestedInstruction": "Move vectors to Monday", "plannedTopics": 4, "doneTopics": 4,
                  "bySubject": [{"subject": "Maths", "planned": 0, "done": 2}, {"subject": "Physics", "planned": 3, "done": 1}],
                  "gotSolid": [)" + topics + R"(], "wentStale": [{"title": "Optics"}],
                  "sureAndWrong": [)" + topics + R"(],
                  "notes": [{"date": "2026-10-20", "stuck": "", "slipped": "Integration"}])"));
  open();
  ASSERT_TRUE(until([&] { return !nodes("subject").empty(); }));
  // With nothing planned the row says "unplanned" instead of "2 of 0".
  EXPECT_EQ(nodes("subject").at(0).label, "Maths 2 unplanned");
  EXPECT_EQ(nodes("subject").at(1).label, "Physics 1 of 3");
  EXPECT_EQ(nodes("moved solid").size(), 5u);
  EXPECT_EQ(nodes("moved stale").size(), 1u);
  EXPECT_TRUE(showsText("Sure, and wrong \u00b7 7"));  // the whole list's count, five titles
  EXPECT_TRUE(showsText("20 Oct"));
  EXPECT_TRUE(showsText("Integration"));
  tapNode("button", "Change the plan");
  // The callback receives the reply's suggestedInstruction unchanged.
  EXPECT_EQ(changes, std::vector<std::string>{"Move vectors to Monday"});
}

TEST_F(WeekReviewTest, AnEmptyWeekShowsOnlyItsDatesNoteAndCard) {
  fake.on("GET /api/v1/goals/2/plan/week-review", 200,
          week("2026-10-19", "2026-10-25", R"(, "empty": true, "partialWeek": true, "bySubject": [{"subject": "Maths"}])"));
  open();
  ASSERT_TRUE(until([&] { return !nodes("empty week").empty(); }));
  EXPECT_TRUE(showsText("The plan covered part of this week, so the planned figures are for the days it covered."));
  // week() puts an observation in each body and this one also lists a subject, so their absence
  // shows that the empty flag hides them, not that the data lacks them.
  EXPECT_TRUE(nodes("observation").empty());
  EXPECT_TRUE(nodes("figure").empty());
  EXPECT_TRUE(nodes("subject").empty());
}

TEST_F(WeekReviewTest, AFailedLoadShowsItsTextAndRetriesTheWeek) {
  fake.on("GET /api/v1/goals/2/plan/week-review", 500, R"({"error":"review unavailable"})");
  open();
  // Waiting for the loading flag as well makes sure the failed load has ended before "Try again"
  // is tapped.
  ASSERT_TRUE(until([&] { return showsText("review unavailable") && !state.weekReviewLoading; }));
  EXPECT_TRUE(showsText("No week to review"));
  fake.on("GET /api/v1/goals/2/plan/week-review", 200, week("2026-10-19", "2026-10-25"));
  tapNode("button", "Try again");
  ASSERT_TRUE(until([&] { return labelOf("headline") == "19 Oct 2026 \u2014 25 Oct 2026"; }));
}

TEST_F(WeekReviewTest, AnotherGoalsWeekIsNotShown) {
  // Goal 1's load is still running when goal 2's panel opens, so the panel must show loading until
  // its own week arrives, not goal 1's.
  fake.on("GET /api/v1/goals/1/plan/week-review", test::held(week("2026-10-12", "2026-10-18")));
  fake.on("GET /api/v1/goals/2/plan/week-review", 200, week("2026-10-19", "2026-10-25"));
  (void)state.loadWeekReview(1);
  ASSERT_TRUE(fake.waitHeld(1));
  open(2);
  EXPECT_EQ(nodes("loading block").size(), 1u);
  fake.release();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "19 Oct 2026 \u2014 25 Oct 2026"; }));
  // The other goal's load neither replaces this request nor causes a second one.
  EXPECT_EQ(gets("/goals/2/plan/week-review"), 1u);
}

TEST(WeekReviewRules, SubjectCountsShareAndNoteDays) {
  EXPECT_EQ(subjectCount({"Maths", 0, 2}), "2 unplanned");
  // No planned topics gives a full share, which also avoids dividing by zero.
  EXPECT_EQ(subjectShare({"Maths", 0, 2}), 1.0);
  EXPECT_EQ(subjectShare({"Maths", 4, 1}), 0.25);
  // 5 done of 2 planned would be 2.5; the share stops at 1.
  EXPECT_EQ(subjectShare({"Maths", 2, 5}), 1.0);
  EXPECT_EQ(noteDay("2026-03-05"), "5 Mar");
  // A date that cannot be read is shown as it came, while stepping from one gives no week at all.
  EXPECT_EQ(noteDay("someday"), "someday");
  EXPECT_EQ(steppedWeek("not a date", 1), std::nullopt);
  EXPECT_EQ(steppedWeek("2026-12-28", 1), "2027-01-04");
}

}  // namespace
}  // namespace plumo::desk

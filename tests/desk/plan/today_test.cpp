// The today panel on a real state and the fake learning service: what it asks for, what it shows
// for each kind of day, the budget menu, the close-the-day sheet, and the goal a record belongs to.
#include <gtest/gtest.h>

#include "app/state/desk_fields.h"
#include "desk/plan/plan_logic.h"
#include "desk/plan/plan_windows.h"
#include "tests/desk/plan/panel_fixture.h"

namespace plumo::desk {
namespace {

// Opens the today panel on a real state and a scripted plan service, and checks what is requested,
// shown and posted; the rule tests call the wording and choice functions without a panel. Replies
// are set before open, because opening starts the load. The tests then pump with until, which also
// runs due timers and flushes the root, so later lookups see the new day. Held replies keep one
// load running while another is asked for, and release lets it end.
const char* kDay = R"({"date": "2026-12-01", "status": "planned", "budgetMins": 60, "planBudgetMins": 60,
  "blocks": [{"kind": "revise", "title": "Vectors", "estMins": 20, "topicId": 7},
             {"kind": "practice", "title": "Mixed set", "estMins": 25, "fromMiss": true},
             {"kind": "close", "title": "Close the day", "estMins": 5}]})";

struct TodayTest : test::PanelTest {
  // The panel gives the texts as stuck then didnt with the effort last, while closeDay takes the
  // effort first and the texts the other way round. Both texts are strings, so swapping them would
  // still compile. The close goes to goal 2 whatever goalId was opened.
  ui::UiRoot& open(int64_t goalId = 2) {
    return show(todayOverlay({.state = &state,
                              .goalId = goalId,
                              .onBuildPlan = [this] { ++builds; },
                              .onOpenBlock = [this](const app::DremaPlanBlock& b) { opened.push_back(b.kind); },
                              .onWholePlan = [] {},
                              .onCloseDay = [this](std::string stuck, std::string didnt, int effort) {
                                (void)state.closeDay(2, effort, std::move(didnt), std::move(stuck));
                              }}));
  }
  int builds = 0;
  std::vector<std::string> opened;
};

TEST_F(TodayTest, LoadsTheDayOfItsGoalAndShowsItsBlocks) {
  fake.on("GET /api/v1/goals/2/plan/today", 200, kDay);
  open();
  // The headline adds up the blocks, 20 + 25 + 5 = 50 minutes, and is not the budget of 60. It
  // also marks the moment the day has arrived.
  ASSERT_TRUE(until([&] { return labelOf("headline") == "50m"; }));
  EXPECT_EQ(gets("/goals/2/plan/today"), 1u);
  // A first load names no budget, so the service uses the plan's own.
  EXPECT_EQ(seen("GET", "/goals/2/plan/today").at(0).query, "");
  EXPECT_EQ(labelOf("subtitle"), "2026-12-01");
  EXPECT_EQ(nodes("block button").size(), 3u);
  EXPECT_TRUE(showsText("you got this one wrong"));
  // A block's label is its tag and title. This kind is handed to onOpenBlock, while the closing
  // block opens the sheet.
  tapNode("block button", "PRACTICE Mixed set");
  EXPECT_EQ(opened, std::vector<std::string>{"practice"});
}

TEST_F(TodayTest, BudgetMenuOffersTheShorterDaysAndAsksForTheChosenOne) {
  fake.on("GET /api/v1/goals/2/plan/today", 200, kDay);
  open();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "50m"; }));
  tapNode("button", "I have less time");
  EXPECT_TRUE(showsText("30m"));
  EXPECT_TRUE(showsText("45m"));
  // The plan's whole 60 minutes appear only as "All of it", so a plain "1h" must not be listed
  // beside it.
  EXPECT_TRUE(showsText("All of it (1h)"));
  EXPECT_FALSE(showsText("1h"));
  tapNode("menuItem", "45m");
  // The choice is made by asking the service again, so the count goes from one to two and the
  // second request carries the 45 minutes.
  ASSERT_TRUE(until([&] { return gets("/goals/2/plan/today") == 2; }));
  EXPECT_EQ(seen("GET", "/goals/2/plan/today").at(1).target, "/api/v1/goals/2/plan/today?budgetMins=45");
}

TEST(TodayRules, BudgetChoicesFollowThePlansWholeBudget) {
  auto labels = [](int64_t budget) {
    std::vector<std::string> out;
    for (const auto& c : budgetChoices(budget)) out.push_back(c.label);
    return out;
  };
  // Only steps shorter than the budget are offered before the whole. For 60 that is 30 and 45, and
  // for 30 nothing is shorter, so the whole stands alone.
  EXPECT_EQ(labels(60), (std::vector<std::string>{"30m", "45m", "All of it (1h)"}));
  EXPECT_EQ(labels(150), (std::vector<std::string>{"30m", "45m", "1h", "1h 30m", "2h", "All of it (2h 30m)"}));
  EXPECT_EQ(labels(30), (std::vector<std::string>{"All of it (30m)"}));
  // The whole budget carries no minutes, not 150, which keeps it apart from a chosen shorter day.
  EXPECT_EQ(budgetChoices(150).back().minutes, std::nullopt);
  EXPECT_EQ(budgetChoices(150).front().minutes, 30);
}

// One record is changed step by step, so each check also sees the fields set before it. Moving a
// block changes what the later ones expect.
TEST(TodayRules, SubtitleAndNotesByTheKindOfDay) {
  app::DremaToday d;
  d.date = "2026-12-01";
  EXPECT_EQ(todaySubtitle(d), "2026-12-01");
  EXPECT_EQ(todayNote(d), std::nullopt);
  d.phase = 3;
  d.dueCards = 4;
  EXPECT_EQ(todaySubtitle(d), "Revision and mocks \u00b7 4 cards due \u00b7 2026-12-01");
  // 45 differs from the plan's 90, which brings out the note. Before this the two budgets were
  // equal and there was none.
  d.budgetMins = 45;
  d.planBudgetMins = 90;
  EXPECT_EQ(todayNote(d), "Composed for 45m instead of 1h 30m \u2014 new material waits, review does not.");
  d.reviewOnly = true;  // review only wins over the composed-for note
  EXPECT_EQ(todaySubtitle(d), "Review only \u2014 you said you are busy \u00b7 Revision and mocks \u00b7 4 cards due \u00b7 2026-12-01");
  EXPECT_NE(todayNote(d)->find("No new material while you are busy"), std::string::npos);
  d.status = "rest";  // a rest day keeps its own subtitle, and still the review-only note
  EXPECT_EQ(todaySubtitle(d), "The plan leaves one day a week clear.");
  EXPECT_NE(todayNote(d)->find("No new material while you are busy"), std::string::npos);
}

TEST(TodayRules, ARecordShowsOnlyForTheGoalItWasLoadedFor) {
  app::DeskFields hub;
  // Goal 0 means no goal and gives the status view, even when a record is held, as checked again
  // below.
  EXPECT_EQ(todayView(hub, 0), RecordView::status);
  EXPECT_EQ(todayView(hub, 2), RecordView::spinner);  // before its first load
  hub.today = app::DremaToday{};
  // The record and the goal it belongs to are separate fields. A record of goal 1 seen from goal 2
  // counts as not loaded yet, so it shows the spinner.
  hub.todayGoalId = 1;
  EXPECT_EQ(todayView(hub, 1), RecordView::record);
  EXPECT_EQ(todayView(hub, 2), RecordView::spinner);
  EXPECT_EQ(todayView(hub, 0), RecordView::status);
  hub.today.reset();
  hub.todayGoalId = 2;
  hub.todayError = "down";
  EXPECT_EQ(todayView(hub, 2), RecordView::status);
  // A running load wins over the error left by an earlier one, so a retry shows the spinner.
  hub.todayLoading = true;
  EXPECT_EQ(todayView(hub, 2), RecordView::spinner);
}

TEST(TodayRules, BlockStylesByKind) {
  const app::MockPalette& pal = app::lightPalette;
  EXPECT_EQ(blockStyle("revise", pal).tag, "REVISE");
  EXPECT_EQ(blockStyle("teach", pal).colour, pal.accentDeep);
  EXPECT_EQ(blockStyle("practice", pal).colour, pal.teal);
  // An unlisted kind takes the look of a closing block.
  EXPECT_EQ(blockStyle("quiz", pal).tag, "CLOSE");
  EXPECT_EQ(blockStyle("quiz", pal).colour, pal.inkMuted);
}

// The reply holds a block and a shortened budget of 20 out of 60, yet the rest day hides the
// blocks and the budget menu, and no composed-for note appears.
TEST_F(TodayTest, ARestDayReviewOnlyShowsTheRestSubtitleAndTheReviewOnlyNote) {
  fake.on("GET /api/v1/goals/2/plan/today", 200,
          R"({"date": "2026-12-06", "status": "rest", "reviewOnly": true, "budgetMins": 20, "planBudgetMins": 60,
              "blocks": [{"kind": "revise", "title": "x", "estMins": 20}]})");
  open();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "A rest day"; }));
  EXPECT_EQ(labelOf("subtitle"), "The plan leaves one day a week clear.");
  EXPECT_EQ(nodes("rest note").size(), 1u);
  EXPECT_TRUE(nodes("block").empty() && nodes("block button").empty());
  EXPECT_FALSE(test::find(*root, "button", "I have less time"));
  EXPECT_NE(labelOf("note").find("No new material while you are busy"), std::string::npos);
}

TEST_F(TodayTest, DoneForTodayUntouchedSendsEmptyTextsAndNoEffort) {
  fake.on("GET /api/v1/goals/2/plan/today", 200, kDay);
  fake.on("POST /api/v1/goals/2/plan/close", 200, "{}");
  open();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "50m"; }));
  tapNode("block button", "CLOSE Close the day");
  ASSERT_EQ(nodes("sheet").size(), 1u);
  tapNode("button", "Done for today");
  EXPECT_TRUE(nodes("sheet").empty());
  ASSERT_TRUE(until([&] { return !seen("POST", "/goals/2/plan/close").empty(); }));
  // Both bodies are parsed before comparing, so key order and spacing do not matter. An effort
  // nobody chose is sent as 0.
  EXPECT_EQ(app::Json::parse(seen("POST", "/goals/2/plan/close").at(0).body),
            app::Json::parse(R"({"stuck":"","slipped":"","effort":0})"));
  EXPECT_EQ(gets("/goals/2/plan/today"), 1u);  // closing the day does not reload it
}

TEST_F(TodayTest, TheSheetFieldsGrowFromOneLineToTwo) {
  fake.on("GET /api/v1/goals/2/plan/today", 200, kDay);
  open();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "50m"; }));
  tapNode("block button", "CLOSE Close the day");
  root->flush();
  // Looks the field up afresh on each call, because every flush may place it anew.
  auto height = [&] { return root->nativeFields().placed().at(0).rect.height; };
  double one = height();
  field(0)->setText("vectors\nmatrices");
  root->flush();
  double two = height();
  field(0)->setText("vectors\nmatrices\nlimits");
  root->flush();
  EXPECT_GT(two, one);
  // The third line adds no height, so two lines are the limit.
  EXPECT_DOUBLE_EQ(height(), two) << "then it scrolls";
  EXPECT_EQ(root->nativeFields().placed().at(1).rect.height, one) << "each field on its own";
}

TEST_F(TodayTest, TheSheetSendsTrimmedTextsAndTheChosenEffort) {
  fake.on("GET /api/v1/goals/2/plan/today", 200, kDay);
  fake.on("POST /api/v1/goals/2/plan/close", 200, "{}");
  open();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "50m"; }));
  tapNode("block button", "CLOSE Close the day");
  // Spaces and line breaks at either end are trimmed before sending, here on both sides of the
  // first text and at both ends of the second.
  field(0)->setText("  vectors  ");
  field(1)->setText("\nintegration ");
  tapNode("effort", "4");
  tapNode("effort", "2");
  // A chosen effort changes its role, so this tap has to look it up as "effort selected". Choosing
  // 2 has already replaced the 4.
  tapNode("effort selected", "2");  // a second tap keeps the choice
  EXPECT_EQ(labelOf("effort selected"), "2");
  tapNode("button", "Done for today");
  ASSERT_TRUE(until([&] { return !seen("POST", "/goals/2/plan/close").empty(); }));
  EXPECT_EQ(app::Json::parse(seen("POST", "/goals/2/plan/close").at(0).body),
            app::Json::parse(R"({"stuck":"vectors","slipped":"integration","effort":2})"));
}

TEST_F(TodayTest, WithoutAGoalNothingIsSentAndNoRetryIsOffered) {
  open(0);
  // No reply is expected, so there is nothing to wait for. Running the due work gives a stray load
  // its chance before the log is checked for being empty.
  clock.runDue();
  root->flush();
  EXPECT_TRUE(showsText("No plan yet"));
  EXPECT_FALSE(test::find(*root, "button", "Try again"));
  tapNode("button", "Build my plan");
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(TodayTest, AFailedLoadOffersTheRetry) {
  fake.on("GET /api/v1/goals/2/plan/today", 500, R"({"error":"plan service down"})");
  open();
  // The text alone could show before the failure is in, so the load must have ended too. Only then
  // is the reply replaced for the retry.
  ASSERT_TRUE(until([&] { return showsText("No plan yet") && !state.todayLoading; }));
  fake.on("GET /api/v1/goals/2/plan/today", 200, kDay);
  tapNode("button", "Try again");
  ASSERT_TRUE(until([&] { return labelOf("headline") == "50m"; }));
}

// Another goal's day is not this goal's: the panel waits for its own, which the hub asks for once
// the other goal's load has ended.
TEST_F(TodayTest, AnotherGoalsDayIsNotShownAndItsOwnIsAskedForAfterIt) {
  fake.on("GET /api/v1/goals/1/plan/today",
          test::held(R"({"date": "2026-12-01", "budgetMins": 30, "planBudgetMins": 30,
                        "blocks": [{"kind": "new", "title": "old goal", "estMins": 30}]})"));
  fake.on("GET /api/v1/goals/2/plan/today", 200, kDay);
  (void)state.loadToday(1);
  // Makes sure goal 1's request has reached the service before the panel opens; otherwise goal 2's
  // load might not meet one already running.
  ASSERT_TRUE(fake.waitHeld(1));
  open(2);  // goal 2 is the primary goal now
  EXPECT_EQ(nodes("loading block").size(), 1u);
  fake.release();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "50m"; }));
  // Exactly one request for goal 2: the one turned away during the other load is asked for later,
  // and not twice.
  EXPECT_EQ(gets("/goals/2/plan/today"), 1u);
  EXPECT_FALSE(showsText("old goal"));
}

TEST_F(TodayTest, ARequestTurnedAwayForAnotherGoalKeepsItsBudgetAndTheSameGoalIsNotAskedTwice) {
  fake.on("GET /api/v1/goals/1/plan/today", test::held(R"({"date": "d"})"));
  fake.on("GET /api/v1/goals/2/plan/today", 200, kDay);
  (void)state.loadToday(1);
  // The next two calls must find goal 1's load still running, since that is what drops the first
  // and puts off the second.
  ASSERT_TRUE(fake.waitHeld(1));
  (void)state.loadToday(1);  // the same goal while it runs: dropped
  (void)state.loadToday(2, 45);
  fake.release();
  // No panel is open in this test, so it pumps without until, which would flush a root that does
  // not exist.
  ASSERT_TRUE(pumpUntil([&] { return state.todayGoalId == 2 && !state.todayLoading; }));
  EXPECT_EQ(gets("/goals/1/plan/today"), 1u);
  ASSERT_EQ(gets("/goals/2/plan/today"), 1u);
  // The 45 minutes given while goal 1 was loading survive the wait and reach the later request.
  EXPECT_EQ(seen("GET", "/goals/2/plan/today").at(0).query, "budgetMins=45");
}

TEST_F(TodayTest, AHeldRecordOfAnotherGoalReadsAsNotLoaded) {
  fake.on("GET /api/v1/goals/1/plan/today", 200, R"({"date": "d", "blocks": [{"kind": "new", "title": "old goal", "estMins": 30}]})");
  fake.on("GET /api/v1/goals/2/plan/today", test::held(kDay));
  // Here goal 1's day is fully loaded before the panel opens, and goal 2's reply is the one held.
  // Anything drawn in between could only come from the old record, so the placeholder must show
  // instead.
  app::test::run(state.loadToday(1));
  open(2);
  ASSERT_TRUE(fake.waitHeld(1));
  EXPECT_EQ(nodes("loading block").size(), 1u);
  EXPECT_FALSE(showsText("old goal"));
  fake.release();
  ASSERT_TRUE(until([&] { return labelOf("headline") == "50m"; }));
}

}  // namespace
}  // namespace plumo::desk

// Desk loaders against the real engine and a fake learning service: the shared frame (guard,
// error text, console line, end), goals with their placeholders, course matching, notifications,
// and the single-flight rules of the plan surfaces.
#include <gtest/gtest.h>

#include <fstream>

#include "app/bridge/engine_calls.h"
#include "app/bridge/errors.h"
#include "tests/app/state/desk_fixture.h"

namespace plumo::app::test {
namespace {

using Reply = plumo::test::FakeDrema::Reply;

// One row of the table that two tests below run through, with a fresh state for the row. `prepare`
// puts in place what the loader needs before it asks `route`, `load` passes the force flag on,
// `error` hands back the surface's own error field, to be read once the load has ended, and `line`
// is the console prefix that stands before the exception's text.
struct LoaderCase {
  const char* name;
  const char* route;
  std::function<void(AppState&)> prepare;
  std::function<async::Task<void>(AppState&, bool force)> load;
  std::function<std::optional<std::string>&(AppState&)> error;
  const char* line;
};

// The rows' routes are spelled with course 7, so the state must already hold that id when the load
// starts; otherwise the request would not match the route that the fake answers and counts.
void onCourse7(AppState& s) { s.resolvedCourseId = 7; }

// The `error` lambdas spell out `auto&` because a plain lambda would return a copy of the
// optional, and the non-const reference in LoaderCase cannot bind to a copy. A new loader that
// shares the guard, error, console line and end joins both table tests by getting a row here.
std::vector<LoaderCase> loaderCases() {
  return {{"goals", "GET /api/v1/goals", [](AppState&) {}, [](AppState& s, bool f) { return s.loadGoals(f); },
           [](AppState & s) -> auto& {return s.goalsError;
}
, "[Drema] goals load failed: "
}  // namespace
, {"dashboard", "GET /api/v1/courses/7/dashboard", onCourse7,
   [](AppState& s, bool f) { return s.loadStudyDashboard(f); }, [](AppState& s) -> auto& {return s.studyDashboardError;
}  // namespace plumo::app::test
, "[Drema] dashboard load failed: "
}
, {"notifications", "GET /api/v1/courses/7/notifications",
   [](AppState& s) {
     onCourse7(s);
     s.profileGoal = "jee";
   },
   [](AppState& s, bool f) { return s.loadNotifications(f); }, [](AppState& s) -> auto& {return s.notificationsError;
}
, "[Drema] notifications load failed: "
}
, {"syllabus", "GET /api/v1/courses/7/syllabus", onCourse7, [](AppState& s, bool f) { return s.loadSyllabus(f); },
   [](AppState& s) -> auto& {return s.syllabusError;
}
, "[Drema] syllabus load failed: "
}
, {"diagnostic", "GET /api/v1/courses/7/preliminary-assessment",
   [](AppState& s) {
     onCourse7(s);
     s.studyDashboard = DremaStudyDashboard{};
   },
   [](AppState& s, bool f) { return s.loadDiagnostic(f); }, [](AppState& s) -> auto& {return s.diagnosticError;
}
, "[Drema] diagnostic load failed: "
}
, {"lesson", "GET /api/v1/courses/7/items/12", onCourse7, [](AppState& s, bool f) { return s.loadLesson(12, f); },
   [](AppState& s) -> auto& {return s.lessonError;
}
, "[Drema] lesson load failed: "
}
, {"exam questions", "GET /api/v1/questions", [](AppState&) {},
   [](AppState& s, bool f) { return s.loadExamQuestions(f, "Physics"); },
   [](AppState& s) -> auto& {return s.examQuestionsError;
}
, "[Drema] questions load failed: "
}
, {"papers", "GET /api/v1/papers", [](AppState&) {}, [](AppState& s, bool f) { return s.loadPapers("", "", {}, f); },
   [](AppState& s) -> auto& {return s.papersError;
}
, "[Papers] list failed: "
}
, {"coach", "GET /api/v1/questions", [](AppState&) {},
   [](AppState& s, bool f) { return s.loadCoachQuestions("", "", f); }, [](AppState& s) -> auto& {return s.coachError;
}
, "[Coach] questions load failed: "
}
,
}
;
}

class DeskLoading : public DeskTest {};

// Follows one failure through three calls. The 500 sends one request and sets the error, an
// unforced repeat sends none, and a forced one sends again, so the count goes from `before` to +1,
// +1 and +2.
TEST_F(DeskLoading, AFailureStaysUntilAForcedLoad) {
  for (const auto& c : loaderCases()) {
    SCOPED_TRACE(c.name);
    // A new state for the row, because an error or a course id left by the row before would change
    // whether this load sends anything.
    AppState& s = fresh();
    c.prepare(s);
    fake.on(c.route, 500, R"({"error":"boom"})");
    // Counted from here and not from zero: the fake lives for the whole test, and the exam
    // questions and coach rows ask the same route, so the later of them starts with requests
    // already logged.
    size_t before = fake.count(c.route);
    std::string out = printed(c.load(s, false));
    EXPECT_EQ(c.error(s), "boom");
    // The console line keeps the status with the message, while the error field above holds the
    // service's text alone.
    EXPECT_NE(out.find(std::string(c.line) + "DremaException(500: boom)\n"), std::string::npos) << out;
    EXPECT_EQ(fake.count(c.route), before + 1);
    await(c.load(s, false));
    EXPECT_EQ(fake.count(c.route), before + 1) << "an unforced load after a failure sends nothing";
    await(c.load(s, true));
    EXPECT_EQ(fake.count(c.route), before + 2) << "a forced load fetches again";
    drain(s);
  }
}

// Single flight holds even against force: while a load waits for its reply, a forced call ends at
// once and adds no request.
TEST_F(DeskLoading, ACallWhileLoadingReturnsAtOnce) {
  for (const auto& c : loaderCases()) {
    SCOPED_TRACE(c.name);
    // The row has a fake of its own, so held replies and counts start from nothing. Its address
    // must be in the environment before the state created below first uses the service.
    plumo::test::FakeDrema held;
    ::setenv("PLUMO_DREMA_URL", held.url().c_str(), 1);
    AppState& s = fresh();
    c.prepare(s);
    // The first `true` makes the fake keep the reply back until release(). The body need not suit
    // the loader, as nothing here looks at the result, just at the number of requests.
    held.on(c.route, Reply{200, "[]", true, false, {}});
    auto first = c.load(s, false);
    ASSERT_TRUE(held.waitHeld(1));
    auto again = c.load(s, true);
    // Checked without running the main context in between, so the second call must have ended
    // without waiting for anything.
    EXPECT_TRUE(again.done());
    held.release();
    settle(first);
    EXPECT_EQ(held.count(c.route), 1u);
    drain(s);
    // The state has to go before `held` leaves scope at the end of the row: its open connections
    // would otherwise make the fake wait out their keep-alive, as in the fixture's destructor.
    second.reset();
  }
  ::setenv("PLUMO_DREMA_URL", fake.url().c_str(), 1);
}

// Tells two failures before the request apart: nobody signed in, and a Google user for whom no
// token can be had. The fixture removed the stored refresh token, so the second exchange has
// nothing to start from; compare googleUnreachable(), which writes one and gets the no-connection
// text instead.
TEST_F(DeskLoading, SignInFailuresReadAsTheLoadersOwnMessages) {
  signOut();
  std::string out = printed(state.loadGoals());
  EXPECT_EQ(state.goalsError, "Exception: sign in to manage goals");
  EXPECT_NE(out.find("[Drema] goals load failed: Exception: sign in to manage goals\n"), std::string::npos) << out;

  state.user = bridge::UserInfoDto{"u1", "Asha", "google"};
  // A reload and not loadGoals(), since an unforced load after a failure sends nothing and would
  // leave the first message standing.
  await(state.reloadGoals());
  EXPECT_EQ(state.goalsError, "Exception: couldn't reach your account");
  EXPECT_FALSE(state.goalsLoading);
}

// The match ignores the spaces around " General notes ". The placeholder disappears from the list
// whether or not the service manages to delete it, and the goal that remains becomes the profile
// goal.
TEST_F(DeskLoading, PlaceholderGoalsAreHiddenAndDeleted) {
  fake.on("GET /api/v1/goals", 200, R"([{"id": 1, "goal": " General notes "}, {"id": 2, "goal": "JEE 2025"}])");
  // The delete is made to fail on purpose, to show that its outcome does not reach goalsError.
  fake.on("DELETE /api/v1/goals/1", 500, "{}");
  await(state.loadGoals());
  ASSERT_EQ(state.goals.size(), 1u);
  EXPECT_EQ(state.goals[0].goal, "JEE 2025");
  EXPECT_EQ(fake.count("DELETE /api/v1/goals/1"), 1u);
  EXPECT_FALSE(state.goalsError) << "a failed delete is not the surface's failure";
  EXPECT_EQ(state.profileGoal, "JEE 2025");
}

// With the placeholder gone no goal is left, so the profile goal is created on the service: "  jee
// " is trimmed and posted as "jee", and the goal in the reply, id 9, becomes the whole list.
TEST_F(DeskLoading, ALonePlaceholderGivesWayToTheProfileGoal) {
  state.profileGoal = "  jee ";
  fake.on("GET /api/v1/goals", 200, R"([{"id": 1, "goal": "Daily study help"}])");
  fake.on("POST /api/v1/goals", 200, R"({"id": 9, "goal": "jee"})");
  await(state.loadGoals());
  ASSERT_EQ(fake.count("POST /api/v1/goals"), 1u);
  for (const auto& seen : fake.log()) {
    if (seen.method == "POST") {
      // Compared as a whole object, so an extra field in the request would fail the test as well.
      EXPECT_EQ(nlohmann::json::parse(seen.body), nlohmann::json({{"goal", "jee"}}));
    }
  }
  ASSERT_EQ(state.goals.size(), 1u);
  EXPECT_EQ(state.goals[0].id, 9);
}

// The empty list would normally have the profile goal posted, as in the test above. A placeholder
// there must not be, or the load would create the very kind of goal that it otherwise deletes.
TEST_F(DeskLoading, APlaceholderProfileGoalIsNotesMode) {
  state.profileGoal = "General notes";
  fake.on("GET /api/v1/goals", 200, "[]");
  await(state.loadGoals());
  EXPECT_EQ(fake.count("POST /api/v1/goals"), 0u);
  EXPECT_TRUE(state.goals.empty());
  EXPECT_TRUE(state.isNotesMode());
}

// Two courses match "jee" when case is ignored, 5 and 6, and the first in the list wins. With no
// match the load fails before a dashboard is asked for and no course id is kept.
TEST_F(DeskLoading, TheProfileGoalFindsItsCourseWhateverTheCase) {
  fake.on("GET /api/v1/courses", 200,
          R"([{"id": 3, "examType": "NEET"}, {"id": 5, "examType": "JEE"}, {"id": 6, "examType": "JEE"}])");
  fake.on("GET /api/v1/courses/5/dashboard", 200, R"({"courseId": 5, "examType": "JEE"})");
  state.profileGoal = "jee";
  await(state.loadStudyDashboard());
  ASSERT_TRUE(state.studyDashboard);
  EXPECT_EQ(state.resolvedCourseId, 5);

  // A fresh state, because the first one has already resolved course 5 and would not have to look
  // it up again.
  AppState& s = fresh();
  s.profileGoal = " jee ";
  fake.on("GET /api/v1/courses", 200, R"([{"id": 3, "examType": "NEET"}])");
  await(s.loadStudyDashboard());
  // The message quotes the goal without its outer spaces: " jee " reads as "jee".
  EXPECT_EQ(s.studyDashboardError, "Exception: No jee content available yet.");
  EXPECT_FALSE(s.resolvedCourseId);
}

TEST_F(DeskLoading, OpenToDosBecomeOneNudge) {
  struct Case {
    int open;
    const char* body;
  } cases[] = {{3, "3 things still on your checklist."}, {1, "1 thing still on your checklist."}};
  for (const auto& c : cases) {
    AppState& s = fresh();
    for (int i = 0; i < c.open; ++i) s.addTodo("task " + std::to_string(i));
    s.addTodo("done already");
    // Positions count from zero. In the first case there are four to-dos and toggling position 3
    // leaves three open; in the second there are two, and one stays open.
    s.toggleTodo(c.open);
    await(s.loadNotifications());
    ASSERT_EQ(s.notifications.size(), 1u);
    const auto& n = s.notifications[0];
    EXPECT_EQ(n.id, "todos");
    EXPECT_EQ(n.kind, "nudge");
    EXPECT_EQ(n.title, "Today's plan");
    EXPECT_EQ(n.body, c.body);
    EXPECT_EQ(n.action, "todos");
    // The next fresh() shares these preferences, so what this case stored in them would be counted
    // there too.
    state.preferences->clear();
  }
}

// The old entry is planted to show that a refused load empties the list and does not leave stale
// reminders under the error. Unlike the goals' messages, this one carries no "Exception: " prefix.
TEST_F(DeskLoading, NotificationsNeedASignIn) {
  state.notifications = {DremaNotification{"old", "", "", "", "", std::nullopt, ""}};
  signOut();
  await(state.loadNotifications());
  EXPECT_TRUE(state.notifications.empty());
  EXPECT_EQ(state.notificationsError, "sign in for reminders");
  EXPECT_FALSE(state.notificationsLoaded);
  EXPECT_FALSE(state.notificationsLoading);
}

// A Google student whose sign-in cannot get through is offline, not signed out; a guest still
// needs the sign-in.
TEST_F(DeskLoading, ASignInThatCannotConnectReadsAsNoConnection) {
  // A refresh token is stored but the refresh address has no listener, so the exchange fails for
  // want of a connection. The same cause must read alike on both surfaces, apart from the prefix
  // on the goals' error.
  googleUnreachable();
  state.profileGoal = "jee";
  await(state.loadNotifications(true));
  EXPECT_TRUE(state.dremaUnreachable());
  EXPECT_EQ(state.notificationsError, "no connection to the learning service");
  EXPECT_FALSE(state.notificationsLoaded);
  await(state.loadGoals(true));
  EXPECT_EQ(state.goalsError, "Exception: no connection to the learning service");

  // Without the user the same state is a guest again. The load has to be forced, or the error from
  // before would simply stay.
  state.user.reset();
  await(state.loadNotifications(true));
  EXPECT_EQ(state.notificationsError, "sign in for reminders");
}

// The course id is set by hand so that no course lookup comes first, and the error can come from
// the sign-in alone. The second half removes the user and expects the guest's message for the same
// load.
TEST_F(DeskLoading, ADashboardWhoseSignInCannotConnectReadsAsNoConnection) {
  googleUnreachable();
  state.resolvedCourseId = 7;
  await(state.loadStudyDashboard(true));
  EXPECT_EQ(state.studyDashboardError, "Exception: no connection to the learning service");

  state.user.reset();
  await(state.loadStudyDashboard(true));
  EXPECT_EQ(state.studyDashboardError, "Exception: sign in for your dashboard");
}

// The goals' progress keeps why it brought none: no connection for the sign-in, the course list's
// own failure with a token; a load that works clears it.
TEST_F(DeskLoading, GoalProgressThatCannotBeFetchedSaysWhy) {
  // The goal names its course itself, 3, and so needs no match in the course list. A failing list
  // is still reported further down, so the list is fetched regardless.
  state.goals = {DremaGoal{1, "JEE", 3, std::nullopt, true, 0, 0, {}}};
  googleUnreachable();
  await(state.loadGoalDashboards(true));
  EXPECT_EQ(state.goalDashboardsError, "no connection to the learning service");
  EXPECT_TRUE(state.goalDashboards.empty());

  // With a token in hand the sign-in no longer stands in the way, and the next error is the one
  // the course list returned.
  state.dremaToken = plumo::test::liveJwt("u1");
  fake.on("GET /api/v1/courses", 500, R"({"error":"boom"})");
  await(state.loadGoalDashboards(true));
  EXPECT_EQ(state.goalDashboardsError, "boom");

  fake.on("GET /api/v1/courses", 200, "[]");
  fake.on("GET /api/v1/courses/3/dashboard", 200, R"({"courseId": 3, "examType": "JEE", "completed": 3, "total": 8})");
  await(state.loadGoalDashboards(true));
  EXPECT_FALSE(state.goalDashboardsError);
  // Dashboards are stored under the goal's id, 1, and not under the course's id, 3.
  EXPECT_EQ(state.goalDashboards.count(1), 1u);
}

// Decides between "no connection" and other failures. For engine errors the text is the evidence:
// a failed connect, lookup or timeout counts, while an answer from Google such as invalid_grant
// does not.
TEST_F(DeskLoading, OnlyAFailureWithNoReplyIsNoConnection) {
  const std::pair<const char*, bool> engineTexts[] = {
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", true},
      {"Could not resolve host: oauth2.example", true},
      {"Operation timed out after 15000 milliseconds with 0 bytes received", true},
      {"Google refresh error: invalid_grant", false},
  };
  for (const auto& [text, offline] : engineTexts)
    EXPECT_EQ(isTransportFailure(std::make_exception_ptr(EngineCallError(text))), offline) << text;
  // For service errors two things must hold together: status 0, meaning no reply came, and a text
  // that begins as a network error. An address refused before sending also has status 0 but is no
  // connection failure, and a 503 is a reply whatever its text says.
  EXPECT_TRUE(isTransportFailure(std::make_exception_ptr(DremaException(0, "network error: reset"))));
  EXPECT_FALSE(isTransportFailure(std::make_exception_ptr(DremaException(0, "the learning service address is not https: x"))));
  EXPECT_FALSE(isTransportFailure(std::make_exception_ptr(DremaException(503, "network error"))));
}

// Holding a token with the service down: the course lookup's failure is the notifications' own,
// not an empty list; the onboarding's question about a course answers no.
TEST_F(DeskLoading, AnUnreachableCourseListIsNotAllCaughtUp) {
  // Has to run before the state's first request, since the address is changed through the
  // environment.
  serviceDown();
  state.profileGoal = "jee";
  await(state.loadNotifications(true));
  EXPECT_TRUE(state.notifications.empty());
  ASSERT_TRUE(state.notificationsError);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix check.
  // What follows the prefix is the HTTP library's wording and is left open.
  EXPECT_EQ(state.notificationsError->rfind("network error: ", 0), 0u) << *state.notificationsError;
  EXPECT_FALSE(state.notificationsLoaded);
  EXPECT_FALSE(await(state.hasCourseForGoal()));
}

// Dismissing hides an entry at once and stores its id, and the reload, for which the service still
// sends "n1", filters it out again.
TEST_F(DeskLoading, ADismissedNotificationStaysHidden) {
  state.resolvedCourseId = 7;
  state.profileGoal = "jee";
  fake.on("GET /api/v1/courses/7/notifications", 200,
          R"({"notifications": [{"id": "n1", "title": "one"}, {"id": "n2", "title": "two"}]})");
  await(state.loadNotifications());
  ASSERT_EQ(state.notifications.size(), 2u);
  state.dismissNotification("n1");
  ASSERT_EQ(state.notifications.size(), 1u);
  // An id that is not in the list is stored all the same, so a notification can be dismissed
  // before it arrives.
  state.dismissNotification("later");
  await(state.reloadNotifications());
  ASSERT_EQ(state.notifications.size(), 1u);
  EXPECT_EQ(state.notifications[0].id, "n2");
  // The stored ids come out sorted: "later" stands before "n1" although it was dismissed second.
  EXPECT_EQ(state.preferences->getStringList("notif_dismissed"), (std::vector<std::string>{"later", "n1"}));
}

// Listeners hear of the first call but not of the second, which finds nothing new to mark.
TEST_F(DeskLoading, MarkingSeenTwiceWritesOnce) {
  state.notifications = {DremaNotification{"n1", "", "", "", "", std::nullopt, ""}};
  int notified = 0;
  state.addListener([&] { ++notified; });
  state.markNotificationsSeen();
  EXPECT_EQ(state.preferences->getStringList("notif_seen"), (std::vector<std::string>{"n1"}));
  // Removing the key makes a second write visible: if the next call stored the list again, the key
  // would be back.
  state.preferences->remove("notif_seen");
  state.markNotificationsSeen();
  EXPECT_FALSE(state.preferences->getStringList("notif_seen")) << "nothing new: no write";
  EXPECT_EQ(notified, 1);
}

// ---- plan surfaces ----

TEST_F(DeskLoading, APaceLoadTurnedAwayForAnotherGoalRunsWhenTheFirstEnds) {
  // One pace load runs at a time. A call for another goal is turned away at once but remembered,
  // while a call for the goal already loading is dropped.
  fake.on("GET /api/v1/goals/1/pace", Reply{200, R"({"daysLeft": 10})", true, false, {}});
  fake.on("GET /api/v1/goals/2/pace", 200, R"({"daysLeft": 20})");
  auto first = state.loadPace(1);
  ASSERT_TRUE(fake.waitHeld(1));
  auto again = state.loadPace(2);
  // Asked after goal 2 on purpose: the repeat for goal 1 must not push the waiting goal 2 out.
  auto same = state.loadPace(1);
  EXPECT_TRUE(again.done());
  EXPECT_TRUE(same.done());
  fake.release();
  settle(first);
  EXPECT_EQ(fake.count("GET /api/v1/goals/1/pace"), 1u) << "the same goal's load is not repeated";
  EXPECT_EQ(fake.count("GET /api/v1/goals/2/pace"), 1u);
  EXPECT_EQ(state.paceByGoal.count(1), 1u);
  EXPECT_EQ(state.paceByGoal.count(2), 1u);
  EXPECT_FALSE(state.paceLoading);
}

// The course list's failure still ends with the loaded flag set, so the unforced second call sends
// nothing and the count stays at 1. Notifications behave differently: a failed load there leaves
// their flag false.
TEST_F(DeskLoading, AFailedCourseListStillMarksDashboardsLoaded) {
  state.goals = {DremaGoal{1, "JEE", std::nullopt, std::nullopt, true, 0, 0, {}}};
  fake.on("GET /api/v1/courses", 500, R"({"error":"down"})");
  std::string out = printed(state.loadGoalDashboards());
  EXPECT_TRUE(state.goalDashboardsLoaded);
  EXPECT_NE(out.find("[Drema] goal dashboards failed: DremaException(500: down)"), std::string::npos) << out;
  await(state.loadGoalDashboards());
  EXPECT_EQ(fake.count("GET /api/v1/courses"), 1u);
}

// Three goals, one dashboard. Goal 1 has no course and finds one by exam type, "  neet " matching
// NEET and taking course 3, the first of two. Goal 2 uses its own course 40, whose failure is
// logged and skipped without hurting the others. Goal 3 has an empty name and matches nothing.
TEST_F(DeskLoading, DashboardsByGoalCourseOrMatchingExamType) {
  state.goals = {DremaGoal{1, "  neet ", std::nullopt, std::nullopt, false, 0, 0, {}},
                 DremaGoal{2, "custom", 40, std::nullopt, true, 0, 0, {}},
                 DremaGoal{3, "", std::nullopt, std::nullopt, false, 0, 0, {}}};
  fake.on("GET /api/v1/courses", 200, R"([{"id": 3, "examType": "NEET"}, {"id": 4, "examType": "NEET"}])");
  fake.on("GET /api/v1/courses/3/dashboard", 200, R"({"courseId": 3, "today": [{"itemId": 11, "title": "a"}]})");
  fake.on("GET /api/v1/courses/40/dashboard", 500, "{}");
  std::string out = printed(state.loadGoalDashboards());
  EXPECT_EQ(state.goalDashboards.size(), 1u);
  EXPECT_EQ(state.goalDashboards.count(1), 1u);
  EXPECT_NE(out.find("[Drema] goal 2 dashboard failed: "), std::string::npos) << out;
  EXPECT_EQ(fake.count("GET /api/v1/courses/4/dashboard"), 0u);
}

// Goal 1 has no dashboard and adds nothing. The tasks take their goal id from the key the
// dashboard is stored under, and keep the order and subject of its `today` list.
TEST_F(DeskLoading, TodayAcrossGoalsTakesOnlyGoalsWithADashboard) {
  state.goals = {DremaGoal{1, "a", std::nullopt, std::nullopt, false, 0, 0, {}},
                 DremaGoal{2, "b", std::nullopt, std::nullopt, false, 0, 0, {}}};
  DremaStudyDashboard d;
  d.today = {{11, "one", "Maths"}, {12, "two", "Physics"}, {13, "three", "Maths"}};
  state.goalDashboards[2] = d;
  auto tasks = state.todayAcrossGoals();
  ASSERT_EQ(tasks.size(), 3u);
  for (const auto& t : tasks) EXPECT_EQ(t.goalId, 2);
  EXPECT_EQ(tasks[1].itemId, 12);
  EXPECT_EQ(tasks[1].subject, "Physics");
}

// Both refusals come before a request: a guest is told to sign in, a signed-in user without a
// token to check the connection. The messages are written for the screen and have no exception
// prefix.
TEST_F(DeskLoading, AddingAGoalNeedsAnAccount) {
  signOut();
  EXPECT_FALSE(await(state.addGoal("JEE")));
  EXPECT_EQ(state.addGoalError, "Sign in with Google to save goals.");
  state.user = bridge::UserInfoDto{"u1", "Asha", "google"};
  EXPECT_FALSE(await(state.addGoal("JEE")));
  EXPECT_EQ(state.addGoalError, "Couldn't reach your account — check your connection and try again.");
  EXPECT_EQ(fake.count("POST /api/v1/goals"), 0u);
}

// A new primary goal makes older results stale. The dashboards' loaded flag falls so that they are
// fetched again, and the course resolved for the previous goal is forgotten, so the next lookup
// starts from NEET.
TEST_F(DeskLoading, AnAddedGoalJoinsTheListAndLeadsTheProfile) {
  state.goalDashboardsLoaded = true;
  state.resolvedCourseId = 3;
  fake.on("POST /api/v1/goals", 200, R"({"id": 4, "goal": "NEET", "isPrimary": true})");
  EXPECT_TRUE(await(state.addGoal("NEET", "2026-05-01")));
  ASSERT_EQ(state.goals.size(), 1u);
  EXPECT_FALSE(state.goalDashboardsLoaded);
  EXPECT_EQ(state.profileGoal, "NEET");
  EXPECT_FALSE(state.resolvedCourseId);
}

// The second call is refused with false while the first is still waiting, and creates no second
// goal. The first then fails, and its end must clear planBuilding or no later build could start.
TEST_F(DeskLoading, BuildingAPlanTwiceAtOnceRefusesTheSecond) {
  fake.on("POST /api/v1/goals", Reply{500, R"({"error":"busy"})", true, false, {}});
  auto first = state.buildCustomPlan("Boards", "all of it", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(fake.waitHeld(1));
  auto again = state.buildCustomPlan("Boards", "all of it", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(again.done());
  EXPECT_FALSE(again.get());
  fake.release();
  EXPECT_FALSE(await(std::move(first)));
  EXPECT_EQ(state.planBuildError, "busy");
  EXPECT_FALSE(state.planBuilding);
  EXPECT_EQ(fake.count("POST /api/v1/goals"), 1u);
}

// The curriculum comes from the product web API through the engine (account token, fresh Google
// ID token); its unsigned course id is saturated into the service's signed one.
TEST_F(DeskLoading, ABuiltPlansCourseIdIsSaturated) {
  // The reply's id is 18446744073709551615, the largest unsigned 64-bit number. The signed type
  // ends at 9223372036854775807, so that is what the PATCH must carry; a plain cast would turn the
  // id into -1.
  plumo::test::FakeServer google, web;
  google.http().Post("/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id_token":"idt"})", "application/json");
  });
  web.http().Post("/curriculum", [&](const httplib::Request& req, httplib::Response& res) {
    web.record(req);
    res.set_content(R"({"courseId": 18446744073709551615, "title": "Boards"})", "application/json");
  });
  // The handlers are registered before the servers start, so no request can arrive while a route
  // is still being added.
  google.start();
  web.start();
  ::setenv("PLUMO_GOOGLE_TOKEN_URL", (google.url() + "/token").c_str(), 1);
  ::setenv("PLUMO_GOOGLE_CLIENT_ID", "cid", 1);
  ::setenv("PLUMO_GOOGLE_CLIENT_SECRET", "csecret", 1);
  std::ofstream(deskTokenDir() + "/google_refresh.json") << R"({"refresh_token":"rt"})";
  authSaveToken(plumo::test::liveJwt("account"));
  auto bases = serviceBases();
  // Swaps the web address alone and keeps the other two. The bases are shared by the whole
  // process, so they are put back right after the build, ahead of the assertions, which could
  // leave the test early.
  setServiceBases({web.url(), bases.tutorService, bases.learningService});
  fake.on("POST /api/v1/goals", 200, R"({"id": 6, "goal": "Boards"})");
  fake.on("PATCH /api/v1/goals/6", 200, R"({"id": 6, "goal": "Boards", "isPrimary": true})");
  fake.on("GET /api/v1/goals", 200,
          R"([{"id": 6, "goal": "Boards", "courseId": 9223372036854775807, "isPrimary": true}])");
  fake.on("GET /api/v1/courses", 200, "[]");
  state.resolvedCourseId = 3;
  bool built = await(state.buildCustomPlan("Boards", "all chapters", std::nullopt, std::nullopt, std::nullopt));
  setServiceBases(bases);
  EXPECT_TRUE(built) << state.planBuildError.value_or("");
  ASSERT_EQ(web.seen().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(web.seen()[0].body)["goal"], "Boards");
  // Without this flag the checks inside the loop would pass unnoticed if no PATCH had been sent at
  // all.
  bool patched = false;
  for (const auto& r : fake.log()) {
    if (r.method != "PATCH") continue;
    patched = true;
    auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["courseId"].get<int64_t>(), 9223372036854775807);
    EXPECT_EQ(body["isPrimary"], true);
  }
  EXPECT_TRUE(patched);
  // The built plan became the primary goal, so the course resolved before it, 3, no longer
  // applies.
  EXPECT_FALSE(state.resolvedCourseId);
  EXPECT_TRUE(state.goalDashboardsLoaded);
  EXPECT_FALSE(state.planBuilding);
}

// The whole log is checked, not one route, so a request of another kind would fail this too.
TEST_F(DeskLoading, ApplyingWithoutAProposalAsksNothing) {
  EXPECT_FALSE(await(state.applyRevision(1)));
  EXPECT_TRUE(fake.log().empty());
}

// Answers are keyed by position in the question list, and sent by question id. Position 1 of four
// becomes id 101 with choice 2; positions 5 and -1 lie outside 0 to 3 and are left out of the
// request.
TEST_F(DeskLoading, ADiagnosticAnswerOutsideTheQuestionsIsDropped) {
  state.resolvedCourseId = 7;
  fake.on("POST /api/v1/courses/7/preliminary-assessment", 200,
          R"({"level": "intermediate", "correct": 1, "total": 4})");
  fake.on("GET /api/v1/courses/7/dashboard", 200, R"({"courseId": 7})");
  std::vector<DremaQuestion> four(4);
  for (int i = 0; i < 4; ++i) four[static_cast<size_t>(i)].id = 100 + i;
  await(state.gradeDiagnostic(four, {{1, 2}, {5, 0}, {-1, 1}}));
  EXPECT_EQ(state.diagnosticLevel, "intermediate");
  bool seen = false;
  for (const auto& r : fake.log()) {
    if (r.method != "POST" || r.path != "/api/v1/courses/7/preliminary-assessment") continue;
    seen = true;
    EXPECT_EQ(nlohmann::json::parse(r.body)["answers"], nlohmann::json::parse(R"([{"questionId": 101, "choice": 2}])"));
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace plumo::app::test

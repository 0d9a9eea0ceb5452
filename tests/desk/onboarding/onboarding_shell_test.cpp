// Finishing onboarding through the home shell on a real state and the fake learning service:
// the profile stored and sent, "onboarded" set, and the placement check for a signed-in student
// whose goal has a course, the desk for a guest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/native_field.h"
#include "ui/root.h"
#include "velmara/shell/home_shell.h"

namespace plumo::canvas {
namespace {

using desk::test::find;

// Runs onboarding inside the whole home shell, with the app state and the fake service coming from
// the DeskTest base. A test first sets up the user and the service's replies, then calls show(),
// finish() to walk the steps, and settleOn() to wait for the window that follows. Only then does
// it read the stored preferences and, after drain(), the requests the fake logged. The notebook
// underneath is a stub with a single empty page.
struct OnboardingShell : app::test::DeskTest {
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  std::vector<app::StrokeList> pages = std::vector<app::StrokeList>(1);

  void show() {
    auto m = std::make_shared<NotebookModel>();
    m->pageCount = [] { return 1; };
    m->pageIndex = [] { return 0; };
    // The return type is spelled out because a lambda would otherwise return a copy, and the
    // reference handed to the caller would dangle.
    m->strokes = [this](int p) -> const app::StrokeList& { return pages[p]; };
    m->brush = [] { return app::BrushConfig{}; };
    m->commit = [](int, app::CommittedStroke) -> async::Task<void> { co_return; };
    // Stands in for stroke shaping: one point per raw sample, each with the full radius.
    auto echo = [](const std::vector<RawSample>& raw, double maxR, double) {
      std::vector<app::SP> out;
      for (const auto& s : raw) out.push_back({s.x, s.y, maxR});
      return out;
    };
    HomeShellProps p;
    p.notebook = {m, echo, [] { return int64_t{0}; }};
    p.showOnboarding = true;
    p.state = &state;
    p.hooks.hasCourseForGoal = [this](std::string) { return state.hasCourseForGoal(); };
    p.loadMode = [] { return std::optional<app::AppMode>(app::AppMode::app); };
    p.saveMode = [](app::AppMode) {};
    root.resize({1280, 900});
    root.setContent(homeShell(std::move(p)));
    root.flush();
    // Advancing by zero lets work that is already due run without moving the time; the second
    // flush brings its results into the tree.
    clock.advance(async::Millis(0));
    root.flush();
  }
  void press(const std::string& role, const std::string& label) {
    auto n = find(root, role, label);
    // Guards the dereference below. It returns from press() only, so the calling test goes on
    // after a failure.
    ASSERT_TRUE(n) << role << " " << label << "\n" << root.semanticDump();
    desk::test::tap(root, *n);
  }
  // Leaves the stage untouched, so the tests that use it expect the default, "High school".
  void finish(const std::string& name, const std::string& goal) {
    ASSERT_TRUE(find(root, "title", "Set up your desk")) << root.semanticDump();
    ASSERT_FALSE(root.nativeFields().placed().empty());
    root.nativeFields().placed().front().props->controller->setText(name);
    root.flush();
    press("button", "Continue");
    press("purpose", goal);
    press("button", "Continue");
    press("button", "Open my notebook");
    // A second press while the shell finishes does nothing.
    if (find(root, "button", "Open my notebook")) press("button", "Open my notebook");
  }
  // Windows are matched by their label, except the desk, which is recognised by its dashboard
  // role.
  bool showsWindow(const std::string& name) {
    for (const auto& n : root.semantics()) {
      if (n.label == name || (name == "desk" && n.role == "dashboard")) return true;
    }
    return false;
  }
  // Waits for both conditions at once: the onboarding title gone and the wanted window present.
  // Each round runs due work and flushes before it looks.
  bool settleOn(const std::string& window) {
    return pumpUntil([&] {
      clock.advance(async::Millis(0));
      root.flush();
      return !find(root, "title", "Set up your desk") && showsWindow(window);
    });
  }
};

TEST_F(OnboardingShell, ASignedInStudentWithACourseGoesToThePlacementCheck) {
  // Onboarding does not ask for the age, so a stored one must come through unchanged; it is
  // checked again below.
  state.preferences->setString("profile_age", "15");
  state.user = bridge::UserInfoDto{"u1", "Ananya", "google"};
  // JEE is deliberately the second course: the replies below exist for course 5 only, so taking
  // the first in the list would not reach the placement check.
  fake.on("GET /api/v1/courses", 200, R"([{"id": 3, "examType": "NEET"}, {"id": 5, "examType": "JEE"}])");
  fake.on("PUT /api/v1/users/profile", 200, "{}");
  fake.on("GET /api/v1/courses/5/dashboard", 200, R"({"courseId": 5})");
  fake.on("GET /api/v1/courses/5/preliminary-assessment", 200,
          R"([{"id": 1, "subject": "Physics", "questionText": "Pick one", "options": [{"label": "A", "text": "1"}]}])");
  show();
  finish(" Ananya ", "JEE");
  // The placement check's window, showing its first question.
  ASSERT_TRUE(settleOn("Let\u2019s find where to begin")) << root.semanticDump();
  EXPECT_FALSE(showsWindow("desk"));
  EXPECT_EQ(pref("profile_name"), "Ananya");
  EXPECT_EQ(pref("profile_stage"), "High school");
  EXPECT_EQ(pref("profile_goal"), "JEE");
  EXPECT_EQ(pref("profile_age"), "15");
  EXPECT_EQ(state.preferences->getBool("onboarded"), true);
  // The profile request may still be under way when the window appears, so the log is read only
  // after this.
  drain(state);
  ASSERT_EQ(fake.count("PUT /api/v1/users/profile"), 1u);
  nlohmann::json body;
  // Exactly one profile PUT was asserted above, so the body found here is that one.
  for (const auto& r : fake.log()) {
    if (r.method == "PUT") body = nlohmann::json::parse(r.body);
  }
  EXPECT_EQ(body["role"], "STUDENT");
  EXPECT_EQ(body["name"], "Ananya");
  EXPECT_EQ(body["goal"], "JEE");
  EXPECT_EQ(body["standard"], "High school");
  // Details that onboarding never asks for go out as empty strings. A missing key would read as
  // null here and fail the comparison.
  for (const char* empty : {"mobile", "city", "state", "country", "pincode"}) EXPECT_EQ(body[empty], "") << empty;
}

TEST_F(OnboardingShell, AGuestLandsOnTheDeskAndSendsNothing) {
  signOut();
  show();
  finish("Ananya", "JEE");
  ASSERT_TRUE(settleOn("desk")) << root.semanticDump();
  EXPECT_TRUE(find(root, "tile", "Warm up"));
  EXPECT_EQ(state.preferences->getBool("onboarded"), true);
  EXPECT_EQ(pref("profile_goal"), "JEE");
  drain(state);
  // Counted after drain(), so a late request would be caught as well. The goal is kept in the
  // preferences all the same.
  EXPECT_EQ(fake.count("PUT /api/v1/users/profile"), 0u);
  EXPECT_EQ(fake.count("GET /api/v1/courses"), 0u);
}

TEST_F(OnboardingShell, TheCardOpensTheGameWindowAndCloseReturns) {
  signOut();
  show();
  finish("Ananya", "UPSC");
  ASSERT_TRUE(settleOn("desk"));
  press("button", "Play");
  // Either game may be the one selected when the window opens, so both are accepted.
  EXPECT_TRUE(find(root, "pill selected", "Number slide") || find(root, "pill selected", "Steady hand"))
      << root.semanticDump();
  press("button", "Close");
  EXPECT_TRUE(showsWindow("desk"));
  EXPECT_FALSE(find(root, "pill", "Number slide"));
}

}  // namespace
}  // namespace plumo::canvas

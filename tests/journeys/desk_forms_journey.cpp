// The desk's forms in the window's smallest size (800 x 600): a form taller than the window scrolls
// inside it, so its last control can be reached with the wheel and pressed; a sheet over a form
// keeps its own controls.
#include <algorithm>
#include <thread>

#include "tests/journeys/desk_journey.h"

// After the test headers: Xlib's macros (None) clash with names in them.
#include <X11/Xlib.h>

namespace plumo::journey {
namespace {

class DeskForms : public DeskJourney {
 protected:
  DeskForms() {
    // The window opens at its minimum size on a screen this small.
    screenWidth = 800;
    screenHeight = 600;
  }
  void SetUp() override {
    DeskJourney::SetUp();
    // The window's shadow reaches past the screen, where a grab of it is refused: the refusal then
    // only leaves the grab out instead of ending the journey.
    previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    DeskJourney::TearDown();
    XSetErrorHandler(previous_);
  }
  // The lowest row a control can sit on and still be seen: the window's bottom or the screen's.
  int visibleBottom() {
    int x = 0, y = 0, w = 0, h = 0;
    screen->window(x, y, w, h);
    return std::min(y + h, screenHeight);
  }
  // A returning student's goals with the custom plan form open, its fields on screen.
  void customPlanForm() {
    seedAccount(dataDir, {"token.json", "google_refresh.json"});
    launch({}, services("journey-client"));
    tap(named("link", "Preparing for an exam? Add a goal"), "the desk's way to the goals", 30s);
    tap(named("push button", "+ Add a goal"), "the goals' add button");
    tap(named("radio button", "Build a custom plan"), "the custom plan choice");
  }
  // Whether the service was asked `request` ("METHOD /path" prefix) within a few seconds.
  bool asked(const std::string& request) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      for (const auto& r : service.requests())
        if (r.rfind(request, 0) == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  XErrorHandler previous_ = nullptr;
};

TEST_F(DeskForms, TheGoalFormScrollsToItsBuildButtonInTheSmallestWindow) {
  customPlanForm();
  tap(nameStarts("text", "Goal name"), "the goal's name field");
  hands->type("Optics");
  Node form = need(named("panel", "New goal"), "the new goal form");
  Node source = need(named("scroll pane", ""), "the pasted text field");
  hands->tap(source.centreX(), source.centreY());
  hands->type("Lenses and mirrors");

  auto build = named("push button", "Build with Ruvo");
  Node button = need(build, "the form's Build with Ruvo");
  ASSERT_GT(button.y + button.height, visibleBottom()) << "the form fits the window: nothing to scroll to";

  // Beside the fields (a native field keeps the wheel), inside the goals' pane.
  const int wheelX = form.x - 12, wheelY = form.y;
  bool reached = false;
  for (int turn = 0; turn < 40 && !reached; ++turn) {
    hands->wheel(wheelX, wheelY, 3);
    std::this_thread::sleep_for(100ms);
    if (auto now = a11y->waitFor(build, 2s)) {
      button = *now;
      reached = button.y >= 0 && button.y + button.height <= visibleBottom();
    }
  }
  ASSERT_TRUE(reached) << "the wheel never brought the button into the window; it stays at y " << button.y;
  settledShot("scrolled to the build button");
  ASSERT_TRUE(button.enabled) << "the filled-in form's button is not enabled";
  hands->tap(button.centreX(), button.centreY());
  EXPECT_TRUE(asked("POST /api/v1/goals")) << "the button's press never asked the service for the goal";
}

// The time sheet opened over the form: the form's fields (native widgets, above all the window
// paints) stay under the sheet instead of over its Save.
TEST_F(DeskForms, TheTimeSheetOverTheFormKeepsItsSaveButton) {
  customPlanForm();
  need(named("scroll pane", ""), "the form's pasted text field");
  tap(named("push button", "How much time do you have?"), "the goal card's time line");
  tap(named("radio button", "1 h"), "an hour on a weekday");
  Node save = need(named("push button", "Save"), "the time sheet's Save");
  EXPECT_TRUE(gone(named("scroll pane", ""), 5s)) << "the form's text field still shows over the sheet";
  EXPECT_TRUE(gone(nameStarts("text", "Goal name"), 5s)) << "the form's name field still shows over the sheet";
  hands->tap(save.centreX(), save.centreY());
  EXPECT_TRUE(asked("PATCH /api/v1/goals/")) << "Save never sent the goal's time";
  EXPECT_TRUE(gone(named("push button", "Save"), 5s)) << "the sheet stayed open";
  need(named("scroll pane", ""), "the form's text field back once the sheet closed");
}

}  // namespace
}  // namespace plumo::journey

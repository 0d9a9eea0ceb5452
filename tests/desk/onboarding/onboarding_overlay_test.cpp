// The onboarding steps headless: the name check, trimming, the defaults, the layouts by the
// window's width, going back, and finishing once while the owner works.
#include "desk/onboarding/onboarding_overlay.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "tests/desk/semantics.h"
#include "ui/native_field.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

// Drives the onboarding steps through a UiRoot on a fake scheduler: the tests look up nodes by
// role and label in the semantic tree, tap them, and compare what onComplete was given. The
// fixture's show() mounts the overlay with a callback that records each finish and then returns
// either a ready task or one the test settles itself through pending. A test must call show()
// before it types or presses, because both need a tree that has been laid out.
struct Finished {
  std::string name, stage, goal;
  bool operator==(const Finished&) const = default;
};

struct OnboardingTest : ::testing::Test {
  async::FakeScheduler clock;
  // The order of these members matters: scoped and root are built from clock, and reverse
  // destruction takes them down before it.
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  std::vector<Finished> finished;
  // Settles the task of the latest held finish. Empty until onComplete runs with holdCompletion
  // set; a further held finish replaces it.
  std::optional<async::Completer<void>> pending;
  bool holdCompletion = false;

  // May be called again within a test to change the window size. The overlay is then set anew, yet
  // TabsAndChipsMarkThePastSteps expects the step and the name to survive that.
  void show(double width, double height = 1000) {
    root.resize({width, height});
    root.setContent(onboardingOverlay({.onComplete = [this](std::string n, std::string s, std::string g) {
      // Recorded before the branch, so a finish that is still held already counts.
      finished.push_back({n, s, g});
      if (!holdCompletion) return async::ready();
      auto [task, done] = async::makePending<void>();
      pending = std::move(done);
      // The move is needed: a structured binding is not moved implicitly on return.
      return std::move(task);
    }}));
    root.flush();
  }
  // A missing node fails the test without ending it, and an empty node is returned, so later
  // failures in the same test may only follow from the first.
  ui::SemanticNode node(const std::string& role, const std::string& label) {
    auto n = test::find(root, role, label);
    EXPECT_TRUE(n) << role << " " << label << "\n" << root.semanticDump();
    return n.value_or(ui::SemanticNode{});
  }
  void press(const std::string& label) { test::tap(root, node("button", label)); }
  void type(const std::string& text) {
    // ASSERT leaves only type(), not the calling test, but it keeps front() from running on an
    // empty list.
    ASSERT_FALSE(root.nativeFields().placed().empty());
    root.nativeFields().placed().front().props->controller->setText(text);
    root.flush();
  }
  bool enabled(const std::string& label) { return test::find(root, "button", label).has_value(); }
  bool disabled(const std::string& label) { return test::find(root, "button disabled", label).has_value(); }
  // Must start on the first step. The first Continue leaves the name step, the second leaves the
  // goal step with whatever goal is selected there.
  void toReady(const std::string& name) {
    type(name);
    press("Continue");
    press("Continue");
  }
};

TEST_F(OnboardingTest, ContinueNeedsANameThatIsNotOnlySpaces) {
  show(1280);
  EXPECT_TRUE(test::find(root, "title", "Set up your desk"));
  EXPECT_TRUE(disabled("Continue"));
  type("   ");
  EXPECT_TRUE(disabled("Continue"));
  // Tapping the disabled button must not move on, so the first step's title is checked again.
  test::tap(root, node("button disabled", "Continue"));
  EXPECT_TRUE(test::find(root, "title", "Set up your desk"));
  type("A");
  EXPECT_TRUE(enabled("Continue"));
  EXPECT_FALSE(test::find(root, "button", "Back"));
}

TEST_F(OnboardingTest, UntouchedChoicesAndATrimmedName) {
  show(1280);
  EXPECT_TRUE(test::find(root, "chip selected", "High school"));
  toReady(" Ananya ");
  EXPECT_TRUE(test::find(root, "title", "Your desk is ready."));
  EXPECT_TRUE(test::find(root, "summary Name", "Ananya"));
  EXPECT_TRUE(test::find(root, "summary Studying for", "NEET"));
  EXPECT_TRUE(test::find(root, "summary Stage", "High school"));
  press("Open my notebook");
  EXPECT_EQ(finished, (std::vector<Finished>{{"Ananya", "High school", "NEET"}}));
}

TEST_F(OnboardingTest, ChoicesAreHandedOnAsShown) {
  show(1280);
  type("Ravi");
  test::tap(root, node("chip", "College"));
  EXPECT_TRUE(test::find(root, "chip selected", "College"));
  press("Continue");
  EXPECT_TRUE(test::find(root, "purpose selected", "NEET"));
  test::tap(root, node("purpose", "K\u201312 subjects"));
  EXPECT_TRUE(test::find(root, "purpose selected", "K\u201312 subjects"));
  EXPECT_FALSE(test::find(root, "purpose selected", "NEET"));
  press("Continue");
  press("Open my notebook");
  EXPECT_EQ(finished, (std::vector<Finished>{{"Ravi", "College", "K\u201312 subjects"}}));
}

TEST_F(OnboardingTest, BackKeepsTheAnswers) {
  show(1280);
  type("Ananya");
  test::tap(root, node("chip", "Primary"));
  press("Continue");
  test::tap(root, node("purpose", "JEE"));
  press("Back");
  EXPECT_TRUE(test::find(root, "chip selected", "Primary"));
  EXPECT_EQ(root.nativeFields().placed().front().props->controller->text(), "Ananya");
  EXPECT_TRUE(enabled("Continue"));
  press("Continue");
  EXPECT_TRUE(test::find(root, "purpose selected", "JEE"));
  press("Continue");
  // Two steps back from the summary: first to the goals, then to the name, where no Back is
  // offered.
  press("Back");
  press("Back");
  EXPECT_TRUE(test::find(root, "title", "Set up your desk"));
  EXPECT_FALSE(test::find(root, "button", "Back"));
}

TEST_F(OnboardingTest, LayoutFollowsTheWindowWidth) {
  show(719);
  EXPECT_TRUE(test::find(root, "onboarding", "narrow"));
  EXPECT_TRUE(test::find(root, "step current", "You"));
  EXPECT_FALSE(test::find(root, "tab selected", "You"));
  show(720);
  EXPECT_TRUE(test::find(root, "onboarding", "wide"));
  EXPECT_TRUE(test::find(root, "tab selected", "You"));
  EXPECT_EQ(node("pane", "").rect.width, 576);
  struct Case {
    double window, panel;
  };
  // The panel is the window less 32, held between 280 and 576: 300 gives 268 and is raised to 280,
  // 400 gives 368, and 700 gives 668 and is cut to 576.
  for (Case c : {Case{300, 280}, Case{312, 280}, Case{400, 368}, Case{608, 576}, Case{700, 576}}) {
    EXPECT_EQ(onboardingPanelWidth(c.window), c.panel) << c.window;
    show(c.window);
    EXPECT_EQ(node("onboarding", "narrow").rect.width, c.panel) << c.window;
  }
}

TEST_F(OnboardingTest, TabsAndChipsMarkThePastSteps) {
  show(1280);
  toReady("Ananya");
  EXPECT_TRUE(test::find(root, "tab selected", "Ready"));
  EXPECT_TRUE(test::find(root, "tab", "You"));
  // A narrower window switches the layout and keeps the step.
  show(600);
  EXPECT_TRUE(test::find(root, "step current", "Ready"));
  EXPECT_TRUE(test::find(root, "step", "You"));
  EXPECT_TRUE(test::find(root, "summary Name", "Ananya"));
}

TEST_F(OnboardingTest, AShortWindowScrollsATallOneCentres) {
  show(1280, 300);
  auto panel = node("onboarding", "wide");
  EXPECT_EQ(panel.rect.y, 24);
  // The panel is taller than the 252 pixels left between margins of 24, so it stays at the top
  // margin instead of being centred.
  EXPECT_GT(panel.rect.height, 300 - 48);
  show(1280, 2000);
  panel = node("onboarding", "wide");
  EXPECT_NEAR(panel.rect.y + panel.rect.height / 2, 1000, 1);
}

TEST_F(OnboardingTest, FinishesOnceWhileTheOwnerWorks) {
  holdCompletion = true;
  show(1280);
  toReady("Ananya");
  press("Open my notebook");
  // The first finish is still pending here, so this press must not record a second one. The button
  // keeps its role, which is why press() still finds it.
  press("Open my notebook");
  EXPECT_EQ(finished.size(), 1u);
  ASSERT_TRUE(pending);
  pending->resolve();
  root.flush();
  // Success does not reopen the button: the count stays at one after the task resolves too.
  press("Open my notebook");
  EXPECT_EQ(finished.size(), 1u);
}

TEST_F(OnboardingTest, AFailedFinishAllowsAnotherTry) {
  holdCompletion = true;
  show(1280);
  toReady("Ananya");
  press("Open my notebook");
  pending->reject(std::make_exception_ptr(std::runtime_error("offline")));
  root.flush();
  // After the rejection the same button calls onComplete again with the answers still in place,
  // which makes the second record.
  press("Open my notebook");
  EXPECT_EQ(finished.size(), 2u);
}

}  // namespace
}  // namespace plumo::desk

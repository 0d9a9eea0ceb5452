// The login page's carousel and buttons on the fake clock, without a display.
#include <gtest/gtest.h>

#include "app/auth/login_presenter.h"
#include "base/async/fake_scheduler.h"

namespace plumo::app {
namespace {

using async::Millis;

// Runs a login presenter on a clock that the tests move by hand, and checks the slide, fade, dots
// and sign-in state it reports. The constructor opens it with three hooks that count their calls;
// the sign-in hook also returns a task that stays pending until a test settles it through answer.
// at() goes to an absolute time and whenSlide() steps on from the present one, so the times within
// a test have to run forward. The last test needs no presenter and calls the static width
// function.
class PresenterTest : public ::testing::Test {
 protected:
  PresenterTest() {
    LoginPresenter::Hooks hooks;
    hooks.signIn = [this] {
      ++signIns;
      auto [task, done] = async::makePending<bool>();
      answer = done;
      return std::move(task);
    };
    hooks.done = [this] { ++dones; };
    hooks.changed = [this] { ++changes; };
    presenter = std::make_unique<LoginPresenter>(std::move(hooks), clock);
    presenter->open();
  }
  // Moves the clock to `ms` after opening.
  void at(int ms) { clock.advance(Millis(ms) - clock.monotonicNow()); }
  // The first instant, from now on in steps of 1 ms, at which the slide is `slide`.
  int whenSlide(int slide, int limit = 60'000) {
    while (presenter->slide() != slide && clock.monotonicNow().count() < limit) clock.advance(Millis(1));
    // A slide that never comes ends the search at the limit, so the comparison fails instead of
    // the loop running for ever.
    return static_cast<int>(clock.monotonicNow().count());
  }

  // Declared before the presenter that runs on it, so it is built first and destroyed after it.
  async::FakeScheduler clock;
  std::unique_ptr<LoginPresenter> presenter;
  std::optional<async::Completer<bool>> answer;
  int signIns = 0, dones = 0, changes = 0;
};

TEST_F(PresenterTest, SlidesTurnAfterTheirTimeAndAFadeAndWrapToTheFirst) {
  EXPECT_EQ(presenter->slide(), 0);
  EXPECT_EQ(presenter->fade(), 1.0);
  at(5700);
  EXPECT_DOUBLE_EQ(presenter->fade(), 0.5);  // halfway out
  EXPECT_EQ(whenSlide(1), 5900);
  // 5,900 + 400 in + 5,000 shown + 400 out = 11,700; the time shown differs from slide to slide.
  EXPECT_EQ(whenSlide(2), 11700);
  EXPECT_EQ(whenSlide(6), 37600);
  EXPECT_EQ(whenSlide(0), 42900);
  EXPECT_EQ(presenter->fade(), 0.0);
  at(43300);
  EXPECT_EQ(presenter->fade(), 1.0);
}

TEST_F(PresenterTest, ADotJumpsToItsSlideAndRestartsTheDisplayTime) {
  at(1000);
  presenter->jumpTo(3);
  EXPECT_EQ(whenSlide(3), 1400);
  EXPECT_EQ(whenSlide(4), 8900);  // 400 in, 6,700 shown, 400 out
}

TEST_F(PresenterTest, TheCurrentDotDoesNothing) {
  at(1000);
  presenter->jumpTo(0);
  at(1200);
  EXPECT_EQ(presenter->fade(), 1.0);
  EXPECT_EQ(whenSlide(1), 5900);
}

TEST_F(PresenterTest, AJumpDuringATurnTakesOver) {
  at(5700);  // fading out towards slide 1
  presenter->jumpTo(5);
  // A full 400 ms fade counted from the jump at 5,700, not the 200 ms that were left of the turn.
  EXPECT_EQ(whenSlide(5), 6100);
  at(6600);
  EXPECT_EQ(presenter->slide(), 5);
  EXPECT_EQ(whenSlide(6), 6500 + 6000 + 400);
}

TEST_F(PresenterTest, DotsMoveTheirPillOver250Ms) {
  // The pills start when the slide changes, not when the fade begins at 5,500, so both widths are
  // still the old ones here.
  at(5900);
  EXPECT_EQ(presenter->dotWidth(0), 24);
  EXPECT_EQ(presenter->dotWidth(1), 8);
  at(6025);
  EXPECT_GT(presenter->dotWidth(1), 8);
  EXPECT_LT(presenter->dotWidth(1), 24);
  at(6150);
  EXPECT_EQ(presenter->dotWidth(0), 8);
  EXPECT_EQ(presenter->dotWidth(1), 24);
  EXPECT_EQ(presenter->dotColor(1), ui::Color(0xFF1F2A44));
}

TEST_F(PresenterTest, GoogleSignInIsBusyOnceAndAFailureIsShownUntilTheNextPress) {
  EXPECT_EQ(presenter->googleLabel(), "Sign in with Google");
  presenter->onGoogle();
  presenter->onGoogle();
  EXPECT_EQ(signIns, 1);
  EXPECT_TRUE(presenter->busy());
  EXPECT_EQ(presenter->googleLabel(), "Signing in…");
  answer->resolve(false);
  EXPECT_FALSE(presenter->busy());
  EXPECT_EQ(presenter->error(), "Sign-in failed. Please try again.");
  EXPECT_EQ(dones, 0);
  presenter->onGoogle();
  EXPECT_EQ(presenter->error(), "");
  answer->resolve(true);
  EXPECT_EQ(dones, 1);
}

TEST_F(PresenterTest, StoppingTheWaitFreesTheButtonAndIgnoresTheLateResult) {
  presenter->onGoogle();
  presenter->stopWaiting();
  EXPECT_FALSE(presenter->busy());
  EXPECT_EQ(presenter->googleLabel(), "Sign in with Google");
  // Copied because the next press puts a new completer in answer.
  auto late = *answer;
  presenter->onGoogle();
  EXPECT_EQ(signIns, 2);
  late.resolve(true);
  EXPECT_EQ(dones, 0) << "the sign-in the student stopped waiting for";
  EXPECT_TRUE(presenter->busy());
  answer->resolve(true);
  EXPECT_EQ(dones, 1);
}

TEST_F(PresenterTest, GuestGoesOnWhileSigningIn) {
  presenter->onGoogle();
  presenter->onGuest();
  EXPECT_EQ(dones, 1);
}

TEST_F(PresenterTest, ClosingDuringASignInCallsNothingBack) {
  presenter->onGoogle();
  presenter->close();
  int changesBefore = changes;
  answer->resolve(true);
  // Longer than a whole round of slides, which takes 42,900 ms, so a turn still scheduled would
  // show up in changes.
  clock.advance(Millis(60'000));
  EXPECT_EQ(dones, 0);
  EXPECT_EQ(changes, changesBefore);
  EXPECT_TRUE(presenter->busy());
  EXPECT_EQ(presenter->error(), "");
}

TEST(SlideTextTest, WidthFollowsTheWindowBelow720AndIs620From720) {
  EXPECT_EQ(LoginPresenter::slideTextWidth(700), 636);
  // Below 720 the width is the window's less 64, here 719 - 64 = 655, so it drops by 35 at the
  // switch to 620.
  EXPECT_EQ(LoginPresenter::slideTextWidth(719), 655);
  EXPECT_EQ(LoginPresenter::slideTextWidth(720), 620);
  EXPECT_EQ(LoginPresenter::slideTextWidth(1280), 620);
}

}  // namespace
}  // namespace plumo::app

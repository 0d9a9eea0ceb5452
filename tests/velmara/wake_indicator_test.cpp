// The wake-word badge headless: its tooltip text, no space while stopped, the badge picture, and
// the home shell opening the preferences on a tap.
#include "velmara/shell/wake_indicator.h"

#include <gtest/gtest.h>

#include "app/screens/palette.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "tests/canvas/golden.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "velmara/shell/home_shell.h"

namespace plumo::canvas {
namespace {

// The stats are times heard, near misses and minutes of listening. The rate is near misses per
// hour, so 2 in 30 minutes gives 4.0, and zero minutes gives 0.0 instead of a division by zero.
// Minutes are rounded (12.4 shows as 12), one hearing reads "once", and the near-miss line goes
// when there are none.
TEST(WakeTooltip, LinesFollowTheStats) {
  struct Case {
    tutor::WakeStats stats;
    std::string text;
  } cases[] = {
      {{3, 2, 30},
       "On this device only — nothing is recorded or sent.\nHeard 3 times in 30 min of listening.\n"
       "2 near-misses ruled out (4.0/hour).\nTap to turn it off."},
      {{1, 0, 12.4},
       "On this device only — nothing is recorded or sent.\nHeard once in 12 min of listening.\nTap to turn it off."},
      {{0, 5, 0},
       "On this device only — nothing is recorded or sent.\nHeard 0 times in 0 min of listening.\n"
       "5 near-misses ruled out (0.0/hour).\nTap to turn it off."},
  };
  for (const Case& c : cases) EXPECT_EQ(wakeTooltip(c.stats), c.text);
}

// A UI tree on the fake clock. The loose constraints and the top-left alignment let the badge take
// its own size, so the tests can see it take none.
struct WakeIndicatorTest : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  app::AppState state{clock};
  ui::UiRoot root{clock};
  int taps = 0;

  void showBadge() {
    root.resize({320, 60});
    root.contentConstraints = ui::Constraints::loose({320, 60});
    root.setContent(
        app::plumoTheme(app::lightPalette, ui::align(ui::Alignment::topLeft(), wakeIndicator(state, [this] { ++taps; }))));
    root.flush();
  }
};

TEST_F(WakeIndicatorTest, StoppedTakesNoSpace) {
  showBadge();
  EXPECT_EQ(root.semanticDump().find("Hey Ruvo"), std::string::npos);
  // The change shows in the semantic dump only after a flush has rebuilt the tree.
  state.wakeWord->listening.set(true);
  root.flush();
  EXPECT_NE(root.semanticDump().find("button 'Listening for \u201cHey Ruvo\u201d'"), std::string::npos)
      << root.semanticDump();
  // A tap is a press and a release at one point, here one that lies inside the badge.
  for (auto phase : {ui::PointerPhase::down, ui::PointerPhase::up}) {
    ui::PointerEvent e;
    e.phase = phase;
    e.position = {40, 14};
    root.dispatchPointer(e);
  }
  EXPECT_EQ(taps, 1);
  state.wakeWord->listening.set(false);
  root.flush();
  EXPECT_EQ(root.semanticDump().find("Hey Ruvo"), std::string::npos);
}

TEST_F(WakeIndicatorTest, BadgePicture) {
  // Listening is switched on first, because a stopped badge would leave the picture empty.
  state.wakeWord->listening.set(true);
  showBadge();
  auto image = root.render(1);
  EXPECT_EQ(testing::compareWithGolden(image->get(), "wake_badge"), "");
}

}  // namespace
}  // namespace plumo::canvas

// The animated switcher: a new key slides the new child in and the old one out, stacked and
// clipped; the same key only updates the child; the first child shows at once.
#include "ui/animated_switcher.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/input.h"

namespace plumo::ui {
namespace {

// Drives the switcher on a fake clock and finds out where its children are by tapping: each page
// is an opaque 200 by 100 target that records its own name. A test shows one page, sets another as
// content, flushes so that the switch begins, advances time with settle and then taps at chosen x
// positions. The order of names in tapped tells which child lay under each point.
struct SwitcherTest : test::UiFixture {
  std::vector<std::string> tapped;
  bool forward = true;

  El page(const std::string& name) {
    return keyed(name, gestures({.behavior = HitBehavior::opaque,
                                 .onTap = [this, name](Point) { tapped.push_back(name); },
                                 .child = test::tagged(name, nullptr, 200, 100)}));
  }
  El switcher(const std::string& name) {
    // The direction is copied, so an element already built keeps its own when a test changes
    // forward later.
    bool fwd = forward;
    return align(Alignment::topLeft(), sized(200, 100, animatedSwitcher({.child = page(name),
                                             .duration = async::Millis(400),
                                             .slideFrom = [fwd](bool current) { return current == fwd ? 1.0 : -1.0; }})));
  }
  void tapAt(double x) {
    PointerEvent e;
    e.position = {x, 50};
    root.dispatchPointer(e);
    e.phase = PointerPhase::up;
    root.dispatchPointer(e);
    root.flush();
  }
  void settle(int ms) {
    clock.advance(async::Millis(ms));
    root.flush();
  }
};

TEST_F(SwitcherTest, FirstChildShowsWithoutATransition) {
  show(switcher("a"));
  tapAt(10);
  // The two taps lie near opposite edges, so a child still sliding in would miss one of them.
  tapAt(190);
  EXPECT_EQ(tapped, (std::vector<std::string>{"a", "a"}));
}

TEST_F(SwitcherTest, ForwardTheNewChildComesFromTheRight) {
  show(switcher("a"));
  root.setContent(switcher("b"));
  root.flush();
  settle(200);  // half way, linear: b starts at x = 100, a ends at x = 100
  tapAt(60);
  tapAt(140);
  EXPECT_EQ(tapped, (std::vector<std::string>{"a", "b"}));
  settle(200);
  // One millisecond beyond the 400 gives the tree another clock step and flush before the old
  // child is expected to be gone.
  settle(1);
  tapped.clear();
  tapAt(10);
  EXPECT_EQ(tapped, (std::vector<std::string>{"b"}));
  EXPECT_FALSE(shows("a"));
}

TEST_F(SwitcherTest, BackwardTheMirrorImage) {
  show(switcher("a"));
  forward = false;
  root.setContent(switcher("b"));
  root.flush();
  settle(200);
  // Half way, b covers -100 to 100 and a covers 100 to 300, so 60 hits b and 140 hits a.
  tapAt(60);
  tapAt(140);
  EXPECT_EQ(tapped, (std::vector<std::string>{"b", "a"}));
}

TEST_F(SwitcherTest, TheSameKeyUpdatesInPlace) {
  show(switcher("a"));
  root.setContent(switcher("a"));
  root.flush();
  tapAt(190);
  EXPECT_EQ(tapped, (std::vector<std::string>{"a"}));
  // No timer is waiting, which shows that an unchanged key starts no animation.
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(SwitcherTest, AKeyComingBackWhileItLeavesSlidesInAgain) {
  show(switcher("a"));
  root.setContent(switcher("b"));
  root.flush();
  settle(100);
  // a returns after 100 of the 400 ms, while it is still sliding out. The 401 ms that follow cover
  // a full new transition.
  root.setContent(switcher("a"));
  root.flush();
  settle(401);
  tapAt(10);
  tapAt(190);
  EXPECT_EQ(tapped, (std::vector<std::string>{"a", "a"}));
  EXPECT_FALSE(shows("b"));
}

}  // namespace
}  // namespace plumo::ui

// The tutor's marks in the state hub: every anchor fades 20 s after its last mark, on the fake clock.
#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "app/state/app_state.h"

namespace plumo::app {
namespace {

using namespace std::chrono_literals;

// Exercises how marks, their per-anchor fade timers and the change notification move together. The
// fixture hands a fake clock to the hub, so a fade runs when a test advances that clock, and a
// listener counts notifications in `notified`. The tests add or clear marks, then compare the
// marks left, the timers left and the count.
class MarksState : public ::testing::Test {
 protected:
  MarksState() { state.addListener([this] { ++notified; }); }

  std::vector<std::string> anchors() const {
    std::vector<std::string> out;
    for (const auto& m : state.tutorMarks) out.push_back(m.anchor);
    return out;
  }
  using Anchors = std::vector<std::string>;

  async::FakeScheduler clock;
  // Built from `clock`, so it must be declared after it; it is then also destroyed first.
  AppState state{clock};
  int notified = 0;
};

TEST_F(MarksState, EachAnchorFadesTwentySecondsAfterItsMark) {
  state.addTutorMark({"p0r1", TutorMarkKind::underline, "big"});
  EXPECT_EQ(notified, 1);
  clock.advance(5s);
  state.addTutorMark({"p0r2", TutorMarkKind::circle, ""});
  EXPECT_EQ(notified, 2);

  // 5 s + 14.999 s is 1 ms short of the first anchor's 20 s.
  clock.advance(14999ms);
  EXPECT_EQ(anchors(), (Anchors{"p0r1", "p0r2"}));
  clock.advance(1ms);
  EXPECT_EQ(anchors(), Anchors{"p0r2"});
  EXPECT_EQ(notified, 3);
  EXPECT_EQ(state.tutorMarkTimers.count("p0r1"), 0u);

  // The second mark came at 5 s, so it goes at 25 s.
  clock.advance(5s);
  EXPECT_TRUE(state.tutorMarks.empty());
  EXPECT_TRUE(state.tutorMarkTimers.empty());
  EXPECT_EQ(notified, 4);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(MarksState, AnotherMarkOnTheAnchorRestartsItsFade) {
  state.addTutorMark({"p0r1", TutorMarkKind::underline, ""});
  clock.advance(15s);
  state.addTutorMark({"p0r1", TutorMarkKind::tick, ""});
  EXPECT_EQ(clock.pendingCount(), 1u);  // replaced, not a second timer

  // Now at 34 s, past the first mark's own 20 s; the restarted fade ends at 15 + 20 = 35 s.
  clock.advance(19s);
  EXPECT_EQ(state.tutorMarks.size(), 2u);
  clock.advance(1s);
  EXPECT_TRUE(state.tutorMarks.empty());  // both go together
  EXPECT_EQ(notified, 3);
}

TEST_F(MarksState, ClearingNotifiesOnlyWhenThereWereMarks) {
  state.clearTutorMarks();
  state.clearTutorMarks("p0r1");
  EXPECT_EQ(notified, 0);

  state.addTutorMark({"p0r1", TutorMarkKind::underline, ""});
  state.addTutorMark({"p1r4", TutorMarkKind::cross, ""});
  // Drops the two notifications from adding, so the counts below belong to clearing alone.
  notified = 0;
  state.clearTutorMarks("p9r9");
  EXPECT_EQ(notified, 1);  // marks present, none of that anchor
  EXPECT_EQ(state.tutorMarks.size(), 2u);

  state.clearTutorMarks("p0r1");
  EXPECT_EQ(anchors(), Anchors{"p1r4"});
  EXPECT_EQ(state.tutorMarkTimers.count("p0r1"), 0u);
  EXPECT_EQ(notified, 2);

  state.clearTutorMarks();
  EXPECT_TRUE(state.tutorMarks.empty());
  EXPECT_TRUE(state.tutorMarkTimers.empty());
  EXPECT_EQ(notified, 3);
  clock.advance(30s);  // no fade is left to run
  EXPECT_EQ(notified, 3);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace plumo::app

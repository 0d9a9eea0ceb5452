// The whiteboard frame loop on the fake clock, the chunk-load guard against a stop, the panel
// geometry, and the core setters with their clamping.
#include <gtest/gtest.h>

#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

// Gives the board engine fake hooks that count unloads and chunks, so the tests follow the frame
// loop without a real runtime.
class Whiteboard : public StateTest {
 protected:
  Whiteboard() {
    state.wbcEngine.unload = [this] { ++unloads; };
    // Hands out an unfinished task and keeps its completer in runtime, so a test picks the moment
    // at which the runtime is loaded.
    state.wbcEngine.loadFromAssets = [this] {
      auto [task, done] = async::makePending<void>();
      runtime.push_back(done);
      return std::move(task);
    };
    state.wbcEngine.addShaping = [](const std::string&) {};
    state.wbcEngine.loadChunkBytes = [this](const std::vector<uint8_t>&) { ++chunks; };
    state.wbcEngine.frame = [](double t) { return DrawCommands{tutor::DrawCmd_Line{.x2 = t}}; };
    // A board is complete from 100 on, and frame draws a line whose x2 is t, so advancing the
    // clock decides both.
    state.wbcEngine.isComplete = [](double t) { return t >= 100; };
  }
  int unloads = 0;
  int chunks = 0;
  std::vector<async::Completer<void>> runtime;
};

TEST_F(Whiteboard, StopWhileTheRuntimeLoadsDropsTheChunkAndTheNextStartsANewBoard) {
  auto first = state.loadOscalChunk({1}, "");
  // The stop comes while the load is pending. Resolving it later still ends the first task, but
  // its chunk is dropped and no loop is armed.
  state.stopOscal();
  runtime.back().resolve();
  EXPECT_TRUE(first.done());
  EXPECT_EQ(chunks, 0);
  EXPECT_FALSE(state.frameLoopArmed);
  EXPECT_FALSE(state.boardChunkLoaded);

  auto second = state.loadOscalChunk({2}, "");
  runtime.back().resolve();
  EXPECT_EQ(chunks, 1);
  EXPECT_TRUE(state.frameLoopArmed);
  EXPECT_TRUE(state.oscalTickerRunning());
  run(state.loadOscalChunk({3}, ""));  // a playing board takes further chunks at once
  EXPECT_EQ(chunks, 2);
}

TEST_F(Whiteboard, TickerPausesWhenCollapsedOrFinishedAndStopLeavesNothing) {
  state.whiteboardVisible = true;
  auto load = state.loadOscalChunk({1}, "");
  runtime.back().resolve();
  clock.advance(async::Millis(48));
  EXPECT_FALSE(state.drawCmds.empty());
  state.collapseWhiteboard();
  EXPECT_FALSE(state.oscalTickerRunning());
  state.revealWhiteboard();
  EXPECT_TRUE(state.oscalTickerRunning());
  clock.advance(async::Millis(120));  // past the finish at 100 ms
  EXPECT_FALSE(state.oscalTickerRunning());
  // Armed and running are separate: the finished board has no ticker, but its loop stays armed.
  EXPECT_TRUE(state.frameLoopArmed);

  int notified = 0;
  listen([&] { ++notified; });
  state.stopOscal();
  clock.advance(async::Millis(1000));
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(state.drawCmds.empty());
  EXPECT_FALSE(state.oscalTickerRunning());
}

TEST_F(Whiteboard, InsetOnlyForASideBoardOfTheCurrentPage) {
  state.whiteboardVisible = true;
  state.drawCmds = {tutor::DrawCmd_Line{}};
  state.boardPage = 0;
  // This call is the case with an inset, half of 1000. Each later one differs in a single
  // condition and gets 0, which is why the mode returns to practice before the board's page
  // changes.
  EXPECT_EQ(state.whiteboardInset(false, 1000), 500);
  EXPECT_EQ(state.whiteboardInset(true, 1000), 0);
  state.boardMode = BoardMode::lecture;
  EXPECT_EQ(state.whiteboardInset(false, 1000), 0);
  state.boardMode = BoardMode::practice;
  state.boardPage = 1;
  EXPECT_EQ(state.whiteboardInset(false, 1000), 0);
}

TEST_F(Whiteboard, PanelSettersClampAndNotifyOnlyOnChange) {
  int notified = 0;
  listen([&] { ++notified; });
  state.setWhiteboardWidthFrac(0.9);
  EXPECT_EQ(state.whiteboardWidthFraction, 0.7);
  state.setWhiteboardWidthFrac(0.95);
  state.setWhiteboardWidthFrac(0.1);
  EXPECT_EQ(state.whiteboardWidthFraction, 0.3);
  state.setRuvoPanelHeight(240.4);
  state.setRuvoPanelHeight(240.3);
  EXPECT_EQ(state.ruvoPanelHeight, 240);
  // 0.9 is clamped to 0.7 and 0.1 to 0.3, while 0.95 lands on 0.7 again. Heights 240.4 and 240.3
  // both become 240. That leaves three real changes out of five calls.
  EXPECT_EQ(notified, 3);
}

TEST_F(Whiteboard, SubtitleStaysForItsDurationAndFourHundredMilliseconds) {
  state.showSubtitle("hello", async::Millis(1000));
  clock.advance(async::Millis(1399));
  EXPECT_TRUE(state.subtitleVisible);
  clock.advance(async::Millis(1));
  EXPECT_FALSE(state.subtitleVisible);
}

TEST_F(Whiteboard, TurnSettlesAfterSixQuietTicksOnly) {
  int settled = 0;
  state.ruvoSpeaking = true;
  state.afterTurnSettles([&] { ++settled; });
  clock.advance(async::Millis(5000));
  EXPECT_EQ(settled, 0);
  state.ruvoSpeaking = false;
  // Six ticks over 1500 ms are 250 ms each, so 1250 ms is five and the next 250 brings the sixth.
  // The 5000 ms spent speaking count for nothing.
  clock.advance(async::Millis(1250));
  EXPECT_EQ(settled, 0);
  clock.advance(async::Millis(250));
  EXPECT_EQ(settled, 1);
  clock.advance(async::Millis(5000));
  EXPECT_EQ(settled, 1);
}

TEST_F(Whiteboard, SixtyFifthVoiceoverDropsTheOldestStep) {
  for (int step = 0; step < 65; ++step) state.rememberStepVoiceover(step, "say " + std::to_string(step), 100);
  EXPECT_EQ(state.stepVoiceovers.size(), 64u);
  // Steps 0 to 64 are one more than the 64 kept, so step 0 goes, from both maps.
  EXPECT_EQ(state.stepVoiceovers.count(0), 0u);
  EXPECT_EQ(state.stepDurations.count(0), 0u);
  // A blank text is not kept, but its duration is.
  state.rememberStepVoiceover(99, "  ", 50);
  EXPECT_EQ(state.stepVoiceovers.count(99), 0u);
  EXPECT_EQ(state.stepDurations[99], 50);
  EXPECT_EQ(state.displayName(), "Guest");
}

TEST(ScriptsOnPage, RectangleAndFreshBytecode) {
  bridge::ScriptDto d{};
  d.x = 10;
  d.y = 20;
  d.width = 30;
  d.height = 5;
  d.rev = 3;
  d.bytecodeRev = 3;
  d.origin = 2;
  auto s = ScriptOnPage::fromDto(d);
  EXPECT_EQ(s.rect.right, 40);
  EXPECT_EQ(s.rect.bottom, 25);
  EXPECT_EQ(s.origin, ScriptOrigin::lifted);
  // Matching revisions are not enough while the bytecode is empty, and bytecode made at revision 2
  // is stale for revision 3.
  EXPECT_FALSE(s.hasFreshBytecode());
  s.bytecode = {1};
  EXPECT_TRUE(s.hasFreshBytecode());
  s.bytecodeRevision = 2;
  EXPECT_FALSE(s.hasFreshBytecode());
}

}  // namespace
}  // namespace plumo::app::test

// The handwriting lab's model on the fake clock: capture on the stopwatch, the replay timeline
// and clock, the statistics, and the sentence board from the shipped asset.
#include <gtest/gtest.h>

#include <cmath>

#include "base/async/fake_scheduler.h"
#include "experiments/handwriting/handwriting_lab_model.h"

namespace plumo::experiments::handwriting {
namespace {

class Lab : public ::testing::Test {
 protected:
  Lab() : lab([this] { return micros; }, clock) {}
  // A stroke of `points` points over `ms`, 3 px apart.
  void write(double ms, int points = 10, double y = 50) {
    lab.penDown({10, y});
    const int64_t down = micros;
    for (int i = 1; i < points; ++i) {
      micros = down + std::llround(ms * 1000 * i / (points - 1));
      lab.penMove({10 + 3.0 * i, y});
    }
    lab.penUp();
  }
  async::FakeScheduler clock;
  int64_t micros = 1'000'000;
  HandwritingLabModel lab;
};

TEST_F(Lab, StrokesKeepTheirDurationsWithPausesAndReplayOverTheirSpan) {
  write(300);
  write(500);
  auto t = lab.timeline();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_DOUBLE_EQ(t[0].start, 0);
  EXPECT_DOUBLE_EQ(t[0].end, 300);
  EXPECT_DOUBLE_EQ(t[1].start, 440);
  EXPECT_DOUBLE_EQ(t[1].end, 940);
  EXPECT_EQ(lab.captureReplayTime(), 0);  // before the first replay
  lab.play();
  EXPECT_EQ(lab.replay().animating(), true);
  clock.advance(async::Millis(470));
  EXPECT_NEAR(lab.captureReplayTime(), 470, 1e-6);
  clock.advance(async::Millis(470));
  EXPECT_FALSE(lab.replay().animating());
  EXPECT_NEAR(lab.captureReplayTime(), 940, 1e-6);
  // The second stroke at 700 ms is drawn up to 260 of its 500 ms.
  auto part = partialStroke(t[1], TimingModel::human, 700);
  ASSERT_TRUE(part);
  EXPECT_FALSE(part->whole);
  EXPECT_NEAR(part->points.back().x, 10 + 3.0 * 9 * 260 / 500, 1e-3);
  EXPECT_FALSE(partialStroke(t[1], TimingModel::uniform, 440));
  EXPECT_TRUE(partialStroke(t[1], TimingModel::power, 940)->whole);
}

TEST_F(Lab, ReplayClockIsClampedTo400And8000) {
  struct Case {
    std::vector<double> strokes;
    double clockMs;
  } cases[] = {{{200}, 400}, {{50}, 400}, {{4000, 4000, 4000}, 8000}};
  for (const auto& c : cases) {
    lab.clear();
    for (double ms : c.strokes) write(ms);
    lab.play();
    clock.advance(async::Millis(20000));
    EXPECT_NEAR(lab.captureReplayTime(), c.clockMs, 1e-6);
  }
  // At 8000 ms the third stroke (window 8280–12280) has not begun.
  EXPECT_FALSE(partialStroke(lab.timeline()[2], TimingModel::human, 8000));
  // A 50 ms stroke has a 120 ms window: whole after its 50 ms of points, tip at its end.
  lab.clear();
  write(50);
  auto r = lab.timeline()[0];
  EXPECT_DOUBLE_EQ(r.end, 120);
  auto at60 = partialStroke(r, TimingModel::human, 60);
  ASSERT_TRUE(at60);
  EXPECT_FALSE(at60->whole);
  EXPECT_EQ(at60->points.size(), 10u);
}

TEST_F(Lab, TapsAndTinyMovesAddNothing) {
  lab.penDown({0, 0});
  lab.penUp();
  lab.penDown({0, 0});
  lab.penMove({5, 0});
  lab.penUp();  // two points
  lab.penDown({0, 0});
  for (int i = 1; i < 50; ++i) lab.penMove({0.02 * i, 0});  // never 1.2 px from the last point taken
  EXPECT_EQ(lab.currentPoints().size(), 1u);
  lab.penMove({1.2, 0});
  EXPECT_EQ(lab.currentPoints().size(), 2u);
  lab.penUp();
  EXPECT_TRUE(lab.strokes().empty());
  lab.penMove({9, 9});  // no pen down
  EXPECT_TRUE(lab.currentPoints().empty());
  lab.play();  // nothing to replay
  EXPECT_FALSE(lab.replay().animating());
}

TEST_F(Lab, PenDownDuringAReplayFreezesIt) {
  write(600);
  lab.play();
  clock.advance(async::Millis(250));
  lab.penDown({0, 0});
  clock.advance(async::Millis(250));
  EXPECT_NEAR(lab.captureReplayTime(), 250, 1e-6);
  EXPECT_TRUE(lab.drawing());
}

TEST_F(Lab, StatisticsOfTheLastStroke) {
  write(900, 10);
  auto rows = strokeStats(lab.strokes().back()).rows();
  std::vector<std::pair<std::string, std::string>> want{{"points", "10"},      {"duration", "900 ms"},
                                                        {"arc length", "27 px"}, {"mean speed", "30 px/s"},
                                                        {"peak speed", "30 px/s"}, {"peak / mean", "1.00"}};
  EXPECT_EQ(rows, want);
  // Every point at the same time: no speed, no ratio.
  lab.penDown({0, 0});
  lab.penMove({5, 0});
  lab.penMove({10, 0});
  lab.penUp();
  EXPECT_EQ(strokeStats(lab.strokes().back()).rows().back().second, "\u2014");
}

std::vector<tutor::DrawCmd> chain(double jump) {
  return {tutor::DrawCmd_QuadBezier{0, 0, 5, 5, 10, 0}, tutor::DrawCmd_CubicBezier{11.9, 0, 12, 5, 18, 5, 20, 0},
          tutor::DrawCmd_Line{20 + jump, 0, 30, 0}, tutor::DrawCmd_Rect{}};
}

TEST(PenStrokes, CurvesMeetingWithin2PxMakeOneStroke) {
  auto joined = extractPenStrokes(chain(1.9));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].size(), 9u + 10u + 1u);  // the later commands drop their first point
  EXPECT_EQ(joined[0][4], (Pt{5, 2.5}));       // the quadratic's midpoint
  auto split = extractPenStrokes(chain(2.0));
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[1], (Stroke{{22, 0}, {30, 0}}));
  EXPECT_TRUE(extractPenStrokes({tutor::DrawCmd_Rect{}}).empty());
}

class SentenceBoard : public Lab {
 protected:
  SentenceBoard() { lab.loadSentence(PLUMO_ASSETS_BUILD_DIR); }
};

TEST_F(SentenceBoard, TheShippedSentenceLoadsAsStrokes) {
  ASSERT_TRUE(lab.boardReady());
  // "Guava is the new Apple." in a stroke font: a good number of pen strokes, on the board.
  EXPECT_GT(lab.penStrokes().size(), 15u);
  for (const auto& s : lab.penStrokes()) {
    ASSERT_GE(s.size(), 2u);
    for (const auto& p : s) EXPECT_TRUE(p.x >= 0 && p.x <= 1024 && p.y >= 0 && p.y <= 768);
  }
}

TEST_F(SentenceBoard, PlayWritesBothBoardsFromEmptyToWholeInThePace) {
  ASSERT_TRUE(lab.boardReady());
  EXPECT_TRUE(std::isinf(lab.sentenceTime()));  // idle: the whole sentence
  lab.playSentence();
  EXPECT_EQ(lab.sentenceDurationMs(), 4000);
  auto t = lab.sentenceBoardTimeline();
  EXPECT_NEAR(t.back().end, 4000, 4000 * 0.01);
  for (TimingModel m : {TimingModel::uniform, TimingModel::power}) {
    for (const auto& r : t) EXPECT_FALSE(partialStroke(r, m, lab.sentenceTime())) << "empty at the start";
  }
  clock.advance(async::Millis(2000));
  EXPECT_NEAR(lab.sentenceTime(), 2000, 1e-6);
  // The same stroke is being written on both boards at the same moment.
  for (const auto& r : t) {
    auto u = partialStroke(r, TimingModel::uniform, 2000), p = partialStroke(r, TimingModel::power, 2000);
    EXPECT_EQ(u.has_value(), p.has_value());
    if (u) {
      EXPECT_EQ(u->whole, p->whole);
    }
  }
  clock.advance(async::Millis(2000));
  EXPECT_FALSE(lab.replay().animating());
  for (const auto& r : t) EXPECT_TRUE(partialStroke(r, TimingModel::power, t.back().end)->whole);
}

TEST_F(SentenceBoard, PaceSliderSpansOneToTwelveSecondsInQuarters) {
  EXPECT_EQ(lab.paceLabel(), "4.0s");
  struct Case {
    double in, out;
  } cases[] = {{0.2, 1}, {1, 1}, {4.13, 4.25}, {7.6, 7.5}, {12, 12}, {30, 12}};
  for (const auto& c : cases) {
    lab.setPaceSec(c.in);
    EXPECT_DOUBLE_EQ(lab.paceSec(), c.out) << c.in;
  }
  EXPECT_EQ((HandwritingLabModel::kMaxPaceSec - HandwritingLabModel::kMinPaceSec) / HandwritingLabModel::kPaceStep, 44);
  lab.setPaceSec(12);
  lab.playSentence();
  EXPECT_NEAR(lab.sentenceBoardTimeline().back().end, 12000, 120);
}

TEST_F(SentenceBoard, HumanizeShowsSeedOneAndNewHandsCountUp) {
  ASSERT_TRUE(lab.boardReady());
  auto hand = [&](int seed) {
    std::vector<Stroke> out;
    for (size_t i = 0; i < lab.penStrokes().size(); ++i) {
      RandomSource r(static_cast<uint64_t>(seed) * 131 + i);
      out.push_back(humanizeStroke(lab.penStrokes()[i], r));
    }
    return out;
  };
  EXPECT_EQ(lab.activeStrokes(), lab.penStrokes());
  lab.newHand();  // disabled while humanising is off
  EXPECT_EQ(lab.humanSeed(), 1);
  lab.setHumanize(true);
  EXPECT_EQ(lab.activeStrokes(), hand(1));
  for (int i = 0; i < 3; ++i) lab.newHand();
  EXPECT_EQ(lab.humanSeed(), 4);
  EXPECT_EQ(lab.activeStrokes(), hand(4));
  EXPECT_NE(hand(4), hand(1));
  lab.setHumanize(false);
  EXPECT_EQ(lab.activeStrokes(), lab.penStrokes());
  EXPECT_EQ(lab.humanSeed(), 4);
}

TEST(SentenceBoardMissing, AMissingAssetSaysSoAndStaysLoading) {
  async::FakeScheduler clock;
  HandwritingLabModel lab([] { return int64_t{0}; }, clock);
  testing::internal::CaptureStdout();
  lab.loadSentence("/nonexistent/assets");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(lab.boardReady());
  EXPECT_EQ(out, "[HandwritingLab] sentence board: cannot read /nonexistent/assets/wbc/core.wbc\n");
  lab.playSentence();
  EXPECT_FALSE(lab.replay().animating());
}

}  // namespace
}  // namespace plumo::experiments::handwriting

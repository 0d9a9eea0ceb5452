// The steady hand's round: the status lines, the grades, rescoring at most every 100 ms of
// monotonic time while drawing, the end of a round and the order of the figures.
#include "desk/games/steady_hand.h"

#include <gtest/gtest.h>

namespace plumo::desk {
namespace {

using async::Millis;

// Drives a SteadyHandRound with points and hand-made times, so no clock is involved. A stroke
// begins with down, grows with move and ends with up, while next changes the figure and clear
// drops the ink. To see whether the round has rescored, the tests run scoreTrace on the same
// strokes and compare the coverage. Points taken from the figure itself serve as a perfect trace.
TEST(SteadyHand, GradesAtTheirBoundaries) {
  struct Case {
    int score;
    const char* text;
  };
  // The grades change at 90, 75 and 55, so each boundary has its lowest score and the score just
  // below it.
  const Case cases[] = {{100, "Rock steady \u2014 100 out of 100."},
                        {90, "Rock steady \u2014 90 out of 100."},
                        {89, "Steady line \u2014 89 out of 100."},
                        {75, "Steady line \u2014 75 out of 100."},
                        {74, "A little wobbly \u2014 74 out of 100."},
                        {55, "A little wobbly \u2014 55 out of 100."},
                        {54, "Slow down, slow is smooth \u2014 54 out of 100."},
                        {0, "Slow down, slow is smooth \u2014 0 out of 100."}};
  for (const auto& c : cases) EXPECT_EQ(gradeText(c.score), c.text);
  EXPECT_FALSE(roundOver(0.919));
  EXPECT_TRUE(roundOver(0.92));
}

TEST(SteadyHand, StatusAndNameFollowTheFigure) {
  SteadyHandRound round;
  const char* statuses[] = {"Trace the circle.", "Trace the wave.", "Trace the figure eight.", "Trace the spiral."};
  const char* names[] = {"Circle", "Wave", "Figure eight", "Spiral"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(round.status(), statuses[i]);
    EXPECT_EQ(round.progressText(), names[i]);
    round.down({0.5, 0.5}, Millis(0));
    EXPECT_EQ(round.status(), "Keep going \u2014 stay inside the band.");
    // The stroke is still down here; next must drop it as well as change the figure.
    round.next();
    EXPECT_FALSE(round.hasInk());
  }
  // From the spiral back to the circle.
  EXPECT_EQ(round.figureIndex(), 0);
  EXPECT_EQ(round.progressText(), "Circle");
}

TEST(SteadyHand, MovesRescoreAtMostEvery100MsAndEveryLiftRescores) {
  SteadyHandRound round;
  const auto& circle = round.figure().points;
  round.down(circle[0], Millis(0));
  std::vector<int> rescored;
  for (int k = 1; k <= 10; ++k) {
    round.move(circle[k * 10], Millis(30 * k));
    // Every move covers more of the circle, so only a rescored move's score is up to date.
    if (round.score().coverage == scoreTrace(circle, round.strokes()).coverage) rescored.push_back(k);
  }
  // The down at 0 does not start the interval, so the move at 30 ms rescores. The next one needs
  // 130 ms or later, which is k = 5 at 150, and the one after needs 250, which is k = 9 at 270.
  EXPECT_EQ(rescored, (std::vector<int>{1, 5, 9}));
  // Only 31 ms after the rescore at 270, so a lift does not wait for the interval.
  round.up(Millis(301));
  EXPECT_EQ(round.score().coverage, scoreTrace(circle, round.strokes()).coverage);
  EXPECT_EQ(round.progressText(), std::to_string(static_cast<int>(std::round(round.score().coverage * 100))) + "% traced");
}

TEST(SteadyHand, ARoundEndsAtCoverageAndThenIgnoresInput) {
  SteadyHandRound round;
  const auto& circle = round.figure().points;
  round.down(circle[0], Millis(0));
  // One point per millisecond rescores at 1, 101, 201 and 301 ms; the points after 301 stay
  // unscored until the lift.
  for (size_t i = 1; i < circle.size(); ++i) round.move(circle[i], Millis(static_cast<int>(i)));
  EXPECT_FALSE(round.done());  // the last moves came within 100 ms of a rescore
  EXPECT_TRUE(round.up(Millis(1000)));
  ASSERT_TRUE(round.done());
  EXPECT_EQ(round.status(), "Rock steady \u2014 100 out of 100.");
  // A copy, so the comparison below would notice a point added to the round's own strokes.
  const auto strokes = round.strokes();
  EXPECT_FALSE(round.down({0.5, 0.5}, Millis(2000)));
  EXPECT_FALSE(round.move({0.6, 0.5}, Millis(2100)));
  EXPECT_FALSE(round.up(Millis(2200)));
  EXPECT_EQ(round.strokes(), strokes);
  round.next();
  EXPECT_FALSE(round.done());
  EXPECT_EQ(round.status(), "Trace the wave.");
}

TEST(SteadyHand, ClearKeepsTheFigure) {
  SteadyHandRound round;
  // Leaving the circle first means a clear that fell back to the first figure would be noticed.
  round.next();
  round.down({0.1, 0.5}, Millis(0));
  round.up(Millis(5));
  round.clear();
  EXPECT_FALSE(round.hasInk());
  EXPECT_EQ(round.score().score, 0);
  EXPECT_EQ(round.score().coverage, 0.0);
  EXPECT_EQ(round.figure().name, "Wave");
}

TEST(SteadyHand, AMoveWithoutAStrokeIsIgnored) {
  SteadyHandRound round;
  EXPECT_FALSE(round.move({0.5, 0.5}, Millis(0)));
  EXPECT_FALSE(round.hasInk());
}

}  // namespace
}  // namespace plumo::desk

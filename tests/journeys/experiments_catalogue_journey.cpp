// The experiments window as a student meets it: the first card's experiment runs (no failure
// display), and pulling back from the launcher on its stage redraws the stage.
#include <cstdlib>

#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {
namespace {

// Pixels that differ between two grabs inside the box (window coordinates).
int changed(const Shot& a, const Shot& b, int x, int y, int w, int h) {
  int n = 0;
  for (int py = std::max(y, 0); py < std::min(y + h, std::min(a.height, b.height)); ++py)
    for (int px = std::max(x, 0); px < std::min(x + w, std::min(a.width, b.width)); ++px)
      n += a.at(px, py) != b.at(px, py);
  return n;
}

TEST_F(Journey, TheProjectileCardRunsAndItsStageFollowsTheDrag) {
  plumo::xtest::seedReturningStudent(dataDir);
  launch({"--window", "experiments"});
  Node title = need(anyNamed("Projectile \u2014 drag to aim"), "the projectile card's title");
  need(anyNamed("Pendulum"), "the pendulum card's title");
  need(nameStarts("label", "Angle 45"), "the projectile's status with its starting angle");
  EXPECT_TRUE(gone(nameStarts("label", "Wren VM error"), 2s)) << "a card shows its failure display";

  // The stage: under the title (and its blurb), as wide as the card, 360 high at most.
  Point o = origin();
  int left = title.x - o.x, top = title.y - o.y + title.height + 40;
  Shot before = settledShot("before the pull");
  int width = std::min(600, before.width - left - 20), height = 300;
  double sx = o.x + left, sy = o.y + top;
  hands->draw({{sx + 0.30 * width, sy + 0.75 * height}, {sx + 0.22 * width, sy + 0.85 * height},
               {sx + 0.12 * width, sy + 0.95 * height}});
  need(nameStarts("label", "Angle"), "the status after the pull");
  Shot after = settledShot("after the pull");
  EXPECT_GT(changed(before, after, left, top, width, height), 200) << "the stage did not change";
  EXPECT_TRUE(gone(nameStarts("label", "Angle 45"), 5s)) << "the status kept the starting angle";
}

}  // namespace
}  // namespace plumo::journey

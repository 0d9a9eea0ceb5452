// The experiments window as a student meets it: the first card's experiment runs (no failure
// display), and pulling back from the launcher on its stage redraws the stage.
#include <cstdlib>
#include <set>
#include <thread>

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


// Every card of the catalogue, scrolled to with the wheel: its title shows and no card shows its
// failure display.
TEST_F(Journey, EveryCatalogueCardRunsWithoutItsFailureDisplay) {
  static const char* const kTitles[] = {
      "Projectile \u2014 drag to aim", "Pendulum", "Ohm\u2019s law", "Hooke\u2019s law",
      "Converging lens \u2014 ray diagram", "Photoelectric effect", "Gravity drop", "Motor effect F = I \u00d7 B",
      "Logic gates and their truth tables", "E and B, and c = f x wavelength", "Balance the equation",
      "Acid\u2013base titration", "Boyle\u2019s law \u2014 push the piston", "Isomers of C5H12", "Label the neuron",
      "Mendel\u2019s cross", "Tangents and turning points", "The unit circle", "Pythagoras, as areas",
      "Angle at the centre", "Galton board", "Order the events", "Schelling\u2019s segregation model",
      "Find the missing figure", "Predicting one token"};
  plumo::xtest::seedReturningStudent(dataDir);
  launch({"--window", "experiments"});
  need(anyNamed(kTitles[0]), "the first card's title");
  Point o = origin();
  int x, y, w, h;
  ASSERT_TRUE(screen->window(x, y, w, h));
  std::set<std::string> seen, failed;
  // Bounded: a few hundred wheel clicks reach the end of the page many times over.
  for (int turn = 0; turn < 120 && seen.size() < std::size(kTitles); ++turn) {
    for (const Node& n : a11y->read()) {
      for (const char* t : kTitles)
        if (n.name == t) seen.insert(t);
      if (n.name.rfind("Wren VM error", 0) == 0) failed.insert(n.name);
    }
    // Beside the cards: a stage under the pointer takes the wheel for itself.
    hands->wheel(o.x + 150, o.y + h / 2.0, 3);
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_TRUE(failed.empty()) << "a card shows its failure display: " << *failed.begin();
  for (const char* t : kTitles) EXPECT_TRUE(seen.count(t)) << "never on screen: " << t;
}

}  // namespace
}  // namespace plumo::journey

// A new student's first start: the login page, guest sign-in, onboarding, the desk and the notebook.
#include "tests/journeys/journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {
namespace {

using FirstStart = Journey;

TEST_F(FirstStart, GuestOnboardsAndReachesTheNotebook) {
  launch();
  onboardAsGuest("Mira", "High school", "K–12 subjects");

  // The desk greets the guest by the name just given.
  need([](const Node& n) {
    if (n.role != "heading") return false;
    for (const char* g : {"Good morning, Mira", "Good afternoon, Mira", "Good evening, Mira"})
      if (n.name == g) return true;
    return false;
  }, "the desk greeting Mira");
  tap([](const Node& n) { return n.name == "Scratchpad" && n.has("click"); }, "the desk's notebook card");
  need(named("push button", "Scratchpad"), "the notebook's title");
  bool page = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !page && std::chrono::steady_clock::now() < end;)
    page = plumo::xtest::pageShown(shot("notebook"));
  EXPECT_TRUE(page) << "the ruled page is not on screen";

  auto rows = libraryRows(dataDir);
  ASSERT_TRUE(rows.has_value()) << "no library.db under " << dataDir;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "Scratchpad");
  EXPECT_EQ(closeWindow(), 0);
}

}  // namespace
}  // namespace plumo::journey

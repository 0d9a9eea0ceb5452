// The desk's first journeys against the fake learning service: a guest's onboarding answers, a
// returning student whose account already has a profile, and a Google sign-in that is not set up.
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/journeys/desk_journey.h"

namespace plumo::journey {
namespace {

namespace fs = std::filesystem;

class DeskStart : public DeskJourney {
 protected:
  void SetUp() override {
    DeskJourney::SetUp();
    // A browser that only notes the page it was asked to open.
    installBrowser("echo \"$1\" >> " + browserNotes());
  }
  std::string browserNotes() const { return home + "/browser-opened"; }
};

bool greetedAs(const Node& n, const std::string& name) {
  if (n.role != "heading") return false;
  for (const char* g : {"Good morning, ", "Good afternoon, ", "Good evening, "})
    if (n.name == g + name) return true;
  return false;
}

TEST_F(DeskStart, AGuestsAnswersAreKept) {
  launch({}, services());
  onboardAsGuest("Mira", "High school", "K\u201312 subjects");

  // The desk greets the guest by the name just given, which the profile keeps.
  need([](const Node& n) { return greetedAs(n, "Mira"); }, "the desk greeting the guest by name");
  tap(named("push button", "Preferences"), "the desk's Preferences");
  need(anyNamed("Mira"), "the profile's name in Preferences");
  EXPECT_EQ(service.count("PUT /api/v1/users/profile"), 0u) << "a guest's profile stays on the device";
}

TEST_F(DeskStart, AReturningStudentWithAProfileIsNotAskedAgain) {
  seedAccount(dataDir, {"token.json", "google_refresh.json"});
  launch({}, services("journey-client"));

  Node heading = need([](const Node& n) { return greetedAs(n, "Asha"); }, "the desk greeting the account's name", 30s);
  EXPECT_FALSE(heading.name.empty());
  EXPECT_FALSE(a11y->waitFor(anyNamed("Step 1 of 3"), 1s)) << "onboarding opened for an account with a profile";
  EXPECT_GE(service.countOnce("GET /api/v1/users/me", 1), 1u);
  EXPECT_EQ(service.count("PUT /api/v1/users/profile"), 0u) << "the account's answers were overwritten";
}

TEST_F(DeskStart, SignInThatIsNotSetUpSaysSoAtOnce) {
  launch({}, services());
  Node google = need(named("push button", "Sign in with Google"), "the login page's Google button");
  auto pressed = std::chrono::steady_clock::now();
  hands->tap(google.centreX(), google.centreY());
  // Read after read from the tap on: the first read that finds the sentence began within 1 s (a
  // read of the tree itself can take longer than that on a busy machine).
  auto sentence = anyNamed("Google sign-in is not set up in this copy of plumo.");
  std::optional<std::chrono::steady_clock::duration> seenBy;
  while (!seenBy && std::chrono::steady_clock::now() - pressed < 5s) {
    auto began = std::chrono::steady_clock::now();
    for (const Node& n : a11y->read())
      if (sentence(n)) seenBy = began - pressed;
  }
  ASSERT_TRUE(seenBy) << "the sentence never showed\n" << describe(a11y->read());
  EXPECT_LT(*seenBy, 1s) << "the sentence took its time";
  need(named("push button", "Sign in with Google"), "the Google button, ready again", 1s);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(browserNotes())) << "a browser was started";
}

}  // namespace
}  // namespace plumo::journey

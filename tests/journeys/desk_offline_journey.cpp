// A signed-in student whose learning service does not answer: every desk window that loads from
// it says the student is offline and offers to try again, in its own words, never the raw error;
// the coach's practice among them.
// (The notifications need a course before they ask the service: without one they are all caught up.)
#include "tests/journeys/desk_journey.h"
#include "tests/runner/page_shot.h"

namespace plumo::journey {
namespace {

// Words of a connection failure that the student should never read.
bool rawError(const Node& n) {
  for (const char* raw : {"DremaException", "network error", "Failed to connect", "Couldn't connect", "HTTP "})
    if (n.name.find(raw) != std::string::npos || n.text.find(raw) != std::string::npos) return true;
  return false;
}

using Step = std::function<bool(const Node&)>;

Step opener(const char* name) {
  return [name](const Node& n) { return n.name == name && n.has("click"); };
}

struct Window {
  const char* name;
  std::vector<Step> steps;
};

// Opens each window from the desk in turn: its offline block, explanation and enabled retry, and
// no raw error anywhere on screen.
void everyWindowSaysOffline(Journey& j, const std::vector<Window>& windows) {
  j.need(named("push button", "Preferences"), "the desk");
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    for (const auto& step : w.steps) j.tap(step, std::string("the way into ") + w.name);
    j.need(anyNamed("You're offline"), std::string("the offline block of ") + w.name, 30s);
    j.need(anyNamed("Check your connection and try again."), "its explanation");
    Node retry = j.need(named("push button", "Try again"), "its retry");
    EXPECT_TRUE(retry.enabled);
    for (const Node& n : j.a11y->read()) EXPECT_FALSE(rawError(n)) << "raw text on " << w.name << ": " << n.name;
    j.shot(w.name);
    // Back to the desk, a window at a time.
    for (int i = 0; i < 3 && !j.a11y->waitFor(named("push button", "Preferences"), 2s); ++i) j.hands->key("Escape");
    j.need(named("push button", "Preferences"), "the desk again");
  }
}

TEST_F(Journey, EveryDeskWindowSaysOfflineAndOffersARetry) {
  plumo::xtest::seedReturningStudent(dataDir);
  // The account's token and the learning service's, both live: only the network is missing.
  seedAccount(dataDir, {"token.json", "drema_token.json"});
  // Nothing listens on this port: the learning service is out of reach.
  launch({}, {{"PLUMO_DREMA_URL", "http://127.0.0.1:9"}, {"PLUMO_GOOGLE_TOKEN_URL", "http://127.0.0.1:9/token"}});
  everyWindowSaysOffline(*this, {
                                    {"papers", {opener("Practise PYQ with Ruvo")}},
                                    {"catalogue", {named("push button", "Browse")}},
                                    {"goals", {opener("Preparing for an exam? Add a goal")}},
                                    {"coach", {opener("Practise PYQ with Ruvo"), named("push button", "Start")}},
                                });
}

// Signed in with Google but holding no learning-service token yet: the sign-in to the service
// cannot get through, which is offline, not a sign-in to ask for nor an error.
TEST_F(Journey, ASignInThatCannotConnectSaysOfflineInNotificationsAndGoals) {
  plumo::xtest::seedReturningStudent(dataDir);
  seedAccount(dataDir, {"token.json", "google_refresh.json"});
  launch({}, {{"PLUMO_DREMA_URL", "http://127.0.0.1:9"}, {"PLUMO_GOOGLE_TOKEN_URL", "http://127.0.0.1:9/token"}});
  everyWindowSaysOffline(*this, {
                                    {"notifications", {named("push button", "Notifications")}},
                                    {"goals", {opener("Preparing for an exam? Add a goal")}},
                                });
}

}  // namespace
}  // namespace plumo::journey

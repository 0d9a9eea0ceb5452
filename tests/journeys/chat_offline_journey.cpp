// The tutor service stopped: the conversations page and the notebook's tutor panel say so in plain
// words, never with the transport's raw error, and a typed question stays in the field unsent.
#include "tests/journeys/chat_journey.h"

namespace plumo::journey {
namespace {

using ChatOffline = ChatJourney;

bool raw(const Node& n) {
  for (const std::string* t : {&n.name, &n.text})
    if (t->rfind("ERR:", 0) == 0 || t->rfind("DISC:", 0) == 0 || t->find("transport error") != std::string::npos ||
        t->find("could not connect") != std::string::npos)
      return true;
  return false;
}

TEST_F(ChatOffline, ChatSaysItCouldNotReachRuvoAndKeepsTheQuestion) {
  openChat();
  tutor.stop();
  ask("Is anyone there?");
  need(anyNamed("Couldn't reach Ruvo"), "the conversation's plain-words error line", 30s);
  shot("unreachable");
  need([](const Node& n) { return n.role == "text" && n.text == "Is anyone there?"; }, "the question kept in the field");
  EXPECT_FALSE(a11y->waitFor(raw, 1s)) << "a raw transport error is on screen";
}

TEST_F(ChatOffline, TheNotebooksTutorPanelSaysItCouldNotReachRuvo) {
  openDesk();
  tutor.stop();
  tap([](const Node& n) { return n.name == "Scratchpad" && n.has("click") && n.role != "push button"; }, "the desk's notebook card");
  tap(named("push button", "Ruvo"), "the notebook's tutor button");
  tap(named("push button", "Talk to Ruvo"), "the tutor panel's call control");
  need(anyNamed("Couldn't reach Ruvo"), "the tutor panel's status", 30s);
  shot("panel unreachable");
  EXPECT_FALSE(a11y->waitFor(raw, 1s)) << "a raw transport error is on screen";
  need(named("push button", "Talk to Ruvo"), "the call control, usable again");
}

}  // namespace
}  // namespace plumo::journey

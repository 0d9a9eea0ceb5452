// Chat mode against the fake tutor: when the tutor announces that the student's turn is closing,
// the countdown lies over the conversations page, and one tap on it asks for more time once.
#include "tests/journeys/chat_journey.h"

namespace plumo::journey {
namespace {

class ChatCountdown : public ChatJourney {
 protected:
  ChatCountdown() { closingMs = 60000; }
};

TEST_F(ChatCountdown, OneTapOnTheCountdownSendsOneKeepListening) {
  openChat();
  ask("What is a fraction?");
  ASSERT_EQ(waitForPackets(R"(txt:{"text":"What is a fraction?"})", 1), 1u) << "the question never reached the tutor";
  Node pill = need(anyNamed("Keep talking?"), "the turn-closing countdown over the conversations page");
  need(anyNamed("What is a fraction?"), "the conversation beneath the countdown");
  shot("countdown");
  hands->tap(pill.centreX(), pill.centreY());
  EXPECT_TRUE(gone(anyNamed("Keep talking?"), 5s)) << "the countdown stayed after the tap";

  // A later question goes out after whatever the tap sent: by then every keep-listening is in.
  ask("And a decimal?");
  ASSERT_EQ(waitForPackets(R"(txt:{"text":"And a decimal?"})", 1), 1u);
  EXPECT_EQ(tutor.count(R"(ctl:{"type":"keep_listening"})"), 1u);
  // The tutor's next announcement finds the turn already extended once.
  need(anyNamed("Still listening \u2014 keep going"), "the countdown of an extended turn");
}

}  // namespace
}  // namespace plumo::journey

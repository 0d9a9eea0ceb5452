// Continuing a stored board session: once the tutor is back, an empty conversation is filled with
// that session's turns from the learning service (the fake tutor and a fake learning service on
// 127.0.0.1, the real engine).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/app/state/ruvo_fixture.h"
#include "tests/support/fake_drema.h"
#include "tests/support/jwt.h"

namespace plumo::app::test {
namespace {

// Goes after the hub (a base destroyed last), so no connection of the hub outlives it.
struct LearningServiceFirst {
  plumo::test::FakeDrema drema;
};

class TranscriptRestore : public LearningServiceFirst, public RuvoStateTest {
 protected:
  TranscriptRestore() {
    ::setenv("PLUMO_DREMA_URL", drema.url().c_str(), 1);
    state.dremaToken = plumo::test::liveJwt("u1");
  }
  ~TranscriptRestore() override {
    pump([&] { return state.dremaRequestsInFlight() == 0; }, std::chrono::seconds(5));
    ::unsetenv("PLUMO_DREMA_URL");
  }
  void restore(const std::string& id) {
    auto t = state.restoreTranscript(id);
    ASSERT_TRUE(pump([&] { return t.done(); }));
  }
  static constexpr const char* kHistory =
      R"({"history":"[{\"role\":\"user\",\"text\":\"What is a slope?\"},{\"role\":\"assistant\",\"text\":\"  \"},)"
      R"({\"role\":\"assistant\",\"text\":\" Rise over run.\"}]"})";
};

TEST_F(TranscriptRestore, ContinuingASessionFillsTheEmptyConversationWithItsTurns) {
  drema.on("GET /api/v1/tutor/sessions/s42", 200, kHistory);
  tutor::BoardSession session;
  session.remoteId = "s42";
  session.cmds = std::make_shared<const std::vector<tutor::TimedCmd>>(
      std::vector<tutor::TimedCmd>{{0, tutor::DrawCmd_Line{.x2 = 10}}});
  state.boardSessionsByPage[0] = {session};
  serve();
  start();
  state.dremaToken = plumo::test::liveJwt("u1");  // init read the (absent) token file
  auto continued = state.continueBoardSession(0, 0);
  ASSERT_TRUE(pump([&] { return continued.done(); }));
  ASSERT_TRUE(continued.get());
  ASSERT_TRUE(pump([&] { return state.chat.size() == 2; })) << state.chat.size();
  EXPECT_EQ(state.chat[0].text, "What is a slope?");
  EXPECT_TRUE(state.chat[0].isUser);
  EXPECT_EQ(state.chat[1].text, " Rise over run.");  // as it came
  EXPECT_FALSE(state.chat[1].isUser);
  EXPECT_FALSE(state.chat[1].boardToMs);
  EXPECT_FALSE(state.chat[1].isAttachment);
  EXPECT_EQ(drema.log().back().header("Authorization"), "Bearer " + *state.dremaToken);
}

TEST_F(TranscriptRestore, ABegunConversationIsLeftAloneAndAFailureIsLogged) {
  drema.on("GET /api/v1/tutor/sessions/s42", 200, kHistory);
  drema.on("GET /api/v1/tutor/sessions/gone", 500, R"({"error":"down"})");
  ChatMessage mine;
  mine.text = "Already talking";
  mine.isUser = true;
  state.chat.push_back(mine);
  restore("s42");
  ASSERT_EQ(state.chat.size(), 1u);
  state.chat.clear();
  ::testing::internal::CaptureStdout();
  restore("gone");
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("\n[board] could not restore the transcript: DremaException(500: down)\n"), std::string::npos) << said;
  EXPECT_TRUE(state.chat.empty());
}

}  // namespace
}  // namespace plumo::app::test

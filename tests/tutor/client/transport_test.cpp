// EngineRuvoTransport through the real engine to the fake tutor service on 127.0.0.1, and the
// packets the state sends through it.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/bridge/engine_calls.h"
#include "tutor/client/engine_ruvo_transport.h"
#include "tests/app/state/state_fixture.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tests/engine/tutor/tutor_test_util.h"

namespace plumo::app::test {
namespace {

namespace pb = plumo::test::tutor::pb;
using plumo::test::FakeTutor;
using plumo::test::finishWith;
using plumo::test::waitForMessages;
using Bytes = std::vector<uint8_t>;

std::string url(const FakeTutor& f) { return "http://" + f.address(); }

// Polls the engine's queue (bounded) until an event of the given case arrives; the cases seen.
std::vector<size_t> pollUntil(size_t wanted) {
  // Events of other cases are taken off the queue too, so a later call sees only what arrives
  // after this one. When the wanted case came it is the last element; after ten seconds without it
  // the list holds whatever else arrived.
  std::vector<size_t> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto e = ruvoPollEvent()) {
      seen.push_back(e->index());
      if (e->index() == wanted) break;
    } else {
      // Sleeping only on an empty queue lets a backlog drain without pauses.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return seen;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindEngine();
    ruvoInit();
  }
  const tutor::EngineRuvoTransport& t = tutor::ruvoTransport();
};

TEST_F(TransportTest, EveryOperationReachesTheStreamUnchanged) {
  FakeTutor fake;
  // The script ends the stream once four messages are in, the number of packets sent below.
  // Opening and closing the microphone adds nothing to the expected list, so a change in the sends
  // needs the same change here.
  fake.pushScript({waitForMessages(4), finishWith(grpc::Status::OK)});
  t.connect(url(fake), std::nullopt, true, "en", "female");
  ASSERT_EQ(pollUntil(0).back(), 0u);  // connected
  t.sendControl(tutor::kKeepListeningPacket);
  t.sendContext(tutor::voicePrefsPacket("male"));
  t.sendText("hello");
  t.openMic();
  // The start is awaited before closing, so that closeMic meets a microphone that has already
  // started.
  ASSERT_EQ(pollUntil(5).back(), 5u);  // micStarted
  t.closeMic();
  t.sendControl(tutor::setLanguagePacket("ta"));
  pollUntil(1);
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The field number tells the packet kinds apart: 4 for control, 2 for context, 3 for text.
  // sendText wraps the bare hello in a JSON object itself, while the other two pass on a packet
  // already built.
  std::vector<Bytes> want = {pb::field(4, std::string(R"({"type":"keep_listening"})")),
                             pb::field(2, std::string(R"({"type":"prefs","voice_gender":"male"})")),
                             pb::field(3, std::string(R"({"text":"hello"})")),
                             pb::field(4, std::string(R"({"type":"set_language","lang":"ta"})"))};
  EXPECT_EQ(calls[0].messages, want);
  auto md = calls[0].metadata;
  // Header order is not part of the check, so the pairs are sorted to match the alphabetical list
  // below.
  std::sort(md.begin(), md.end());
  // No token goes as absent: no authorization header at all.
  EXPECT_EQ(md, (std::vector<std::pair<std::string, std::string>>{
                    {"greet", "1"}, {"language", "en"}, {"voice_gender", "female"}, {"voicegender", "female"}}));
}

TEST_F(TransportTest, ATokenGoesAsBearer) {
  FakeTutor fake;
  fake.pushScript({finishWith(grpc::Status::OK)});
  t.connect(url(fake), std::string("tok"), false, "en", "male");
  pollUntil(1);
  auto md = fake.calls().at(0).metadata;
  EXPECT_NE(std::find(md.begin(), md.end(), std::pair<std::string, std::string>{"authorization", "Bearer tok"}),
            md.end());
}

TEST(RuvoPackets, MembersInTheirOrderTypeFirst) {
  EXPECT_EQ(tutor::setLanguagePacket("en"), R"({"type":"set_language","lang":"en"})");
  // An empty notebook id and page 0 are still written out; only an absent surface drops its
  // member.
  EXPECT_EQ(tutor::wherePacket("", 0, std::nullopt), R"({"type":"where","notebook_id":"","page_idx":0})");
  EXPECT_EQ(tutor::wherePacket("nb", 3, "lesson:7"),
            R"({"type":"where","notebook_id":"nb","page_idx":3,"surface":"lesson:7"})");
  EXPECT_EQ(tutor::resumePacket("s1"), R"({"type":"resume","session_id":"s1"})");
  EXPECT_EQ(tutor::dictationPacket(false), R"({"type":"dictation","on":false})");
  EXPECT_EQ(tutor::answerPacket("", "2", 1), R"({"type":"answer","promptId":"","choice":"2","index":1})");
  EXPECT_EQ(tutor::authDremaPacket("d"), R"({"type":"auth","drema_token":"d"})");
  EXPECT_EQ(tutor::passageAskPacket(), R"({"type":"passage_ask"})");
  // This builder returns bytes, not a string, hence the conversion before comparing. The quotes
  // inside the text come out escaped.
  auto text = tutor::textContextPacket("a \"b\"");
  EXPECT_EQ(std::string(text.begin(), text.end()), R"({"text":"a \"b\""})");
}

}  // namespace
}  // namespace plumo::app::test

// The tutor session state on the real engine: connecting (stored token, guest sign-in, none), the
// opening packets as the fake tutor on 127.0.0.1 receives them, the event drain, prompts, the
// microphone toggle and the page context, all timers on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/bridge/engine_calls.h"
#include "tests/app/state/ruvo_test_support.h"
#include "tests/engine/services/fake_server.h"
#include "tutor/client/engine_ruvo_transport.h"

namespace plumo::app::test {
namespace {

using plumo::test::FakeTutor;
using plumo::test::finishWith;
using plumo::test::sendRaw;
using plumo::test::waitForMessages;
using Metadata = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// A loopback address on which nothing listens, so a guest sign-in fails at once.
std::string closedBase() {
  plumo::test::FakeServer gone;
  gone.start();
  std::string url = gone.url();
  gone.stop();
  return url;
}

class RuvoState : public RuvoTest {
 protected:
  RuvoState() {
    ServiceBases bases = serviceBases();
    bases.webApi = closedBase();
    bases.tutorService = closedBase();
    setServiceBases(bases);
  }
  Metadata metadata(FakeTutor& fake) {
    auto calls = fake.calls();
    Metadata m = calls.empty() ? Metadata{} : calls[0].metadata;
    std::sort(m.begin(), m.end());
    return m;
  }
  std::vector<Bytes> after(FakeTutor& fake, size_t skip, size_t n) {
    auto all = received(fake, skip + n);
    return all.size() < skip ? std::vector<Bytes>{} : std::vector<Bytes>(all.begin() + static_cast<long>(skip), all.end());
  }
};

TEST_F(RuvoState, ConnectWithGreetAndNoTokenSendsTheOpeningPacketsInOrder) {
  openLibrary();
  auto& fake = tutorFake();
  fake.pushScript({waitForMessages(SIZE_MAX)});
  StdoutCapture out;
  connectTo(fake, true);
  auto msgs = received(fake, 3);
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], controlMsg(R"({"type":"set_language","lang":"en"})"));
  EXPECT_EQ(msgs[1], contextMsg(R"({"type":"prefs","voice_gender":"female"})"));
  EXPECT_EQ(msgs[2], controlMsg(R"({"type":"where","notebook_id":")" + state.currentNotebook->id + R"(","page_idx":0})"));
  EXPECT_EQ(metadata(fake),
            (Metadata{{"greet", "1"}, {"language", "en"}, {"voice_gender", "female"}, {"voicegender", "female"}}));
  EXPECT_TRUE(drainUntil([&] { return out.has("[Ruvo] no identity to forward — progress and session continuation"); }));
  EXPECT_TRUE(out.has("[Auth] guest auth failed: "));
  EXPECT_TRUE(out.has(" auth=none"));
  EXPECT_FALSE(state.ruvoUnreachable);
}

TEST_F(RuvoState, GuestSignInSavesTheTokenAndSendsItAsBearer) {
  const std::string token = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6ImctMSJ9.c2ln";  // exp 2100
  plumo::test::FakeServer api;
  api.http().Post("/auth/challenge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"challenge":"c","bits":8,"suggested_name":"Kind Owl","suggested_uid":"g-1"})",
                    "application/json");
  });
  api.http().Post("/auth/anon", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"token":")" + token + R"(","uid":"g-1","name":"Kind Owl","provider":"anon"})",
                    "application/json");
  });
  api.start();
  ServiceBases bases = serviceBases();
  bases.webApi = api.url();
  setServiceBases(bases);
  auto& fake = tutorFake();
  fake.pushScript({waitForMessages(SIZE_MAX)});
  StdoutCapture out;
  connectTo(fake);
  EXPECT_TRUE(out.has("[Auth] guest token acquired uid=g-1"));
  EXPECT_FALSE(out.has(token.substr(20)));  // no token in any line
  EXPECT_EQ(authLoadToken(), std::optional<std::string>(token));
  ASSERT_TRUE(state.user.has_value());
  EXPECT_EQ(state.user->uid, "g-1");
  received(fake, 3);
  auto m = metadata(fake);
  EXPECT_NE(std::find(m.begin(), m.end(), std::pair<std::string, std::string>{"authorization", "Bearer " + token}),
            m.end())
      << ::testing::PrintToString(m);
}

TEST_F(RuvoState, NoEventForTwelveSecondsIsUnreachable) {
  feed({});  // the engine's queue is never read: nothing arrives
  auto connected = state.ruvoConnectAwait();
  runUntil([&] { return !state.ruvoConnecting; });
  clock.advance(async::Millis(11999));
  EXPECT_FALSE(connected.done());
  clock.advance(async::Millis(1));
  ASSERT_TRUE(connected.done());
  EXPECT_FALSE(connected.get());
  EXPECT_TRUE(state.ruvoUnreachable);
}

TEST_F(RuvoState, EventsOfOneTickNotifyOnceAndAFailingOneLetsTheRestApply) {
  state.drainRuvoEvents();
  feed({});
  notifications = 0;
  state.drainRuvoEvents();
  EXPECT_EQ(notifications, 0);

  feed({bridge::RuvoTutorResponse{"a"}, bridge::RuvoTutorResponse{"b"}, bridge::RuvoTranscript{"c"},
        bridge::RuvoTutorResponse{"d"}, bridge::RuvoControl{"wb_show"}});
  state.drainRuvoEvents();
  EXPECT_EQ(notifications, 1);

  state.chat.clear();
  state.onTranscript = [](const std::string&) { throw std::runtime_error("boom"); };
  feed({bridge::RuvoControl{R"({"type":"dictation","text":"hi"})"}, bridge::RuvoTranscript{"1"},
        bridge::RuvoTranscript{"2"}, bridge::RuvoTranscript{"3"}, bridge::RuvoTranscript{"4"}});
  notifications = 0;
  StdoutCapture out;
  state.drainRuvoEvents();
  EXPECT_EQ(notifications, 1);
  ASSERT_EQ(state.chat.size(), 4u);
  EXPECT_EQ(state.chat[3].text, "\xF0\x9F\x8E\xA4 4");
  EXPECT_TRUE(state.chat[3].isUser);
  EXPECT_TRUE(out.has("[Ruvo] event control failed: boom"));
  EXPECT_FALSE(out.has("dictation"));  // the packet's text stays out of the log
}

TEST_F(RuvoState, TutorLinesShowForTheirReadingTimeAndRepeatsAddNoMessage) {
  auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
    return s;
  };
  struct Case {
    int words;
    long ms;
  } cases[] = {{12, 4000}, {1, 2000}, {200, 30000}};
  for (const auto& c : cases) {
    feed({bridge::RuvoTutorResponse{words(c.words)}});
    state.drainRuvoEvents();
    EXPECT_EQ(state.subtitleDuration.count(), c.ms) << c.words;
    EXPECT_TRUE(state.subtitleVisible);
  }
  const size_t messages = state.chat.size();
  feed({bridge::RuvoTutorResponse{"  " + words(200) + " "}});
  state.drainRuvoEvents();
  EXPECT_EQ(state.chat.size(), messages);
  EXPECT_EQ(state.turnTexts.size(), 3u);
  clock.advance(async::Millis(30399));
  EXPECT_TRUE(state.subtitleVisible);
  clock.advance(async::Millis(1));
  EXPECT_FALSE(state.subtitleVisible);
}

TEST_F(RuvoState, BoardStepNarrationUsesItsDurationOrItsReadingTime) {
  struct Case {
    int32_t durationMs;
    long want;
  } cases[] = {{0, 3000}, {5000, 5000}};
  for (const auto& c : cases) {
    StdoutCapture out;
    feed({bridge::RuvoWbStep{3, 5, "", "one two three four five six seven eight nine", c.durationMs, {}}});
    state.drainRuvoEvents();
    EXPECT_EQ(state.subtitleDuration.count(), c.want);
    EXPECT_TRUE(out.has("[Ruvo] wb step 3: no bytecode chunk — skipped"));
  }
  EXPECT_EQ(state.stepVoiceovers[3], "one two three four five six seven eight nine");
}

TEST_F(RuvoState, TransportErrorIsKeptAndChangesNothingElse) {
  state.ruvoConnected = true;
  StdoutCapture out;
  feed({bridge::RuvoControl{"ERR:x"}});
  state.drainRuvoEvents();
  EXPECT_EQ(state.transportError, std::optional<std::string>("ERR:x"));
  EXPECT_TRUE(state.ruvoConnected);
  EXPECT_TRUE(state.chat.empty());
  EXPECT_FALSE(state.subtitleVisible);
  EXPECT_TRUE(audioCalls.empty());
  EXPECT_TRUE(out.has("[Ruvo] transport: ERR:x"));
}

TEST_F(RuvoState, ConnectedSchedulesACaptureOnlyForUnsentInk) {
  struct Case {
    int sent;
    int captures;
  } cases[] = {{5, 1}, {7, 0}};
  for (const auto& c : cases) {
    StrokeList seven;
    for (int i = 0; i < 7; ++i) seven.push_back(makeStroke(lineAt(100 + 20 * i)));
    state.strokesByPage[0] = seven;
    state.contextSentCounts[0] = c.sent;
    int captures = 0;
    size_t given = 0;
    state.captureCanvas = [&](StrokeList fresh, auto, auto, auto, int) -> async::Task<std::optional<Bytes>> {
      ++captures;
      given = fresh.size();
      co_return std::nullopt;
    };
    feed({bridge::RuvoConnected{}});
    state.drainRuvoEvents();
    clock.advance(async::Millis(1500));
    runUntil([&] { return captures == c.captures; });
    EXPECT_EQ(captures, c.captures) << c.sent;
    if (c.captures) {
      EXPECT_EQ(given, 2u);
    }
    EXPECT_EQ(state.contextSentCounts[0], c.sent);  // a capture giving none marks nothing sent
    feed({bridge::RuvoDisconnected{}});
    state.drainRuvoEvents();
  }
}

TEST_F(RuvoState, PageContextSendsTheUnsentStrokesAndCountsThemAfterAnErase) {
  openLibrary();
  state.ruvoConnected = true;
  std::vector<StrokeList> given;
  std::optional<Bytes> reply = Bytes{'p'};
  state.captureCanvas = [&](StrokeList fresh, auto, auto, auto, int) -> async::Task<std::optional<Bytes>> {
    given.push_back(fresh);
    co_return reply;
  };
  auto add = [&](int n) {
    std::vector<CommittedStroke> strokes;
    for (int i = 0; i < n; ++i) strokes.push_back(lineAt(100 + 10 * i));
    run(state.addCommittedStrokes(0, strokes));
  };
  auto captureAfter = [&](size_t before) {
    clock.advance(async::Millis(1499));
    EXPECT_EQ(given.size(), before);
    clock.advance(async::Millis(1));
    runUntil([&] { return given.size() > before; });
    clock.runDue();
  };
  add(7);
  captureAfter(0);
  EXPECT_EQ(state.contextSentCounts[0], 7);
  add(3);
  captureAfter(1);
  ASSERT_EQ(given[1].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(given[1][i], strokes()[static_cast<size_t>(7 + i)]);
  runUntil([&] { return state.contextSentCounts[0] == 10; });
  EXPECT_EQ(state.contextSentCounts[0], 10);

  reply.reset();  // the canvas gives nothing: nothing counts as sent
  add(1);
  captureAfter(2);
  clock.runDue();
  EXPECT_EQ(state.contextSentCounts[0], 10);

  reply = Bytes{'p'};
  run(state.removeStrokesAt(0, {4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(state.contextSentCounts[0], 4);
  add(1);
  captureAfter(3);
  ASSERT_EQ(given[3].size(), 1u);
  EXPECT_EQ(given[3][0], strokes()[4]);
  runUntil([&] { return state.contextSentCounts[0] == 5; });
}

TEST_F(RuvoState, ConnectedWithAPendingSessionResumesItOnce) {
  state.continuedSessionId = "s-9";
  auto& fake = tutorFake();
  fake.pushScript({waitForMessages(SIZE_MAX)});
  connectTo(fake);
  auto msgs = received(fake, 4);
  ASSERT_GE(msgs.size(), 4u);
  EXPECT_EQ(msgs[3], controlMsg(R"({"type":"resume","session_id":"s-9"})"));
  EXPECT_FALSE(state.continuedSessionId.has_value());
}

TEST_F(RuvoState, PromptIsRevealedAfterTwoSecondsOrAfterSpeech) {
  feed({bridge::RuvoControl{R"({"type":"prompt","choices":[1,2]})"}});
  state.drainRuvoEvents();
  ASSERT_TRUE(state.prompt.has_value());
  EXPECT_EQ(state.prompt->choices, (Strings{"1", "2"}));
  EXPECT_EQ(state.prompt->kind, "quiz");
  clock.advance(async::Millis(1999));
  EXPECT_FALSE(state.promptRevealed);
  clock.advance(async::Millis(1));
  EXPECT_TRUE(state.promptRevealed);

  state.onSpeechClip(true);
  feed({bridge::RuvoControl{R"({"type":"prompt","choices":["a"],"kind":"poll"})"}});
  state.drainRuvoEvents();
  EXPECT_FALSE(state.promptRevealed);
  clock.advance(async::Millis(5000));
  state.onSpeechClip(false);
  state.promptSpeechStopped();
  clock.advance(async::Millis(699));
  EXPECT_FALSE(state.promptRevealed);
  clock.advance(async::Millis(1));
  EXPECT_TRUE(state.promptRevealed);
}

TEST_F(RuvoState, ControlsReachTheTutorByteForByte) {
  auto& fake = tutorFake();
  fake.pushScript({waitForMessages(SIZE_MAX)});
  connectTo(fake);
  received(fake, 3);
  state.ruvoToggleMic();
  EXPECT_TRUE(drainUntil([&] { return state.micOpen && !audioCalls.empty() && audioCalls.back().op == "startMic"; }));
  state.micExtendTurn();
  state.prompt = RuvoPrompt{"", "quiz", "", {"1", "2"}};
  state.answerPrompt(2);  // no such choice: nothing goes
  state.answerPrompt(1);
  state.ruvoSendText("hello");
  auto msgs = after(fake, 3, 4);
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0], controlMsg(R"({"type":"dictation","on":false})"));
  EXPECT_EQ(msgs[1], controlMsg(tutor::kKeepListeningPacket));
  EXPECT_EQ(msgs[2], controlMsg(R"({"type":"answer","promptId":"","choice":"2","index":1})"));
  EXPECT_EQ(msgs[3], textMsg("hello"));
  EXPECT_EQ(state.chat.back().text, "hello");
  EXPECT_FALSE(state.prompt.has_value());
}

TEST_F(RuvoState, LanguageChangeWhileConnectedPutsTypeFirst) {
  auto& fake = tutorFake();
  fake.pushScript({waitForMessages(SIZE_MAX)});
  connectTo(fake);
  received(fake, 3);
  state.setRuvoLanguage("de");
  state.setVoiceGender("male");
  auto msgs = after(fake, 3, 2);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], controlMsg(R"({"type":"set_language","lang":"de"})"));
  EXPECT_EQ(msgs[1], contextMsg(R"({"type":"prefs","voice_gender":"male"})"));
}

TEST_F(RuvoState, ASurfaceChangeDuringASessionReconnectsWithoutGreeting) {
  feed({bridge::RuvoConnected{}});
  state.drainRuvoEvents();
  state.ruvoSurfaceQuietly("lesson:1");
  EXPECT_TRUE(state.surfaceSwitch);
  EXPECT_EQ(state.ruvoSurface, std::optional<std::string>("lesson:1"));
  feed({bridge::RuvoDisconnected{}, bridge::RuvoConnected{}});
  state.drainRuvoEvents();
  EXPECT_FALSE(state.surfaceSwitch);
  EXPECT_TRUE(state.ruvoConnected);
  notifications = 0;
  state.hideSubtitle();
  EXPECT_EQ(notifications, 1);
}

TEST_F(RuvoState, BoardChunksLoadOneAfterAnotherWithTheirOwnShaping) {
  Strings log;
  auto [firstLoad, releaseFirst] = async::makePending<void>();
  auto pendingLoad = std::make_shared<async::Task<void>>(std::move(firstLoad));
  state.wbcEngine.loadFromAssets = [&, pendingLoad]() { return std::move(*pendingLoad); };
  state.wbcEngine.addShaping = [&](const std::string& s) { log.push_back("shaping:" + s); };
  state.wbcEngine.loadChunkBytes = [&](const Bytes& b) { log.push_back("chunk:" + std::to_string(b.at(0))); };
  state.wbcEngine.frame = [](double) { return DrawCommands{}; };
  state.wbcEngine.isComplete = [](double) { return false; };
  auto& fake = tutorFake();
  fake.pushScript({sendRaw(serverWbMeta(1, "", 0, {1}, "s1")), sendRaw(serverWbMeta(2, "", 0, {2}, "s2")),
                   waitForMessages(SIZE_MAX)});
  connectTo(fake);
  ASSERT_TRUE(drainUntil([&] { return state.boardStepsInTurn == 2; }));
  EXPECT_TRUE(log.empty());  // the second waits for the first, which waits for its runtime
  releaseFirst.resolve();
  EXPECT_EQ(log, (Strings{"shaping:s1", "chunk:1", "shaping:s2", "chunk:2"}));
  EXPECT_TRUE(state.whiteboardVisible);
}

TEST(RuvoPromptParse, TakesPromptsWithChoicesOnly) {
  struct Case {
    std::string text;
    bool parsed;
    Strings choices;
    std::string kind;
  } cases[] = {
      {R"({"type":"prompt","choices":[1,2]})", true, {"1", "2"}, "quiz"},
      {R"({"type":"prompt","choices":["a"],"kind":"poll","promptId":"p"})", true, {"a"}, "poll"},
      {R"({"type":"prompt","choices":[]})", false, {}, ""},
      {R"({"type":"prompt"})", false, {}, ""},
      {R"({"type":"prompt","choices":"a"})", false, {}, ""},
      {R"({"type":"other","choices":["a"]})", false, {}, ""},
      {"{broken", false, {}, ""},
  };
  for (const auto& c : cases) {
    auto p = RuvoPrompt::tryParse(c.text);
    ASSERT_EQ(p.has_value(), c.parsed) << c.text;
    if (!p) continue;
    EXPECT_EQ(p->choices, c.choices);
    EXPECT_EQ(p->kind, c.kind);
  }
}

TEST(RuvoTurnOver, ReasonIsTrimmedOrEnded) {
  EXPECT_EQ(ruvoTurnOverReason(R"({"type":"turn_over","reason":" done "})"), std::optional<std::string>("done"));
  EXPECT_EQ(ruvoTurnOverReason(R"({"type":"turn_over"})"), std::optional<std::string>("ended"));
  EXPECT_EQ(ruvoTurnOverReason(R"({"type":"turn_over","reason":""})"), std::optional<std::string>("ended"));
  EXPECT_FALSE(ruvoTurnOverReason(R"({"type":"other"})"));
  EXPECT_FALSE(ruvoTurnOverReason("turn_over"));
  EXPECT_EQ(ruvoTurnTranscript({" a ", "", "b"}), "a\nb");
}

TEST(RuvoPackets, WhereHasOnlyItsMembersAndTypeComesFirst) {
  EXPECT_EQ(tutor::wherePacket("", 2, std::nullopt), R"({"type":"where","notebook_id":"","page_idx":2})");
  EXPECT_EQ(tutor::wherePacket("n", 0, "lesson"), R"({"type":"where","notebook_id":"n","page_idx":0,"surface":"lesson"})");
  EXPECT_EQ(tutor::setLanguagePacket("en"), R"({"type":"set_language","lang":"en"})");
  EXPECT_EQ(tutor::authPacket("drema_token", "d"), R"({"type":"auth","drema_token":"d"})");
  EXPECT_EQ(tutor::textContextPacket(std::string("a\xFF")), Bytes({'{', '"', 't', 'e', 'x', 't', '"', ':', '"', 'a',
                                                                  0xEF, 0xBF, 0xBD, '"', '}'}));
}

}  // namespace
}  // namespace plumo::app::test

// The tutor session's hub share through the real engine against the fake tutor on 127.0.0.1:
// connecting and signing in, event handling, prompts, the microphone and the context capture.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/state/ruvo_fixture.h"
#include "tests/support/jwt.h"

namespace plumo::app::test {
namespace {

using async::Millis;
using Strings = std::vector<std::string>;

// Drives the hub through tutor sessions and checks its fields, its log lines and the packets the
// fake tutor recorded. Some tests let scripted messages travel through the engine and pump until a
// condition holds; others hand an event straight to handleRuvoEvent when only its handling
// matters. Two kinds of time are involved: the hub's timers follow the fake clock, which a test
// advances, while engine replies and packets arrive in real time and must be waited for. A new
// session first sends three packets, so a test's own packets start at index 3.
bool has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

TEST_F(RuvoStateTest, ConnectWithoutATokenAfterAFailedGuestSignIn) {
  openLibrary();
  // The script has to be queued before the call opens, since the fake plays it on that call.
  serve();
  // With no address given, the web API is a refused port, which is what makes the guest sign-in
  // fail.
  start();
  ::testing::internal::CaptureStdout();
  auto t = state.ruvoConnectAwait(true);
  // Accepts both outcomes, as the connect may already have finished by the time it returns.
  EXPECT_TRUE(state.ruvoConnecting || t.done());
  ASSERT_TRUE(pump([&] { return t.done(); }));
  EXPECT_TRUE(t.get());
  ASSERT_TRUE(receivedAtLeast(3));
  // The identity request fails (no Google sign-in, no Drema token): only a log line.
  ASSERT_TRUE(pump([&] { return state.ruvoConnected && Ports::instance().waitingReplies() == 0; }));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has(out, "[Auth] guest auth failed: ")) << out;
  EXPECT_TRUE(has(out, "[Ruvo] connect addr=http://127.0.0.1:")) << out;
  EXPECT_TRUE(has(out, " greet=true auth=none")) << out;
  EXPECT_TRUE(has(out, "[Ruvo] no identity to forward — progress and session continuation are off for this session"))
      << out;
  // Sorted so that the comparison does not depend on the order in which the metadata was sent.
  auto md = callAt(0).metadata;
  std::sort(md.begin(), md.end());
  EXPECT_EQ(md, (std::vector<std::pair<std::string, std::string>>{
                    {"greet", "1"}, {"language", "en"}, {"voice_gender", "female"}, {"voicegender", "female"}}));
  const std::string id = state.currentNotebook->id;
  EXPECT_EQ(packets(), (Strings{R"(ctl:{"type":"set_language","lang":"en"})",
                                R"(ctx:{"type":"prefs","voice_gender":"female"})",
                                R"(ctl:{"type":"where","notebook_id":")" + id + R"(","page_idx":0})"}));
  EXPECT_FALSE(state.ruvoConnecting);
  EXPECT_FALSE(state.connectWaiter);
  // Connected: a second wait answers at once and queues nothing.
  auto again = state.ruvoConnectAwait(true);
  EXPECT_TRUE(again.done() && again.get());
}

TEST_F(RuvoStateTest, AGuestSignInSavesTheTokenAndSendsItAsBearer) {
  const std::string token = plumo::test::liveJwt("g-1");
  plumo::test::FakeServer api;
  api.http().Post("/auth/challenge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"challenge":"c","bits":8,"suggested_name":"Kind Owl","suggested_uid":"g-1"})",
                    "application/json");
  });
  api.http().Post("/auth/anon", [&](const httplib::Request& req, httplib::Response& res) {
    // Only this route is recorded, so the count of one at the end means one sign-in, with the
    // challenge left out.
    api.record(req);
    res.set_content(R"({"token":")" + token + R"(","uid":"g-1","name":"Kind Owl","provider":"anon"})",
                    "application/json");
  });
  api.start();
  serve();
  start(api.url());
  connect();
  EXPECT_EQ(authLoadToken(), std::optional<std::string>(token));
  ASSERT_TRUE(state.user);
  EXPECT_EQ(state.user->uid, "g-1");
  auto md = callAt(0).metadata;
  EXPECT_NE(std::find(md.begin(), md.end(), std::pair<std::string, std::string>{"authorization", "Bearer " + token}),
            md.end());
  EXPECT_EQ(api.seen().size(), 1u);
}

TEST_F(RuvoStateTest, NoEventFor12SecondsIsUnreachable) {
  SilentListener silent;
  start();
  // Must follow start(), which itself points the tutor at the fake. Starting from the current
  // bases keeps the refused web API and changes the tutor address alone.
  ServiceBases b = serviceBases();
  b.tutorService = silent.url();
  setServiceBases(b);
  auto t = state.ruvoConnectAwait();
  ASSERT_TRUE(pump([&] { return !state.ruvoConnecting; }));  // the guest sign-in failed, connect queued
  // 239 steps of 50 ms reach 11.95 s; the 100 ms after the check pass the 12 s limit. If the wait
  // ended early, the loop would stop and the next check would fail.
  for (int i = 0; i < 239 && !t.done(); ++i) clock.advance(Millis(50));
  EXPECT_FALSE(t.done()) << "still waiting just before 12 s";
  clock.advance(Millis(100));
  ASSERT_TRUE(t.done());
  EXPECT_FALSE(t.get());
  EXPECT_TRUE(state.ruvoUnreachable);
  EXPECT_FALSE(state.ruvoConnected);
}

TEST_F(RuvoStateTest, AStateWithoutTutorStepsAnswersFalseAndSendsNothing) {
  // init never ran: the wake word's session start and every tutor operation stay local.
  auto talking = state.ruvoStartTalking();
  // Checked without pumping: the answer is there on return, so no caller is left waiting on a
  // session that cannot start.
  ASSERT_TRUE(talking.done());
  EXPECT_FALSE(talking.get());
  auto connected = state.ruvoConnectAwait(true);
  ASSERT_TRUE(connected.done());
  EXPECT_FALSE(connected.get());
  state.ruvoToggleMic();
  state.micExtendTurn();
  state.ruvoSendText("hi");
  state.drainRuvoEvents();
  state.handleRuvoEvent(bridge::RuvoConnected{});
  EXPECT_TRUE(state.ruvoConnected);
  EXPECT_EQ(state.chat.size(), 1u);
}

TEST_F(RuvoStateTest, EventsOfOneDrainNotifyOnceAndAFailingOneDoesNotStopTheRest) {
  // The prompt comes last on purpose: once it shows, everything before it has been handled. Ahead
  // of it come a dictation whose handler throws, a reply, the same reply with extra spaces, a
  // transport error and a board step without a chunk.
  serve({control(R"({"type":"dictation","text":"typed by voice"})"),
         tutorSays("one two three four five six seven eight nine ten eleven twelve"),
         tutorSays("  one two three four five six seven eight nine ten eleven twelve "), control("ERR:connect:x"),
         wbStep(4, "a b c d e f g h i", 0, {}), control(R"({"type":"prompt","choices":[1,2]})")});
  start();
  state.onTranscript = [](const std::string&) { throw std::runtime_error("page gone"); };
  int notified = 0;
  const int listener = state.addListener([&] { ++notified; });
  // Removes the listener on every way out of the test, including a failed ASSERT. The hub is a
  // fixture member and outlives `notified`, which the listener refers to; being declared later,
  // this guard goes first.
  struct Unlisten {
    app::AppState& s;
    int token;
    ~Unlisten() { s.removeListener(token); }
  } unlisten{state, listener};
  ::testing::internal::CaptureStdout();
  auto t = state.ruvoConnectAwait();
  // Every drain that handled events notifies exactly once, however many it handled; an empty
  // one notifies nobody.
  int drains = 0, drainsThatNotified = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state.prompt && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {
    }
    // Read after the main loop has run, so that notifications raised by engine replies are not
    // charged to the drain.
    const int before = notified;
    state.drainRuvoEvents();
    ++drains;
    EXPECT_LE(notified - before, 1);
    if (notified > before) ++drainsThatNotified;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(state.prompt) << out;
  EXPECT_GE(drainsThatNotified, 1);
  // Some drains must have found no event, or the rule that an empty one stays silent would not
  // have been tried.
  EXPECT_LT(drainsThatNotified, drains);
  EXPECT_TRUE(has(out, "[Ruvo] control event failed: page gone")) << out;
  EXPECT_TRUE(has(out, "[Ruvo] transport: ERR:connect:x")) << out;
  EXPECT_TRUE(has(out, "[Ruvo] wb step 4: no bytecode chunk")) << out;
  EXPECT_EQ(state.transportError, std::optional<std::string>("ERR:connect:x"));
  // The repeated line adds no message; the step's narration does.
  ASSERT_EQ(state.chat.size(), 2u);
  EXPECT_EQ(state.chat[0].text, "one two three four five six seven eight nine ten eleven twelve");
  EXPECT_FALSE(state.chat[0].isUser);
  EXPECT_EQ(state.chat[1].text, "a b c d e f g h i");
  EXPECT_EQ(state.turnTexts.size(), 2u);
  EXPECT_EQ(state.subtitleDuration, Millis(3000)) << "a step without a duration reads its nine words";
  EXPECT_EQ(state.prompt->choices, (Strings{"1", "2"}));
  EXPECT_EQ(state.prompt->kind, "quiz");
  EXPECT_TRUE(t.done() && t.get());
}

TEST_F(RuvoStateTest, AnErrorControlSetsOnlyTheTransportError) {
  start();
  // The text is not JSON; it is kept whole as the error, and neither chat, prompt nor subtitle
  // reacts.
  state.handleRuvoEvent(bridge::RuvoControl{"ERR:x"});
  EXPECT_EQ(state.transportError, std::optional<std::string>("ERR:x"));
  EXPECT_TRUE(state.chat.empty());
  EXPECT_FALSE(state.prompt);
  EXPECT_FALSE(state.subtitleVisible);
  EXPECT_FALSE(state.ruvoConnected);
}

TEST(RuvoReadingTime, OneSecondPerThreeWordsBetween2And30Seconds) {
  auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " w" : "w");
    return s;
  };
  // 12 words at three a second take 4 s. One word would take a third of a second and is raised to
  // 2 s; 200 words would take over 66 s and are cut to 30 s.
  EXPECT_EQ(readingTimeMs(words(12)), 4000);
  EXPECT_EQ(readingTimeMs(words(1)), 2000);
  EXPECT_EQ(readingTimeMs(words(200)), 30000);
  EXPECT_EQ(readingTimeMs(""), 2000);
  // Seven words, 7000 / 3 = 2333 ms. Runs of spaces, tabs and line breaks count as one gap, and
  // those at the ends add no word.
  EXPECT_EQ(readingTimeMs(" a\t\nb  c d e f g "), 2333);
}

TEST_F(RuvoStateTest, TheSubtitleOfAReplyFollowsItsLength) {
  start();
  state.handleRuvoEvent(bridge::RuvoTutorResponse{"one two three four five six seven eight nine ten eleven twelve"});
  EXPECT_EQ(state.subtitleDuration, Millis(4000));
  EXPECT_TRUE(state.subtitleVisible);
  // The subtitle stays 400 ms longer than its duration: 4000 + 400 = 4400, so it is still up at
  // 4399.
  clock.advance(Millis(4399));
  EXPECT_TRUE(state.subtitleVisible);
  clock.advance(Millis(1));
  EXPECT_FALSE(state.subtitleVisible);
  // A step that brings its own duration uses it; the single word would otherwise give 2000 ms.
  state.handleRuvoEvent(bridge::RuvoWbStep{1, 2, "", "x", 5000, {}});
  EXPECT_EQ(state.subtitleDuration, Millis(5000));
}

TEST_F(RuvoStateTest, APromptIsRevealedAt2sOr700msAfterSpeechEnds) {
  start();
  int notified = 0;
  const int listener = state.addListener([&] { ++notified; });
  // Takes the listener off before `notified` goes out of scope, as the hub lives on after the test
  // body.
  struct Unlisten {
    app::AppState& s;
    int token;
    ~Unlisten() { s.removeListener(token); }
  } unlisten{state, listener};
  state.handleRuvoEvent(bridge::RuvoControl{R"({"type":"prompt","choices":[1,2]})"});
  ASSERT_TRUE(state.prompt);
  EXPECT_EQ(state.prompt->promptId, "");
  EXPECT_EQ(state.prompt->question, "");
  clock.advance(Millis(1999));
  EXPECT_FALSE(state.promptRevealed);
  clock.advance(Millis(1));
  EXPECT_TRUE(state.promptRevealed);
  // The event and its reveal together notify once.
  EXPECT_EQ(notified, 1);

  // During speech: 700 ms after the speech queue drains.
  state.audio->enqueueTts({1});  // 1000 ms, drained at 1080
  state.handleRuvoEvent(bridge::RuvoControl{R"({"type":"prompt","promptId":"p","choices":["a","b"]})"});
  // The first prompt was already revealed, so a new prompt has to hide its choices again.
  EXPECT_FALSE(state.promptRevealed);
  // Speech drains at 1080 ms and the reveal follows 700 ms later, at 1780; this stops 1 ms before.
  // The 2 s wait for silence does not apply here.
  clock.advance(Millis(1779));
  EXPECT_FALSE(state.promptRevealed);
  clock.advance(Millis(1));
  EXPECT_TRUE(state.promptRevealed);
}

TEST_F(RuvoStateTest, AnsweringAPromptSendsItsChoice) {
  // A failed ASSERT inside a helper only leaves the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(openSession());
  state.handleRuvoEvent(bridge::RuvoControl{R"({"type":"prompt","choices":[1,2]})"});
  state.answerPrompt(2);  // out of range: nothing
  EXPECT_TRUE(state.prompt);
  // Index 1 is the number 2 in the prompt, which is sent and shown in the chat as the text "2".
  state.answerPrompt(1);
  EXPECT_FALSE(state.prompt);
  EXPECT_FALSE(state.promptRevealed);
  ASSERT_TRUE(receivedAtLeast(4));
  EXPECT_EQ(packets().back(), R"(ctl:{"type":"answer","promptId":"","choice":"2","index":1})");
  ASSERT_FALSE(state.chat.empty());
  EXPECT_TRUE(state.chat.back().isUser);
  EXPECT_EQ(state.chat.back().text, "2");
  // The first answer removed the prompt, so this one has nothing to answer and adds no packet.
  state.answerPrompt(0);
  EXPECT_EQ(received().size(), 4u);
}

TEST_F(RuvoStateTest, TheMicrophoneOpensOnceAndEveryChunkReachesTheTutorOnce) {
  ASSERT_NO_FATAL_FAILURE(openSession());
  state.ruvoToggleMic();
  ASSERT_TRUE(pump([&] { return state.micOpen; }));
  ASSERT_TRUE(receivedAtLeast(4));  // the dictation control leaves on the worker, after micOpen
  EXPECT_EQ(packets().at(3), R"(ctl:{"type":"dictation","on":false})");
  ASSERT_TRUE(pump([&] { return rig.mic->open; }));
  state.handleRuvoEvent(bridge::RuvoMicStarted{});  // a second start opens nothing more
  // Runs whatever the second start may have scheduled, so that a repeated opening would show in
  // the count.
  clock.runDue();
  EXPECT_EQ(rig.mic->starts, 1);
  auto a = plumo::test::pcmChunk(1200);
  Bytes b = {9, 8, 7};
  rig.mic->push(a);
  rig.mic->push(b);
  ASSERT_TRUE(receivedAtLeast(6));
  auto got = received();
  // Indexes 0 to 2 are the opening packets and 3 the dictation control, so audio begins at 4.
  // Comparing whole encoded messages also proves that chunks are neither merged nor split.
  EXPECT_EQ(got[4], plumo::tutor::encodeClientMsg({plumo::tutor::AudioChunk{a}}));
  EXPECT_EQ(got[5], plumo::tutor::encodeClientMsg({plumo::tutor::AudioChunk{b}}));
  // Waits 200 ms of real time for a seventh message; false means that none came.
  EXPECT_FALSE(fake.waitUntil([](const auto& c) { return c[0].messages.size() > 6; }, Millis(200)));
}

TEST_F(RuvoStateTest, TappingTheCountdownKeepsListeningOnce) {
  ASSERT_NO_FATAL_FAILURE(openSession());
  // The fractional 2400.4 ms is kept as whole milliseconds, 2400.
  state.handleRuvoEvent(bridge::RuvoControl{R"({"type":"turn_closing","remaining_ms":2400.4})"});
  EXPECT_EQ(state.audio->closing.value(), (tutor::TurnClosing{true, 2400, false}));
  state.micExtendTurn();
  EXPECT_FALSE(state.audio->closing.value().active) << "gone at once, before the tutor answers";
  ASSERT_TRUE(receivedAtLeast(4));
  EXPECT_EQ(received().back(), clientControl(R"({"type":"keep_listening"})"));
  state.handleRuvoEvent(bridge::RuvoControl{R"({"type":"turn_closing"})"});
  EXPECT_FALSE(state.audio->closing.value().active) << "no remaining time clears";
}

TEST_F(RuvoStateTest, StartTalkingWithASilentTutorOpensTheMicrophoneAfterTheGrace) {
  // An empty script accepts the call and holds it open without a word from the tutor.
  serve();
  start();
  state.micHeardNothing = true;  // cleared by the microphone request
  auto t = state.ruvoStartTalking();
  ASSERT_TRUE(pump([&] { return state.ruvoConnected; }));
  // Taken from the fake clock, which stands still while pump waits for the engine, so the grace is
  // measured from the connection.
  const auto connectedAt = clock.monotonicNow();
  while (state.micHeardNothing && clock.monotonicNow() - connectedAt < Millis(8000)) clock.advance(Millis(10));
  // The loop before this moves in 10 ms steps until the microphone request clears micHeardNothing.
  // It gives up at 8 s, so a microphone that never opens fails the upper bound; the range allows
  // 100 ms either side of 6 s.
  const auto waited = clock.monotonicNow() - connectedAt;
  EXPECT_GE(waited, Millis(5900));
  EXPECT_LE(waited, Millis(6100));
  ASSERT_TRUE(pump([&] { return t.done(); }));
  EXPECT_TRUE(t.get());
  ASSERT_TRUE(receivedAtLeast(4));
  EXPECT_EQ(packets().back(), R"(ctl:{"type":"dictation","on":false})");
}

TEST_F(RuvoStateTest, ConnectedSchedulesACaptureOnlyForUnsentInk) {
  // No init: the connected event runs, and nothing leaves for a tutor.
  StrokeList seven;
  for (int i = 0; i < 7; ++i) seven.push_back(std::make_shared<CommittedStroke>(lineAt(100 + 10 * i)));
  state.strokesByPage[0] = seven;
  int captures = 0;
  size_t strokes = 0;
  // Gives back no packet, so nothing is sent; the test needs only the number of captures and how
  // many strokes each was offered.
  state.captureCanvas = [&](std::vector<CommittedStroke> l, ContextCaptureInput) {
    ++captures;
    strokes = l.size();
    return async::ready(std::optional<Bytes>());
  };
  // Seven strokes are on the page. With seven counted as sent nothing is new; with five, the
  // capture is offered the last two.
  struct Case {
    int sent;
    bool captures;
  } cases[] = {{7, false}, {5, true}};
  for (const auto& c : cases) {
    captures = 0;
    state.contextSentCounts[0] = c.sent;
    state.handleRuvoEvent(bridge::RuvoConnected{});
    clock.advance(Millis(1500));
    // A reply leaves the port table on the engine's thread before the main loop runs its
    // continuation, so the capture itself is what the wait watches for.
    if (c.captures) {
      ASSERT_TRUE(pump([&] { return captures > 0; })) << c.sent;
    } else {
      pump([&] { return Ports::instance().waitingReplies() == 0; });
    }
    EXPECT_EQ(captures, c.captures ? 1 : 0) << c.sent;
    if (c.captures) {
      EXPECT_EQ(strokes, 2u);
    }
  }
}

TEST_F(RuvoStateTest, ContextCarriesTheNewStrokesAndCountsThemOnlyWhenSent) {
  openLibrary();
  ASSERT_NO_FATAL_FAILURE(openSession());
  std::optional<Bytes> packet = Bytes{'{', '}'};
  std::vector<size_t> offered;
  // `packet` is captured by reference, so the later steps can change what the capture returns
  // without replacing it.
  state.captureCanvas = [&](std::vector<CommittedStroke> l, ContextCaptureInput in) {
    offered.push_back(l.size());
    EXPECT_EQ(in.pageIdx, 0);
    return async::ready(packet);
  };
  for (int i = 0; i < 10; ++i) run(state.addCommittedStroke(0, lineAt(100 + 10 * i)));
  // Pretends that seven of the ten strokes went out earlier, which leaves three for the capture.
  state.contextSentCounts[0] = 7;
  clock.advance(Millis(1499));
  EXPECT_TRUE(offered.empty());
  clock.advance(Millis(1));
  // Waits for the count and not for the capture, since the count rises only after the packet has
  // been sent.
  ASSERT_TRUE(pump([&] { return state.contextSentCounts[0] == 10; }));
  EXPECT_EQ(offered, (std::vector<size_t>{3}));
  ASSERT_TRUE(receivedAtLeast(4));
  EXPECT_EQ(packets().back(), "ctx:{}");

  // A capture giving nothing keeps the count.
  packet.reset();
  run(state.addCommittedStroke(0, lineAt(300)));
  clock.advance(Millis(1500));
  ASSERT_TRUE(pump([&] { return offered.size() == 2; }));
  EXPECT_EQ(state.contextSentCounts[0], 10);

  // Erasing to 4 strokes lowers the count, so a fifth is sent.
  packet = Bytes{'5'};
  // Eleven strokes less these seven leave four. Were the count still 10, the next stroke would be
  // the fifth of the page and not look new.
  run(state.removeStrokesAt(0, {4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(state.contextSentCounts[0], 4);
  run(state.addCommittedStroke(0, lineAt(400)));
  clock.advance(Millis(1500));
  ASSERT_TRUE(pump([&] { return state.contextSentCounts[0] == 5; }));
  EXPECT_EQ(offered.back(), 1u);
  // The capture that gave nothing sent nothing, so this second context packet is the fifth in all.
  ASSERT_TRUE(receivedAtLeast(5));
  EXPECT_EQ(packets().back(), "ctx:5");
}

TEST_F(RuvoStateTest, ANotebookSwitchDuringACaptureSendsAndCountsNothing) {
  openLibrary();
  ASSERT_NO_FATAL_FAILURE(openSession());
  auto [pending, done] = async::makePending<std::optional<Bytes>>();
  // Held by shared pointer so that the lambda, whose captures are const, can still move the task
  // out. That works for one capture only, as the task is empty afterwards.
  auto held = std::make_shared<async::Task<std::optional<Bytes>>>(std::move(pending));
  bool asked = false;
  state.captureCanvas = [held, &asked](std::vector<CommittedStroke>, ContextCaptureInput) {
    asked = true;
    return std::move(*held);
  };
  run(state.addCommittedStroke(0, lineAt(100)));
  clock.advance(Millis(1500));
  // The switch must come while the capture is unfinished, so wait until it has been asked for.
  ASSERT_TRUE(pump([&] { return asked; }));
  run(state.createNotebook(0xFF00FF00, "Other", ""));
  ASSERT_TRUE(receivedAtLeast(4));
  EXPECT_EQ(packets().back(), R"(txt:{"text":"[Switching to notebook: Other]"})");
  // Draws on page 0 of the new notebook too: the late result belongs to the same page number in
  // another notebook and must not be counted here.
  run(state.addCommittedStroke(0, lineAt(100)));
  done.resolve(Bytes{'x'});
  // The condition holds at once, so this makes a single pass, which lets the resolved capture's
  // continuation run.
  pump([&] { return true; });
  EXPECT_EQ(state.contextSentCounts.count(0), 0u);
  EXPECT_FALSE(fake.waitUntil([](const auto& c) { return c[0].messages.size() > 4; }, Millis(200)))
      << "the old page's packet never goes out";
}

TEST_F(RuvoStateTest, BoardChunksLoadOneAfterTheOtherWithTheirOwnShaping) {
  serve({wbStep(1, "", 0, {1}, "shape one"), wbStep(2, "", 0, {2}, "shape two")});
  start();
  std::vector<std::string> shapings;
  std::vector<Bytes> chunks;
  // Keeps the completer of each load, so the test decides when a load finishes.
  std::vector<async::Completer<void>> loads;
  state.wbcEngine.loadFromAssets = [&] {
    auto [t, d] = async::makePending<void>();
    loads.push_back(d);
    // The move is needed because a name from a structured binding is not moved implicitly on
    // return.
    return std::move(t);
  };
  state.wbcEngine.addShaping = [&](const std::string& s) { shapings.push_back(s); };
  state.wbcEngine.loadChunkBytes = [&](const Bytes& b) { chunks.push_back(b); };
  state.wbcEngine.frame = [](double) { return DrawCommands{}; };
  state.wbcEngine.isComplete = [](double) { return true; };
  state.wbcEngine.unload = [] {};
  connect();
  // Both steps have been handled by now, so the single load below shows that the second chunk is
  // waiting and not merely late.
  ASSERT_TRUE(pump([&] { return state.boardStepsInTurn == 2; }));
  EXPECT_TRUE(state.whiteboardVisible);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(shapings.empty()) << "the second waits for the first load";
  // Finishing the one load releases both chunks in their order of arrival, each preceded by its
  // own shaping.
  loads[0].resolve();
  clock.runDue();
  EXPECT_EQ(shapings, (Strings{"shape one", "shape two"}));
  EXPECT_EQ(chunks, (std::vector<Bytes>{{1}, {2}}));
}

TEST_F(RuvoStateTest, StoppingTheBoardStartsAFreshChunkChain) {
  start();
  int loadsStarted = 0;
  state.wbcEngine.loadFromAssets = [&] {
    ++loadsStarted;
    // With the completer dropped unresolved, the first chunk stays stuck and anything queued
    // behind it would wait forever.
    auto [t, d] = async::makePending<void>();  // never finishes
    (void)d;
    return std::move(t);
  };
  state.wbcEngine.addShaping = [](const std::string&) {};
  state.wbcEngine.loadChunkBytes = [](const Bytes&) {};
  state.wbcEngine.unload = [] {};
  state.handleRuvoEvent(bridge::RuvoWbStep{1, 2, "", "", 0, {1}});
  EXPECT_EQ(loadsStarted, 1);
  state.stopOscal();
  state.handleRuvoEvent(bridge::RuvoWbStep{2, 2, "", "", 0, {2}});
  EXPECT_EQ(loadsStarted, 2) << "a chunk after the stop does not wait for the stuck one";
}

TEST_F(RuvoStateTest, DisconnectingClearsTheSessionAndSurfaceSwitchesDoNotGreet) {
  serve();
  start();
  connect(true);
  ASSERT_TRUE(receivedAtLeast(3));
  state.handleRuvoEvent(bridge::RuvoControl{R"({"type":"prompt","choices":["x"]})"});
  // Changing the surface during a session drops the open prompt and ends the call. The
  // surfaceSwitch flag stays set until the next connect uses it up.
  state.setRuvoSurface("lesson:1");
  EXPECT_TRUE(state.surfaceSwitch);
  EXPECT_FALSE(state.prompt);
  ASSERT_TRUE(pump([&] { return !state.ruvoConnected; }));
  EXPECT_FALSE(state.micOpen);
  // Each script serves one call, so the reconnect needs another.
  serve();
  // Asks for a greeting, yet the switch takes precedence: no greet entry is sent, and the flag is
  // cleared again.
  connect(true);
  auto md = callAt(1).metadata;
  EXPECT_EQ(std::find(md.begin(), md.end(), std::pair<std::string, std::string>{"greet", "1"}), md.end());
  EXPECT_FALSE(state.surfaceSwitch);
  ASSERT_TRUE(fake.waitUntil([](const auto& c) { return c.size() == 2 && c[1].messages.size() >= 3; }));
  // The place packet is the third opening packet. It now names the surface, and its notebook id is
  // empty because no library was opened.
  EXPECT_EQ(fake.calls()[1].messages[2],
            clientControl(R"({"type":"where","notebook_id":"","page_idx":0,"surface":"lesson:1"})"));
}

TEST_F(RuvoStateTest, LessonTextPassagesAnchorsAndChecks) {
  serve();
  start();
  state.ruvoSendAnchors({{"b1", "para one"}});  // disconnected: sent, not remembered
  state.sendLessonText("not connected");
  connect();
  ASSERT_TRUE(receivedAtLeast(3));
  EXPECT_TRUE(state.sentAnchors.empty());
  // Text made of spaces alone sends no packet.
  state.sendLessonText("   ");
  state.ruvoSendAnchors({{"b2", "para two"}});
  EXPECT_EQ(state.sentAnchors, (std::set<std::string>{"b2"}));
  // The tutor already has the text of b2 from the anchors message, so the passage packet carries
  // the selection without its paragraph. The text of b3 was never sent, so the next call includes
  // it.
  state.sendPassageContext("b2", {}, {}, "para two", "two");
  // The flag in each mark chooses the wording: true is reported as highlighted, false as
  // underlined.
  state.sendPassageContext("b3", {{"left", "why?"}}, {{true, "para"}, {false, "three"}}, "para three", "three");
  DremaBeatCheck check;
  check.ask = "2+2?";
  check.accept = {"4", "four"};
  // Puts an old verdict in place, so the check below proves that sending a new question clears it.
  state.beatCheck = BeatCheckResult{true, std::nullopt};
  state.ruvoSendBeatCheck(check);
  EXPECT_FALSE(state.beatCheck);
  ASSERT_TRUE(receivedAtLeast(7));
  auto p = packets();
  // Three opening packets plus anchors, two passages and the check. The messages sent before
  // connecting and the blank text add none.
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[3], R"(ctl:{"type":"anchors","blocks":{"b2":"para two"}})");
  EXPECT_EQ(p[4], R"(ctx:{"text":"[The student has selected text in what they are reading]\nBlock id: b2\n\n[Selected]\ntwo\n"})");
  EXPECT_EQ(p[5],
            R"(ctx:{"text":"[The student has selected text in what they are reading]\nBlock id: b3\n\n[Selected]\nthree\n\n)"
            R"([The paragraph it is in]\npara three\n\n[The student has already marked, in this paragraph]\n)"
            R"(highlighted: para\nunderlined: three\n\n[Handwritten beside this paragraph, read on-device — may be )"
            R"(imperfect]\nleft: why?\n"})");
  EXPECT_EQ(p[6], R"(ctl:{"type":"beat_check","ask":"2+2?","accept":["4","four"]})");
  // The "anchors" message sent while disconnected went nowhere: no session was open.
  state.handleRuvoEvent(bridge::RuvoControl{R"({"type":"check_result","correct":"yes","resume":"go"})"});
  EXPECT_EQ(state.beatCheck, (BeatCheckResult{false, "go"}));
}

TEST(RuvoPromptParse, PromptsNeedAChoiceList) {
  auto p = RuvoPrompt::tryParse(R"({"type":"prompt","choices":[1,2]})");
  ASSERT_TRUE(p);
  // Numbers in the list become text, and a prompt that names no kind is a quiz.
  EXPECT_EQ(p->choices, (Strings{"1", "2"}));
  EXPECT_EQ(p->kind, "quiz");
  // Refused in turn: an empty list, text in place of a list, another message type, and input that
  // is not JSON.
  EXPECT_FALSE(RuvoPrompt::tryParse(R"({"type":"prompt","choices":[]})"));
  EXPECT_FALSE(RuvoPrompt::tryParse(R"({"type":"prompt","choices":"a"})"));
  EXPECT_FALSE(RuvoPrompt::tryParse(R"({"type":"quiz","choices":["a"]})"));
  EXPECT_FALSE(RuvoPrompt::tryParse("not json"));
}

TEST(RuvoTurnText, TranscriptsAndTurnOverReasons) {
  // Each piece is trimmed, blank ones are dropped and the rest are joined by line breaks.
  EXPECT_EQ(ruvoTurnTranscript({" a ", "", " ", "b"}), "a\nb");
  // A turn_over without a reason reads as "ended", and a given reason is trimmed. Other types and
  // plain text give no value, so a caller can tell them from a turn that is over.
  EXPECT_EQ(ruvoTurnOverReason(R"({"type":"turn_over"})"), std::optional<std::string>("ended"));
  EXPECT_EQ(ruvoTurnOverReason(R"({"type":"turn_over","reason":" done "})"), std::optional<std::string>("done"));
  EXPECT_FALSE(ruvoTurnOverReason(R"({"type":"other"})"));
  EXPECT_FALSE(ruvoTurnOverReason("turn_over"));
}

}  // namespace
}  // namespace plumo::app::test

// Tutor sessions through the real engine against the fake tutor service on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "engine/tutor/messages.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tests/engine/tutor/tutor_test_util.h"
#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::test;
using namespace plumo::test::tutor;
using bridge::Fn;
using Metadata = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

namespace {

std::string url(const FakeTutor& f) { return "http://" + f.address(); }

bool hasPrefix(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Taking removes the entry: a second take of the same step gives an empty answer, so each test can
// read a step only once.
Bytes takeShaping(uint32_t step) { return EngineHost::instance().call<Fn::ruvo_take_shaping>(step); }
std::string shapingText(uint32_t step) { return valueOf<std::string>(takeShaping(step)); }

// Only the step (field 1) and the shaping text (field 7), which is all the shaping map needs.
Bytes wbMeta(uint32_t step, const std::string& shaping) {
  return pb::field(4, pb::cat({pb::varintField(1, step), pb::field(7, shaping)}));
}

// A loopback port on which nothing listens.
int closedPort() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
  // closes without ever listening, so a connect is refused unless someone else takes the port in
  // the meantime.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class TutorSession : public ::testing::Test {
 protected:
  void SetUp() override { init(); }  // a fresh handle and queue per test
};

}  // namespace

// Each case finishes the call at once with OK, so the events are the same and only the metadata
// differs. An empty language or greet=false leaves its key out, while an empty voice is still sent
// under both keys. A missing token omits authorization, but an empty one gives "Bearer " with
// nothing after it.
TEST_F(TutorSession, CallCarriesPathAndMetadata) {
  struct Case {
    std::string voice, lang;
    std::optional<std::string> token;
    bool greet;
    Metadata want;
  } cases[] = {
      {"female", "en", "tok", true,
       {{"voicegender", "female"}, {"voice_gender", "female"}, {"language", "en"}, {"greet", "1"},
        {"authorization", "Bearer tok"}}},
      {"female", "", std::nullopt, false, {{"voicegender", "female"}, {"voice_gender", "female"}}},
      {"", "", "", false, {{"voicegender", ""}, {"voice_gender", ""}, {"authorization", "Bearer "}}},
  };
  for (const auto& c : cases) {
    FakeTutor fake;
    fake.pushScript({finishWith(grpc::Status::OK)});
    connect(url(fake), c.voice, c.lang, c.token, c.greet);
    EXPECT_EQ(describeAll(pollThroughDisconnected()), (Strings{"connected", "control:DISC:eof", "disconnected"}));
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, "/ruvo.RuvoAgent/Converse");
    Metadata got = calls[0].metadata, want = c.want;
    // The server hands metadata over in a multimap ordered by key, not in the order sent, so both
    // sides are sorted and only the set of pairs counts.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.voice << "/" << c.lang;
  }
}

// The script waits for five messages because five of the commands put something on the wire: three
// audio chunks, the text and the control. Opening and closing the microphone show up as events
// instead, and the empty chunk still counts as a message.
TEST_F(TutorSession, CommandsBecomeMessagesInOrder) {
  FakeTutor fake;
  fake.pushScript({waitForMessages(5), finishWith(grpc::Status::OK)});
  connect(url(fake));
  // queued while dialling: sent in order once the call is open
  sendAudio({1, 2});
  sendAudio({});
  sendAudio({3});
  auto& h = EngineHost::instance();
  h.call<Fn::ruvo_open_mic>();
  h.call<Fn::ruvo_connect>(std::string("http://127.0.0.1:1"), std::string("male"), std::string(""),
                           std::optional<std::string>(), false);  // dropped: a session is open
  h.call<Fn::ruvo_send_text>(std::string("say \"hi\""));
  h.call<Fn::ruvo_close_mic>();
  h.call<Fn::ruvo_send_control>(std::string("abc"));
  EXPECT_EQ(describeAll(pollThroughDisconnected()),
            (Strings{"connected", "micStarted", "micStopped", "control:DISC:eof", "disconnected"}));
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  namespace t = plumo::tutor;
  // The text goes out inside a JSON object with its quotes escaped, the control text as it stands:
  // 0x22 is (4 << 3) | 2, field 4 length-delimited, followed by length 3 and "abc".
  std::vector<Bytes> want = {
      t::encodeClientMsg({t::AudioChunk{{1, 2}}}), t::encodeClientMsg({t::AudioChunk{}}),
      t::encodeClientMsg({t::AudioChunk{{3}}}), pb::field(3, std::string(R"({"text":"say \"hi\""})")),
      Bytes{0x22, 0x03, 0x61, 0x62, 0x63}};
  EXPECT_EQ(calls[0].messages, want);
}

// Far more chunks than the outgoing room: the writes chain through waits for room, and every
// chunk must still arrive once, whole and in order.
TEST_F(TutorSession, ABurstBeyondTheOutgoingRoomArrivesWholeAndInOrder) {
  constexpr size_t kChunks = 300;
  FakeTutor fake;
  fake.pushScript({waitForMessages(kChunks), finishWith(grpc::Status::OK)});
  connect(url(fake));
  // Send only after the fake has recorded the call, so that the burst does not merely pile up
  // while dialling.
  ASSERT_TRUE(fake.waitUntil([](const auto& c) { return !c.empty(); }));
  namespace t = plumo::tutor;
  std::vector<Bytes> want;
  for (size_t i = 0; i < kChunks; ++i) {
    // The fill byte is the index modulo 256 and byte 0 its high part, so no two chunks are equal:
    // chunk 5 starts with 0 and chunk 261 with 1, both filled with 5. A lost, doubled or swapped
    // chunk therefore shows in the comparison.
    Bytes pcm(640, static_cast<uint8_t>(i));
    pcm[0] = static_cast<uint8_t>(i >> 8);
    sendAudio(pcm);
    want.push_back(t::encodeClientMsg({t::AudioChunk{pcm}}));
  }
  EXPECT_EQ(describeAll(pollThroughDisconnected()), (Strings{"connected", "control:DISC:eof", "disconnected"}));
  auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].messages, want);
}

TEST_F(TutorSession, ServerMessagesBecomeEvents) {
  FakeTutor fake;
  // All seven fields are set. Field 4 is the ten-byte varint of -1 and must come back as the four
  // bytes FF FF FF FF in the event.
  Bytes meta = pb::field(4, pb::cat({pb::varintField(1, 3), pb::varintField(2, 5), pb::field(3, std::string("a")),
                                     pb::varintField(4, uint64_t(-1)), pb::field(5, std::string("b")),
                                     pb::field(6, Bytes{1}), pb::field(7, std::string("s"))}));
  // The first message holds two members and gives two events, in the order of the members. The
  // three messages between the step and ttsAudio give just one event, wbAudio:3, so messages
  // without an event must not disturb the stream. An empty field 3 still gives a tutorResponse.
  fake.pushScript({sendRaw(pb::cat({pb::field(9, std::string("hi")), pb::field(2, std::string("x"))})), sendRaw(meta),
                   sendRaw(pb::field(6, pb::cat({pb::varintField(1, 3), pb::field(3, Bytes{0x89, 'P'})}))),
                   sendRaw(pb::field(10, Bytes{9})), sendRaw(pb::field(5, pb::cat({pb::varintField(1, 3),
                                                                                  pb::varintField(2, 5),
                                                                                  pb::field(3, Bytes{'O'})}))),
                   sendRaw(pb::field(1, Bytes{'R', 'I'})), sendRaw(pb::field(7, std::string("wb_show"))),
                   sendRaw(pb::field(3, std::string(""))), finishWith(grpc::Status::OK)});
  connect(url(fake));
  auto events = pollThroughDisconnected();
  EXPECT_EQ(describeAll(events),
            (Strings{"connected", "tutorResponse:hi", "transcript:x", "wbStep:3", "wbAudio:3", "ttsAudio:2",
                     "control:wb_show", "tutorResponse:", "control:DISC:eof", "disconnected"}));
  // Stops the test before events[3] is read from a list that is too short.
  ASSERT_GE(events.size(), 4u);
  // Numbers are little-endian in four bytes, and strings and byte fields have such a length before
  // them: 1, 0, 0, 0, 0x61 is "a". The shaping text is not part of the event and is fetched by its
  // step below.
  EXPECT_EQ(events[3], (Bytes{0, 1, 8, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0x61, 1, 0,
                              0, 0, 0x62, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 1}));
  EXPECT_EQ(shapingText(3), "s");
  EXPECT_EQ(takeShaping(3), (Bytes{0, 0, 0, 0, 0}));
}

// Newest means the highest step number, not the latest arrival. Step 65 is one too many and pushes
// out step 1; step 0 then arrives last but is the lowest, so it goes itself. The second message
// for step 10 replaces a value without growing the map, which is why step 2 survives.
TEST_F(TutorSession, ShapingMapKeepsTheNewest64Steps) {
  FakeTutor fake;
  FakeScript script;
  for (uint32_t step = 1; step <= 65; ++step) script.push_back(sendRaw(wbMeta(step, "s" + std::to_string(step))));
  script.push_back(sendRaw(wbMeta(0, "zero")));     // inserted, then at once evicted
  script.push_back(sendRaw(wbMeta(10, "again")));   // replaces
  script.push_back(sendRaw(wbMeta(66, "")));        // empty: the map is not touched
  script.push_back(finishWith(grpc::Status::OK));
  fake.pushScript(script);
  connect(url(fake));
  auto events = describeAll(pollThroughDisconnected());
  // "connected", 68 steps (65 from the loop and 3 after it), then the DISC line and "disconnected"
  // make 71. Index 68 is thus the last step, 66, which gives its event even though its empty
  // shaping leaves the map alone.
  ASSERT_EQ(events.size(), 71u);
  EXPECT_EQ(events[68], "wbStep:66");
  struct Case {
    uint32_t step;
    std::string want;
  } cases[] = {{1, ""}, {0, ""}, {2, "s2"}, {10, "again"}, {65, "s65"}, {66, ""}, {2, ""}};
  // The order of the cases matters: step 2 gives "s2" the first time and nothing the second, since
  // the first take removed it.
  for (const auto& c : cases) EXPECT_EQ(shapingText(c.step), c.want) << c.step;
  for (uint32_t step = 3; step <= 65; ++step) shapingText(step);  // leave the map empty for other tests
}

// The wait for SIZE_MAX messages holds the call open until the client acts, so "late" comes up in
// the script only after the call is over and must not become an event. A disconnect the app asked
// for is reported as "disconnected" alone, without a control:DISC line.
TEST_F(TutorSession, DisconnectMidStreamCancelsTheCall) {
  FakeTutor fake;
  fake.pushScript({sendRaw(pb::field(3, std::string("a"))), waitForMessages(SIZE_MAX),
                   sendRaw(pb::field(3, std::string("late")))});
  connect(url(fake));
  // Wait for the tutor's first answer, then disconnect.
  EXPECT_EQ(pollEvents(2), (Strings{"connected", "tutorResponse:a"}));
  disconnect();
  EXPECT_EQ(describeAll(pollThroughDisconnected()), (Strings{"disconnected"}));
  // The client's events may be complete before the fake has seen the end of the call. The fake
  // sets ended and cancelled under one lock, so once ended shows, cancelled can be read.
  EXPECT_TRUE(fake.waitUntil([](const auto& calls) { return calls.size() == 1 && calls[0].ended; }));
  EXPECT_TRUE(fake.calls()[0].cancelled);
  EXPECT_EQ(eventsBeforeIdleDisconnect(), Strings{});
}

// The keep-alive settings of this process's socket connected to `port` on 127.0.0.1: on, idle s.
std::optional<std::pair<int, int>> keepAliveTo(int port) {
  // The engine runs in this process, so its socket is among our own descriptors and can be
  // inspected without reaching into gRPC.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // Fails for files, pipes and listening sockets, which have no peer; those are passed over.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // gRPC dials IPv4 from a dual-stack socket, as a mapped address.
    int peerPort = peer.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in&>(peer).sin_port)
                   : peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(peer).sin6_port)
                                                : -1;
    // The fake's accepted socket is in this process too, but its peer is the client's own port, so
    // the match is on the dialling side.
    if (peerPort != port) continue;
    int on = 0, idle = 0;
    socklen_t size = sizeof on;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    // getsockopt writes the length back through this variable, so it is set again before the
    // second call.
    size = sizeof idle;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    return std::pair{on, idle};
  }
  return std::nullopt;
}

// The socket can be inspected only while the connection is up, so the test waits for the first
// answer and the script then keeps the call open. The pair reads as keep-alive on, with 30 seconds
// idle before the first probe.
TEST_F(TutorSession, TheConnectionKeepsItselfAliveEvery30Seconds) {
  FakeTutor fake;
  fake.pushScript({sendRaw(pb::field(3, std::string("a"))), waitForMessages(SIZE_MAX)});
  connect(url(fake));
  EXPECT_EQ(pollEvents(2), (Strings{"connected", "tutorResponse:a"}));
  EXPECT_EQ(keepAliveTo(fake.port()), (std::pair{1, 30}));
  disconnect();
  EXPECT_EQ(describeAll(pollThroughDisconnected()), (Strings{"disconnected"}));
  // The fake tutor may not shut down while its side of the call is still being cancelled.
  EXPECT_TRUE(fake.waitUntil([](const auto& calls) { return calls.size() == 1 && calls[0].ended; }));
}

// The new init brings a fresh queue, so the end of the old session is visible only at the fake, as
// a cancelled call. The last check makes sure that nothing of the old session leaks into the new
// queue.
TEST_F(TutorSession, ALaterInitEndsTheOpenSessionQuietly) {
  FakeTutor fake;
  fake.pushScript({sendRaw(pb::field(3, std::string("a"))), waitForMessages(SIZE_MAX)});
  connect(url(fake));
  EXPECT_EQ(pollEvents(2), (Strings{"connected", "tutorResponse:a"}));
  init();
  EXPECT_TRUE(fake.waitUntil([](const auto& calls) { return calls.size() == 1 && calls[0].ended; }));
  EXPECT_TRUE(fake.calls()[0].cancelled);
  EXPECT_EQ(eventsBeforeIdleDisconnect(), Strings{});
}

// Three ways for a stream to end without the client asking. A message that cannot be decoded ends
// the session, so the "late" behind it gives no event. A bad status after a message is reported as
// DISC:recv, while a refusal before any message is ERR:converse, though "connected" comes first
// even then.
TEST_F(TutorSession, StreamEndsAreReportedOnce) {
  struct Case {
    const char* name;
    FakeScript script;
    Strings want;  // after "connected"; entries ending in '*' are prefixes
  } cases[] = {
      {"invalid UTF-8 transcript",
       {sendRaw(pb::field(2, Bytes{0xFF})), sendRaw(pb::field(3, std::string("late")))},
       {"control:DISC:recv:INTERNAL: failed to decode Protobuf message: ServerMsg.payload*", "disconnected"}},
      {"status after messages",
       {sendRaw(pb::field(3, std::string("r"))), finishWith(grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone"))},
       {"tutorResponse:r", "control:DISC:recv:UNAVAILABLE: gone", "disconnected"}},
      {"refused at once",
       {finishWith(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "bad token"))},
       {"control:ERR:converse:status: UNAUTHENTICATED, message: \"bad token\"*", "disconnected"}},
  };
  for (const auto& c : cases) {
    FakeTutor fake;
    fake.pushScript(c.script);
    connect(url(fake));
    Strings got = describeAll(pollThroughDisconnected());
    // One more than want, for "connected". It is asserted because the loop below reads got[i + 1].
    ASSERT_EQ(got.size(), c.want.size() + 1) << c.name;
    EXPECT_EQ(got[0], "connected") << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const std::string& w = c.want[i];
      if (w.back() == '*') EXPECT_TRUE(hasPrefix(got[i + 1], w.substr(0, w.size() - 1))) << c.name << ": " << got[i + 1];
      else EXPECT_EQ(got[i + 1], w) << c.name;
    }
    EXPECT_EQ(eventsBeforeIdleDisconnect(), Strings{}) << c.name;  // nothing later
  }
}

// The first part lets a real dial fail and checks the order of the log lines. The cases after it
// must fail earlier, before any dialling: two of them use the closed port as well, so a check made
// too late would show up as ERR:connect instead of ERR:converse.
TEST_F(TutorSession, SetupFailuresEndBeforeTheCall) {
  StderrCapture err;
  int port = closedPort();
  std::string closed = "http://127.0.0.1:" + std::to_string(port);
  connect(closed);
  // The limit of 2 seconds is part of the test: a refused connection must be reported promptly,
  // not retried for long.
  Strings got = describeAll(pollThroughDisconnected(std::chrono::seconds(2)));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(hasPrefix(got[0], "control:ERR:connect:")) << got[0];
  EXPECT_EQ(got[1], "disconnected");
  auto lines = err.ruvoLines();
  // The UI thread's "queued" line, and an earlier test's ending worker, may land among these lines.
  std::erase_if(lines, [](const std::string& l) { return hasPrefix(l, "send_cmd: ") || hasPrefix(l, "worker: "); });
  // Start at this attempt's own first line, whatever was logged before it. Without that line the
  // list is empty, and the size check below stops the test before it indexes.
  Strings session(std::find(lines.begin(), lines.end(), "session start addr=" + closed + " auth=false"), lines.end());
  ASSERT_GE(session.size(), 4u);
  EXPECT_EQ(session[1], "plaintext endpoint (no https:// prefix)");
  EXPECT_EQ(session[2], "dialling…");
  EXPECT_TRUE(hasPrefix(session[3], "dial failed: ")) << session[3];

  struct Case {
    const char* name;
    std::string addr, voice;
    std::optional<std::string> token;
    std::string wantPrefix, mustMention;
  } cases[] = {
      {"token over plaintext to another host", "http://tutor.invalid:80", "female", "secret", "control:ERR:tls:", ""},
      {"upper-case plain scheme is plaintext too", "HTTP://tutor.invalid", "female", "secret", "control:ERR:tls:", ""},
      {"control byte in the voice", closed, "fe\nmale", std::nullopt, "control:ERR:converse:", "\"voicegender\""},
      {"control byte in the token", closed, "female", std::string("se\x01cret"), "control:ERR:converse:",
       "\"authorization\""},
  };
  for (const auto& c : cases) {
    // A capture for each case, so that the "dialling…" line of the first attempt is not mistaken
    // for one of its own.
    StderrCapture caseErr;
    connect(c.addr, c.voice, "", c.token);
    got = describeAll(pollThroughDisconnected());
    ASSERT_EQ(got.size(), 2u) << c.name;
    EXPECT_TRUE(hasPrefix(got[0], c.wantPrefix)) << c.name << ": " << got[0];
    // The error must name the offending metadata key. An empty mustMention is found at position 0,
    // so the two tls cases pass here.
    EXPECT_NE(got[0].find(c.mustMention), std::string::npos) << c.name << ": " << got[0];
    EXPECT_EQ(got[1], "disconnected") << c.name;
    std::string log = caseErr.text();
    EXPECT_EQ(log.find("dialling…"), std::string::npos) << c.name;
    // The token of the two tls cases must not be written to the log, even though it is the reason
    // for the refusal.
    EXPECT_EQ(log.find("secret"), std::string::npos) << c.name;
    EXPECT_EQ(log.find("se\x01"), std::string::npos) << c.name;
  }
}

/*
 * Lets tests of the tutor state talk to a fake tutor through the real engine. The builders at the
 * top make the bytes on both sides of the wire: client messages come from the engine's own
 * encoder, server messages are put together by hand from tags, lengths and varints. The fixture
 * gives the state a recording audio object, then moves replies along by draining tutor events and
 * the GLib main context in turns. Connecting has to come before reading what the fake received,
 * and teardown disconnects before the fake is destroyed.
 */
#include "tests/app/state/ruvo_test_support.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/bridge/engine_calls.h"

namespace plumo::app::test {
namespace pb {
// Writes seven bits per byte, lowest group first, with the top bit set on all but the last byte.
// For 300 that gives 0xAC 0x02; zero still gives one byte.
Bytes varint(uint64_t v) {
  Bytes out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}
// The low three bits of the tag hold wire type 2, meaning a length follows, so field 7 starts with
// 0x3A. An empty body still writes its tag and a zero length.
Bytes field(uint32_t number, const Bytes& body) {
  Bytes out = varint((uint64_t{number} << 3) | 2);
  Bytes len = varint(body.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes field(uint32_t number, const std::string& body) { return field(number, Bytes(body.begin(), body.end())); }
Bytes varintField(uint32_t number, uint64_t v) {
  Bytes out = varint(uint64_t{number} << 3);
  Bytes value = varint(v);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
}  // namespace pb
namespace t = plumo::tutor;

Bytes controlMsg(const std::string& json) { return t::encodeClientMsg({t::ControlText{json}}); }
Bytes contextMsg(const std::string& json) { return t::encodeClientMsg({t::ContextPacket{Bytes(json.begin(), json.end())}}); }
Bytes textMsg(const std::string& text) { return t::encodeClientMsg({t::TypedText{t::typedTextJson(text)}}); }
Bytes audioMsg(const Bytes& pcm) { return t::encodeClientMsg({t::AudioChunk{pcm}}); }

Bytes serverControl(const std::string& text) { return pb::field(7, text); }
Bytes serverTutorResponse(const std::string& text) { return pb::field(3, text); }
Bytes serverTts(const std::string& text) { return pb::field(1, text); }
Bytes serverWbMeta(uint32_t step, const std::string& voiceover, int32_t durationMs, const Bytes& wbc,
                   const std::string& shaping) {
  return pb::field(4, pb::cat({pb::varintField(1, step), pb::varintField(2, 2),
                               pb::varintField(4, static_cast<uint64_t>(static_cast<int64_t>(durationMs))),
                               pb::field(5, voiceover), pb::field(6, wbc), pb::field(7, shaping)}));
}

StdoutCapture::StdoutCapture() {
  char name[] = "/tmp/ruvo_stdout_XXXXXX";
  int fd = mkstemp(name);
  path_ = name;
  // Text already buffered must leave through the old descriptor; flushed after dup2 it would land
  // in the capture file.
  std::fflush(stdout);
  saved_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

StdoutCapture::~StdoutCapture() {
  // Read while descriptor 1 still points at the file, because text() flushes the pending output
  // there first.
  const std::string seen = text();
  dup2(saved_, 1);
  close(saved_);
  std::fwrite(seen.data(), 1, seen.size(), stdout);  // test failures print here too
  std::fflush(stdout);
  std::remove(path_.c_str());
}

std::string StdoutCapture::text() const {
  std::fflush(stdout);
  std::ifstream in(path_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

RuvoTest::RuvoTest() {
  authSetDataDir(dir);  // tokens of this test's directory only
  authClearToken();
  ruvoInit();  // a fresh tutor handle and queue per test
  state.addListener([this] { ++notifications; });
  state.audio = std::make_unique<RecordingAudio>(audioCalls);
}

RuvoTest::~RuvoTest() {
  state.pollRuvoEvent = nullptr;
  ruvoDisconnect();
  // The fake goes only after its calls have ended and the state has seen the disconnect. With no
  // calls made, all_of is true at once.
  if (fake_) {
    fake_->waitUntil([](const auto& calls) {
      return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.ended; });
    });
    drainUntil([this] { return !state.ruvoConnected; });
    fake_.reset();
  }
}

plumo::test::FakeTutor& RuvoTest::tutorFake() {
  if (!fake_) fake_ = std::make_unique<plumo::test::FakeTutor>();
  return *fake_;
}

void RuvoTest::feed(std::vector<bridge::RuvoEventDto> events) {
  for (auto& e : events) fed.push_back(std::move(e));
  // The hook stays installed once the events run out and then reports none; later feeds append to
  // the same queue.
  state.pollRuvoEvent = [this]() -> std::optional<bridge::RuvoEventDto> {
    if (fed.empty()) return std::nullopt;
    auto e = std::move(fed.front());
    fed.pop_front();
    return e;
  };
}

// The condition is tested up to twice per turn, so it should have no side effects. A timeout gives
// false rather than a test failure, leaving the caller to assert.
bool RuvoTest::drainUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    state.drainRuvoEvents();
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {
    }
    if (!done()) g_usleep(1000);
  }
  return true;
}

void RuvoTest::connectTo(plumo::test::FakeTutor& fake, bool greet) {
  ServiceBases bases = serviceBases();
  bases.tutorService = "http://" + fake.address();
  setServiceBases(bases);
  auto connected = state.ruvoConnectAwait(greet);
  // A failed ASSERT returns from this helper only; the test body that called it carries on.
  ASSERT_TRUE(drainUntil([&] { return connected.done(); }));
  ASSERT_TRUE(connected.get());
}

std::vector<Bytes> RuvoTest::received(plumo::test::FakeTutor& fake, size_t n) {
  fake.waitUntil([n](const auto& calls) { return !calls.empty() && calls[0].messages.size() >= n; });
  auto calls = fake.calls();
  // Holds whatever has arrived by now, which is why callers should check the size before indexing.
  return calls.empty() ? std::vector<Bytes>{} : calls[0].messages;
}

}  // namespace plumo::app::test

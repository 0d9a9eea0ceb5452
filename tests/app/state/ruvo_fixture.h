// A state hub that ran init against the real engine, with the fake tutor service and a sign-in
// address on 127.0.0.1, tutor audio on fake devices and the fake clock.
#pragma once

#include <glib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/bridge/engine_calls.h"
#include "app/bridge/reply_ports.h"
#include "app/state/app_state_ruvo.h"
#include "engine/tutor/messages.h"
#include "tests/app/state/state_fixture.h"
#include "tests/tutor/client/fake_audio.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tests/engine/tutor/tutor_test_util.h"
#include "tests/support/fake_server.h"

namespace plumo::app::test {

namespace pb = plumo::test::tutor::pb;
using plumo::test::FakeTutor;
using plumo::test::RawBytes;
using Bytes = std::vector<uint8_t>;

using plumo::test::tutor::control;
using plumo::test::tutor::tutorSays;
using plumo::test::tutor::wbStep;
inline Bytes clientControl(const std::string& text) { return pb::field(4, text); }
inline Bytes clientContext(const std::string& text) { return pb::field(2, text); }

// The control and context packets of a call, as "ctl:...", "ctx:...", "txt:..." and "pcm:<bytes>".
inline std::vector<std::string> tutorPackets(const std::vector<Bytes>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    if (auto d = plumo::test::tutor::describeClientMsg(m); !d.empty()) out.push_back(std::move(d));
  return out;
}

class RuvoStateTest : public StateTest {
 protected:
  RuvoStateTest() : rig(clock) {}
  // The session ends from the client side before the fake goes, so no call outlives its server.
  ~RuvoStateTest() override {
    if (!started_) return;
    ruvoDisconnect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = ruvoPollEvent();
      if (e && std::holds_alternative<bridge::RuvoDisconnected>(*e)) break;
      if (!e) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fake.waitUntil([](const auto& calls) {
      return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.ended; });
    }, std::chrono::seconds(5));
  }

  // Runs init with the tutor at the fake and the web API at `webApi` (a refused port by default).
  void start(std::optional<std::string> webApi = std::nullopt) {
    ServiceBases b;
    b.webApi = webApi ? *webApi : refused.url();
    b.tutorService = "http://" + fake.address();
    b.learningService = refused.url();
    setServiceBases(b);
    state.audio = std::make_unique<tutor::RuvoAudio>(clock, rig.deps(true));
    authClearToken();  // the engine keeps its first data directory for the whole process
    run(state.init(dir));
    started_ = true;
  }

  // Drives engine replies and the event drain until `done` holds (bounded).
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
      while (g_main_context_iteration(g_main_context_default(), FALSE)) {
      }
      clock.runDue();
      state.drainRuvoEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The fake plays `messages` once the call opens, then holds the call open.
  void serve(std::vector<Bytes> messages = {}) {
    plumo::test::FakeScript script;
    for (auto& m : messages) script.push_back(plumo::test::sendRaw(std::move(m)));
    script.push_back(plumo::test::waitForMessages(SIZE_MAX));
    fake.pushScript(std::move(script));
  }

  void connect(bool greet = false) {
    auto t = state.ruvoConnectAwait(greet);
    ASSERT_TRUE(pump([&] { return t.done(); }));
    ASSERT_TRUE(t.get());
  }

  // A connected session whose opening packets (language, voice, place) have arrived.
  void openSession() {
    serve();
    start();
    connect();
    ASSERT_TRUE(receivedAtLeast(3));
  }

  // The fake's i-th call, once it has recorded it (the client may see the stream open first).
  plumo::test::RecordedCall callAt(size_t i) {
    fake.waitUntil([i](const auto& calls) { return calls.size() > i; });
    return fake.calls().at(i);
  }

  // What the fake received on its first call.
  std::vector<Bytes> received() {
    auto calls = fake.calls();
    return calls.empty() ? std::vector<Bytes>{} : calls[0].messages;
  }
  bool receivedAtLeast(size_t n) {
    return fake.waitUntil([n](const auto& calls) { return !calls.empty() && calls[0].messages.size() >= n; });
  }
  // The control and context packets received, as "ctl:..." and "ctx:...".
  std::vector<std::string> packets() { return tutorPackets(received()); }

  FakeTutor fake;
  plumo::test::RefusedPort refused;
  plumo::test::FakeAudioRig rig;

 private:
  bool started_ = false;
};

// A loopback socket that listens and never accepts: a dial to it gets no answer in time.
class SilentListener {
 public:
  SilentListener() : fd_(plumo::test::bindLoopback(SOCK_STREAM, port_)) { ::listen(fd_, 8); }
  ~SilentListener() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  uint16_t port_ = 0;
  int fd_;
};

}  // namespace plumo::app::test

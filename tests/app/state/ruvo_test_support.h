// Helpers for the tutor state tests: the fake tutor on 127.0.0.1 reached by the real engine, a
// recording stand-in for the tutor audio, a fed event source, and a capture of printed lines.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/tutor/messages.h"
#include "tests/app/state/state_fixture.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tutor/client/tutor_audio.h"

namespace plumo::app::test {

using Bytes = std::vector<uint8_t>;

Bytes controlMsg(const std::string& json);
Bytes contextMsg(const std::string& json);
Bytes textMsg(const std::string& text);
Bytes audioMsg(const Bytes& pcm);
// Server messages.
Bytes serverControl(const std::string& text);
Bytes serverTutorResponse(const std::string& text);
Bytes serverTts(const std::string& text);
Bytes serverWbMeta(uint32_t step, const std::string& voiceover, int32_t durationMs, const Bytes& wbc,
                   const std::string& shaping);

// Redirects standard output (printLine) to a file for its lifetime.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text() const;
  bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }

 private:
  int saved_ = -1;
  std::string path_;
};

struct AudioCall {
  std::string op;
  Bytes bytes = {};
  std::string line = {};
  int value = 0;
};

class RecordingAudio : public tutor::TutorAudio {
 public:
  explicit RecordingAudio(std::vector<AudioCall>& calls) : calls_(calls) {}
  void enqueueTts(Bytes wav) override { calls_.push_back({"tts", std::move(wav)}); }
  void enqueueWbAudio(Bytes ogg, std::string line) override { calls_.push_back({"wb", std::move(ogg), line}); }
  async::Task<void> startMic() override {
    calls_.push_back({"startMic"});
    return async::ready();
  }
  void stopMic() override { calls_.push_back({"stopMic"}); }
  void stopPlayback() override { calls_.push_back({"stopPlayback"}); }
  void applyServerClosing(int ms) override { calls_.push_back({"closing", {}, "", ms}); }
  void clearServerClosing() override { calls_.push_back({"closingCancel"}); }
  void extendTurn() override { calls_.push_back({"extend"}); }

 private:
  std::vector<AudioCall>& calls_;
};

class RuvoTest : public StateTest {
 protected:
  RuvoTest();
  ~RuvoTest() override;

  // Events the drain takes instead of the engine's queue.
  void feed(std::vector<bridge::RuvoEventDto> events);
  // Connects the state to `fake` (which should hold a live script) and drains until connected.
  void connectTo(plumo::test::FakeTutor& fake, bool greet = false);
  // Drains the engine's queue until `done` or a bound of ten seconds.
  bool drainUntil(const std::function<bool()>& done);
  // The messages the fake's first call received, once it has at least n.
  std::vector<Bytes> received(plumo::test::FakeTutor& fake, size_t n);

  // The fake tutor of this test, made on first use; the session ends before it goes.
  plumo::test::FakeTutor& tutorFake();

  int notifications = 0;
  std::unique_ptr<plumo::test::FakeTutor> fake_;
  std::vector<AudioCall> audioCalls;
  std::deque<bridge::RuvoEventDto> fed;
};

}  // namespace plumo::app::test

// RuvoAudio on a fake playback engine and a fake recorder, every wait on the fake clock; the
// microphone's chunks also go through the real engine to the fake tutor.
#include <glib.h>
#include <gtest/gtest.h>

#include <deque>

#include "app/bridge/engine_calls.h"
#include "base/async/fake_scheduler.h"
#include "engine/tutor/messages.h"
#include "tests/app/state/state_fixture.h"
#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tutor/client/engine_ruvo_transport.h"
#include "tutor/client/ruvo_audio.h"

namespace plumo::tutor {
namespace {

using async::Millis;
using Bytes = std::vector<uint8_t>;

// A clip plays `length` and its handle stays valid for `heldFor`.
struct ClipSpec {
  Millis length;
  Millis heldFor;
};

class FakePlayer : public AudioPlayer {
 public:
  FakePlayer(async::FakeScheduler& clock, std::deque<ClipSpec> specs, std::vector<std::string>& log)
      : clock_(clock), specs_(std::move(specs)), log_(log) {}
  async::Task<void> init() override { co_return; }
  async::Task<int> load(std::string name, Bytes bytes) override {
    if (bytes.empty()) throw std::runtime_error("empty clip");
    clips_[++next_] = specs_.front();
    specs_.pop_front();
    log_.push_back("load:" + name.substr(0, name.find('_')));
    co_return next_;
  }
  Millis length(int clip) override { return clips_.at(clip).length; }
  int play(int clip) override {
    ends_[++next_] = clock_.monotonicNow() + clips_.at(clip).heldFor;
    log_.push_back("play@" + std::to_string(clock_.monotonicNow().count()));
    return next_;
  }
  bool isValid(int handle) override { return ends_.count(handle) && clock_.monotonicNow() < ends_[handle]; }
  void stop(int handle) override {
    ends_.erase(handle);
    log_.push_back("stop@" + std::to_string(clock_.monotonicNow().count()));
  }
  void dispose(int clip) override { clips_.erase(clip); }

 private:
  async::FakeScheduler& clock_;
  std::deque<ClipSpec> specs_;
  std::vector<std::string>& log_;
  std::map<int, ClipSpec> clips_;
  std::map<int, Millis> ends_;
  int next_ = 0;
};

// The recorder's answers can be held back to test what happens while a start is under way.
struct RecorderScript {
  bool holdStart = false;
  std::optional<async::Completer<void>> heldStart;
  app::StreamHandlers handlers;
  int starts = 0;
  int stops = 0;
};

class FakeRecorder : public app::MicRecorder {
 public:
  explicit FakeRecorder(RecorderScript& s) : s_(s) {}
  async::Task<bool> hasPermission() override { co_return true; }
  async::Task<std::vector<app::InputDevice>> listInputDevices() override { co_return std::vector<app::InputDevice>{}; }
  async::Task<void> startStream(app::RecordConfig, app::StreamHandlers handlers) override {
    ++s_.starts;
    s_.handlers = std::move(handlers);
    if (!s_.holdStart) return async::ready();
    auto [task, done] = async::makePending<void>();
    s_.heldStart = done;
    return std::move(task);
  }
  async::Task<void> stop() override {
    ++s_.stops;
    co_return;
  }

 private:
  RecorderScript& s_;
};

Bytes chunkOf(int16_t sample, size_t bytes = 3200) {
  Bytes b(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    b[i] = static_cast<uint8_t>(sample & 0xFF);
    b[i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
  }
  return b;
}

class Audio : public ::testing::Test {
 protected:
  Audio() { app::test::bindEngine(); }
  void make(std::deque<ClipSpec> specs = {}) {
    MicDeps deps;
    deps.makeRecorder = [this] { return std::make_unique<FakeRecorder>(recorder); };
    deps.sendChunk = [this](const Bytes& b) { sent.push_back(b); };
    audio = std::make_unique<RuvoAudio>(std::make_unique<FakePlayer>(clock, std::move(specs), log), deps, clock);
    audio->onTtsStart = [this] { log.push_back("ttsStart@" + now()); };
    audio->onTtsEnd = [this] { log.push_back("ttsEnd@" + now()); };
    audio->onClipEnd = [this] { log.push_back("clipEnd@" + now()); };
    audio->onDrained = [this] { log.push_back("drained@" + now()); };
    audio->onPromptSpeechStopped = [this] { log.push_back("speechStopped"); };
    audio->onMicAutoStop = [this] { log.push_back("autoStop@" + std::to_string(sent.size())); };
    audio->onMicHeardNothing = [this] { log.push_back("heardNothing@" + std::to_string(sent.size())); };
    auto init = audio->init();
    EXPECT_TRUE(init.done());
  }
  std::string now() const { return std::to_string(clock.monotonicNow().count()); }
  void runFor(Millis total) {
    for (Millis t{0}; t < total; t += Millis(10)) clock.advance(Millis(10));
  }
  std::vector<std::string> only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  async::FakeScheduler clock;
  std::vector<std::string> log;
  std::vector<Bytes> sent;
  RecorderScript recorder;
  std::unique_ptr<RuvoAudio> audio;
};

using Strings = std::vector<std::string>;

TEST_F(Audio, TwoSpeechClipsPlay140msApartAndDrainOnce) {
  make({{Millis(1000), Millis(1000)}, {Millis(500), Millis(500)}});
  audio->enqueueTts({1});
  audio->enqueueTts({2});
  EXPECT_TRUE(audio->playing());
  runFor(Millis(3000));
  // first: 1000 ms played, 80 ms drain, then the 140 ms gap
  EXPECT_EQ(only("play@"), (Strings{"play@0", "play@1220"}));
  EXPECT_EQ(only("ttsStart@"), (Strings{"ttsStart@0", "ttsStart@1220"}));
  EXPECT_EQ(only("ttsEnd@"), (Strings{"ttsEnd@1080", "ttsEnd@1800"}));
  EXPECT_EQ(only("drained@"), (Strings{"drained@1800"}));
  EXPECT_EQ(only("speechStopped").size(), 1u);
  EXPECT_FALSE(audio->playing());
}

TEST_F(Audio, AClipEndingEarlyWaitsOutItsLengthPlus80ms) {
  make({{Millis(1000), Millis(700)}});
  audio->enqueueWbAudio({1}, "line");
  runFor(Millis(2000));
  EXPECT_EQ(only("clipEnd@"), (Strings{"clipEnd@1080"}));  // ended at 700, waited 380
  EXPECT_EQ(RuvoAudio::drainFor(Millis(1000), Millis(700)), Millis(380));
  EXPECT_EQ(RuvoAudio::drainFor(Millis(1000), Millis(1000)), Millis(80));
  EXPECT_TRUE(only("speechStopped").empty());  // narration is no speech
}

TEST_F(Audio, StopDuringAClipSkipsTheDrainAndDrainsOnce) {
  make({{Millis(1000), Millis(1000)}, {Millis(1000), Millis(1000)}});
  audio->enqueueTts({1});
  audio->enqueueTts({2});
  runFor(Millis(300));
  audio->stopPlayback();
  runFor(Millis(1000));
  EXPECT_EQ(only("stop@"), (Strings{"stop@300"}));
  EXPECT_EQ(only("ttsEnd@"), (Strings{"ttsEnd@350"}));  // seen at the next end poll, no drain wait
  EXPECT_EQ(only("drained@"), (Strings{"drained@350"}));
  EXPECT_EQ(only("play@").size(), 1u);
}

TEST_F(Audio, AClipThatCannotLoadIsSkipped) {
  make({{Millis(200), Millis(200)}});
  audio->enqueueTts({});
  audio->enqueueTts({1});
  runFor(Millis(1000));
  EXPECT_EQ(only("play@"), (Strings{"play@0"}));
  EXPECT_EQ(only("ttsEnd@"), (Strings{"ttsEnd@0", "ttsEnd@280"}));  // the bad clip ends too
  EXPECT_TRUE(only("ttsStart@").size() == 1u);
}

TEST_F(Audio, QuietChunksEndTheTurnAfter3500msOr7000msOnceExtended) {
  make();
  const Bytes quiet = chunkOf(300);  // rms ~0.009: sound, but below the speech level
  struct Case {
    bool extend;
    size_t stopsAt;
  } cases[] = {{false, 35}, {true, 70}};
  for (const auto& c : cases) {
    sent.clear();
    log.clear();
    auto started = audio->startMic();
    ASSERT_TRUE(started.done());
    ASSERT_TRUE(audio->micStreaming());
    if (c.extend) audio->extendTurn();
    for (int i = 0; i < 100 && audio->micStreaming(); ++i) recorder.handlers.onChunk(quiet);
    EXPECT_EQ(sent.size(), c.stopsAt);
    EXPECT_EQ(log, (Strings{"autoStop@" + std::to_string(c.stopsAt)}));
    recorder.handlers.onChunk(quiet);  // the stopped stream forwards nothing more
    EXPECT_EQ(sent.size(), c.stopsAt);
  }
}

TEST_F(Audio, SpeechResetsTheSilenceAndZerosMeanTheMicHeardNothing) {
  make();
  auto started = audio->startMic();
  for (int i = 0; i < 30; ++i) recorder.handlers.onChunk(chunkOf(300));
  recorder.handlers.onChunk(chunkOf(3000));  // speech
  for (int i = 0; i < 34; ++i) recorder.handlers.onChunk(chunkOf(300));
  EXPECT_TRUE(audio->micStreaming());
  audio->stopMic();
  log.clear();
  sent.clear();
  auto again = audio->startMic();
  for (int i = 0; i < 40 && audio->micStreaming(); ++i) recorder.handlers.onChunk(chunkOf(0));
  EXPECT_EQ(log, (Strings{"heardNothing@35"}));
}

TEST_F(Audio, ASecondStartWithAStreamOpenSendsEachChunkOnce) {
  make();
  auto first = audio->startMic();
  auto second = audio->startMic();
  EXPECT_EQ(recorder.starts, 1);
  recorder.handlers.onChunk(chunkOf(3000));
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Audio, AStopWhileTheStreamOpensClosesTheLateStream) {
  make();
  recorder.holdStart = true;
  auto started = audio->startMic();
  ASSERT_FALSE(started.done());
  audio->stopMic();
  recorder.heldStart->resolve();
  EXPECT_TRUE(started.done());
  EXPECT_FALSE(audio->micStreaming());
  EXPECT_EQ(recorder.stops, 2);  // the stop itself, then the late stream at once
  recorder.handlers.onChunk(chunkOf(3000));
  EXPECT_TRUE(sent.empty());
}

TEST(AudioLevel, IsTheRootMeanSquareOfWholeSamples) {
  EXPECT_EQ(RuvoAudio::pcmRms(chunkOf(-32768, 3202)), 1.0);  // the loudest sample, past the 8-sample steps
  EXPECT_EQ(RuvoAudio::pcmRms({0x00, 0x80, 0x05}), 1.0);     // a trailing odd byte is no sample
  EXPECT_EQ(RuvoAudio::pcmRms({0x01}), 0.0);
  EXPECT_NEAR(RuvoAudio::pcmRms(chunkOf(16384, 18)), 0.5, 1e-12);
  Bytes mixed = chunkOf(0, 32);
  mixed[2] = 0x00;
  mixed[3] = 0x40;  // one sample of 16384 among sixteen
  EXPECT_NEAR(RuvoAudio::pcmRms(mixed), 0.5 / 4.0, 1e-12);
}

TEST_F(Audio, TurnClosingCarriesTheExtension) {
  make();
  int changes = 0;
  audio->addClosingListener([&] { ++changes; });
  audio->applyServerClosing(4000);
  EXPECT_EQ(audio->closing(), (TurnClosing{true, 4000, false}));
  audio->applyServerClosing(0);
  EXPECT_EQ(audio->closing(), TurnClosing{});
  audio->extendTurn();
  audio->applyServerClosing(4000);
  EXPECT_EQ(audio->closing(), (TurnClosing{true, 4000, true}));
  audio->clearServerClosing();
  EXPECT_EQ(changes, 4);
}

// Chunks through bridge function 58 reach the tutor stream unchanged.
TEST(AudioToTutor, ChunksReachTheFakeTutorByteForByte) {
  app::test::bindEngine();
  app::ruvoInit();
  plumo::test::FakeTutor fake;
  fake.pushScript({plumo::test::waitForMessages(3)});
  EngineRuvoTransport::shared().connect("http://" + fake.address(), std::nullopt, false, "en", "female");
  auto waitFor = [](auto pred) {
    for (int i = 0; i < 10000; ++i) {
      auto e = app::ruvoPollEvent();
      if (e && pred(*e)) return true;
      if (!e) g_usleep(1000);
    }
    return false;
  };
  ASSERT_TRUE(waitFor([](const auto& e) { return std::holds_alternative<bridge::RuvoConnected>(e); }));
  EngineRuvoTransport::shared().openMic();
  ASSERT_TRUE(waitFor([](const auto& e) { return std::holds_alternative<bridge::RuvoMicStarted>(e); }));
  async::FakeScheduler clock;
  RecorderScript recorder;
  MicDeps deps;
  deps.makeRecorder = [&] { return std::make_unique<FakeRecorder>(recorder); };
  RuvoAudio audio(nullptr, deps, clock);
  auto started = audio.startMic();
  Bytes loud = chunkOf(3000), odd = {1, 2, 3};
  Bytes ramp(3200);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7);
  for (const auto& c : {loud, odd, ramp}) recorder.handlers.onChunk(c);
  ASSERT_TRUE(fake.waitUntil([](const auto& calls) { return !calls.empty() && calls[0].messages.size() >= 3; }));
  auto msgs = fake.calls()[0].messages;
  EXPECT_EQ(msgs[0], tutor::encodeClientMsg({tutor::AudioChunk{loud}}));
  EXPECT_EQ(msgs[1], tutor::encodeClientMsg({tutor::AudioChunk{odd}}));
  EXPECT_EQ(msgs[2], tutor::encodeClientMsg({tutor::AudioChunk{ramp}}));
  EngineRuvoTransport::shared().disconnect();
  waitFor([](const auto& e) { return std::holds_alternative<bridge::RuvoDisconnected>(e); });
}

}  // namespace
}  // namespace plumo::tutor

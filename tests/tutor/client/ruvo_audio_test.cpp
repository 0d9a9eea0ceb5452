// The tutor audio on fake devices and the fake clock: clip spacing and drain waits, stopping,
// the silence backstop, and the microphone's open and close races.
#include <gtest/gtest.h>

#include "tutor/client/ruvo_audio.h"
#include "base/async/fake_scheduler.h"
#include "tests/tutor/client/fake_audio.h"

namespace plumo::test {
namespace {

using async::Millis;

// Runs the real tutor audio on the fake player and recorder and logs its callbacks with the fake
// time they fired at. A test queues clips or pushes chunks, moves the clock and then compares
// event times, so spacing, drains and stops are checked to the millisecond. Clips go through one
// queue and report start, end and drained; microphone chunks go to the rig's sent list while a
// silence count runs towards the auto-stop. Tests that loop over cases build their own clock, rig
// and audio, hiding the fixture's, so each case starts at time 0.
class RuvoAudioTest : public ::testing::Test {
 protected:
  RuvoAudioTest() : rig(clock), audio(clock, rig.deps()) {
    audio.onTtsStart = [this] { log("ttsStart"); };
    audio.onTtsEnd = [this] { log("ttsEnd"); };
    audio.onClipStart = [this] { log("clipStart"); };
    audio.onClipEnd = [this] { log("clipEnd"); };
    audio.onDrained = [this] { log("drained"); };
    audio.onPromptSpeechStopped = [this] { log("promptSpeechStopped"); };
    audio.onMicAutoStop = [this] { log("autoStop"); };
    audio.onMicHeardNothing = [this] { log("heardNothing"); };
  }
  void log(const std::string& what) { events.push_back({what, clock.monotonicNow().count()}); }
  std::vector<int64_t> timesOf(const std::string& what) const {
    std::vector<int64_t> t;
    for (const auto& [w, at] : events)
      if (w == what) t.push_back(at);
    return t;
  }
  // The open is asynchronous: runDue carries it as far as it gets without time passing, after
  // which the fake stream is normally open.
  void startMic() {
    auto t = audio.startMic();
    clock.runDue();
  }

  // The order matters: rig and audio hold references to the clock, so it is built first and
  // destroyed last.
  async::FakeScheduler clock;
  FakeAudioRig rig;
  tutor::RuvoAudio audio;
  std::vector<std::pair<std::string, int64_t>> events;
};

TEST_F(RuvoAudioTest, TwoSpeechClipsPlay140msApartWithOneDrain) {
  audio.init();
  audio.enqueueTts({1});
  audio.enqueueTts({2});
  EXPECT_TRUE(audio.playing());
  clock.advance(Millis(5000));
  // The first clip plays 1000 ms and drains 80 ms; the second starts 140 ms later.
  EXPECT_EQ(timesOf("ttsStart"), (std::vector<int64_t>{0, 1220}));
  EXPECT_EQ(timesOf("ttsEnd"), (std::vector<int64_t>{1080, 2300}));
  EXPECT_EQ(timesOf("drained"), (std::vector<int64_t>{2300}));
  EXPECT_EQ(timesOf("promptSpeechStopped"), (std::vector<int64_t>{2300}));
  ASSERT_EQ(rig.playback->played.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(rig.playback->played[0].name.rfind("tts_", 0), 0u);
  EXPECT_EQ(rig.playback->disposed, 2);
  EXPECT_FALSE(audio.playing());
}

// After the clip goes silent the wait is what is missing from its reported length plus 80 ms:
// ending at 700 of 1000 leaves 300 + 80 = 380. A clip that runs to its length or past it waits
// just the 80 ms.
TEST_F(RuvoAudioTest, AClipThatEndsEarlyWaitsOutItsLength) {
  struct Case {
    int64_t length, plays, endAt;
  } cases[] = {{1000, 700, 700 + 380}, {1000, 1000, 1000 + 80}, {1000, 1300, 1300 + 80}};
  for (const auto& c : cases) {
    async::FakeScheduler clock;
    FakeAudioRig rig(clock);
    rig.playback->clips = {{c.length, c.plays}};
    tutor::RuvoAudio audio(clock, rig.deps());
    int64_t ended = -1;
    audio.onClipEnd = [&] { ended = clock.monotonicNow().count(); };
    audio.init();
    audio.enqueueWbAudio({1}, "a line");
    clock.advance(Millis(3000));
    EXPECT_EQ(ended, c.endAt) << c.plays;
    EXPECT_EQ(rig.playback->played.at(0).name.rfind("wb_", 0), 0u);
  }
}

TEST_F(RuvoAudioTest, StopPlaybackDuringAClipSkipsTheDrainAndDropsTheQueue) {
  audio.init();
  audio.enqueueTts({1});
  audio.enqueueTts({2});
  audio.applyServerClosing(3000);
  clock.advance(Millis(300));
  audio.stopPlayback();
  clock.advance(Millis(3000));
  EXPECT_EQ(rig.playback->played.size(), 1u);
  EXPECT_EQ(rig.playback->played[0].stoppedAt, Millis(300));
  // The end comes 50 ms after the stop at 300; the full wait would have been 700 + 80 ms.
  EXPECT_EQ(timesOf("ttsEnd"), (std::vector<int64_t>{350}));
  EXPECT_EQ(timesOf("clipEnd"), (std::vector<int64_t>{350}));
  EXPECT_EQ(timesOf("drained"), (std::vector<int64_t>{350}));
  EXPECT_FALSE(audio.closing.value().active);
}

TEST_F(RuvoAudioTest, AnEngineThatFailedDropsEveryClipWithOneLogLine) {
  rig.playback->failInit = true;
  ::testing::internal::CaptureStdout();
  audio.init();
  audio.enqueueTts({1});
  audio.enqueueWbAudio({2}, "a line");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[RuvoAudio] init failed: no sound server"), std::string::npos);
  // Equal first and last positions mean at most one such line. Both would also be equal if it were
  // absent, hence the next check.
  EXPECT_EQ(out.find("[RuvoAudio] no playback device"), out.rfind("[RuvoAudio] no playback device")) << out;
  EXPECT_NE(out.find("[RuvoAudio] no playback device"), std::string::npos) << out;
  // Each dropped clip reports drained at once, without the clock moving, so whoever waits for the
  // end of playback is not left hanging.
  EXPECT_EQ(timesOf("drained"), (std::vector<int64_t>{0, 0}));
  clock.advance(Millis(2000));
  EXPECT_TRUE(rig.playback->played.empty());
  audio.stopPlayback();
  EXPECT_EQ(timesOf("drained").size(), 2u) << "nothing was left to drain";
}

// The backstop counts chunks of 100 ms: 35 quiet ones make 3.5 s, and an extended turn gets twice
// that, 70. The 20 chunks pushed before the extension do not count towards the 70.
TEST_F(RuvoAudioTest, QuietChunksEndTheTurnAtTheBackstop) {
  struct Case {
    bool extend;
    int firesOn;
  } cases[] = {{false, 35}, {true, 70}};
  for (const auto& c : cases) {
    async::FakeScheduler clock;
    FakeAudioRig rig(clock);
    tutor::RuvoAudio audio(clock, rig.deps());
    int autoStops = 0, heardNothing = 0;
    audio.onMicAutoStop = [&] { ++autoStops; };
    audio.onMicHeardNothing = [&] { ++heardNothing; };
    auto start = audio.startMic();
    clock.runDue();
    ASSERT_TRUE(rig.mic->open);
    EXPECT_EQ(rig.mic->config->sampleRate, 16000);
    EXPECT_EQ(rig.mic->config->channels, 1);
    EXPECT_FALSE(rig.mic->config->autoGain || rig.mic->config->echoCancel || rig.mic->config->noiseSuppress);
    if (c.extend) {
      for (int i = 0; i < 20; ++i) rig.mic->push(pcmChunk(100));
      audio.extendTurn();
    }
    // Taken after the extension, so the difference below covers just the chunks of the counting
    // loop.
    const size_t before = rig.sent->size();
    int fired = 0;
    for (int i = 1; i <= 100 && fired == 0; ++i) {
      rig.mic->push(pcmChunk(100));  // rms 0.003: quiet, yet not nothing
      clock.runDue();
      if (autoStops > 0) fired = i;
    }
    EXPECT_EQ(fired, c.firesOn);
    EXPECT_EQ(heardNothing, 0);
    EXPECT_FALSE(rig.mic->open);
    rig.mic->push(pcmChunk(100));
    // The chunk that trips the backstop is itself still forwarded, so the count equals firesOn
    // exactly.
    EXPECT_EQ(rig.sent->size() - before, static_cast<size_t>(c.firesOn)) << "no chunk after the stop";
  }
}

TEST_F(RuvoAudioTest, ALoudChunkResetsTheSilenceAndZerosMeanTheMicHeardNothing) {
  startMic();
  for (int i = 0; i < 30; ++i) rig.mic->push(pcmChunk(0));
  rig.mic->push(pcmChunk(3000));  // rms 0.09: speech
  // Without the reset, the 30 earlier chunks would bring the stop on the fifth of these. Counting
  // from the loud chunk, 34 are still one short.
  for (int i = 0; i < 34; ++i) rig.mic->push(pcmChunk(100));
  EXPECT_TRUE(rig.mic->open);
  rig.mic->push(pcmChunk(100));
  EXPECT_EQ(timesOf("autoStop").size(), 1u);

  // A new turn on the same object: the loud chunk of the first must not carry over into this
  // turn's peak, or the silence would not be reported as a dead microphone.
  startMic();
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 35; ++i) rig.mic->push(pcmChunk(0));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(timesOf("heardNothing").size(), 1u);
  // Still the one from the first turn: a microphone that heard nothing reports heardNothing
  // instead of autoStop.
  EXPECT_EQ(timesOf("autoStop").size(), 1u);
  EXPECT_NE(out.find("[RuvoAudio] silence backstop auto-stop after 3500ms — peak rms 0.0000, the mic heard nothing at all"),
            std::string::npos)
      << out;
}

TEST_F(RuvoAudioTest, EachChunkIsForwardedUnchangedAndASecondStartOpensNothing) {
  startMic();
  startMic();
  EXPECT_EQ(rig.mic->starts, 1);
  // Five bytes are not a whole number of 16-bit samples, yet they are passed on untrimmed.
  std::vector<uint8_t> odd = {1, 2, 3, 4, 5};
  rig.mic->push(odd);
  rig.mic->push(pcmChunk(700));
  ASSERT_EQ(rig.sent->size(), 2u);
  EXPECT_EQ((*rig.sent)[0], odd);
  EXPECT_EQ((*rig.sent)[1], pcmChunk(700));
  EXPECT_EQ(audio.chunkCount(), 2);
}

TEST_F(RuvoAudioTest, AStopWhileTheStreamOpensWins) {
  rig.mic->holdStart = true;
  startMic();
  ASSERT_TRUE(rig.mic->opening);
  // The stop arrives while the open is still pending, and runDue lets it act before the stream
  // comes up.
  auto stop = audio.stopMic();
  clock.runDue();
  rig.mic->open = true;  // the late stream comes up after the stop
  rig.mic->opening->resolve();
  clock.runDue();
  EXPECT_FALSE(rig.mic->open);
  // One stop comes from stopMic, the other when the open completes and finds that it was
  // overtaken. Without the second, the device would stay open with no turn using it.
  EXPECT_EQ(rig.mic->stops, 2);
  rig.mic->push(pcmChunk(700));
  EXPECT_TRUE(rig.sent->empty());
  EXPECT_FALSE(audio.micStreaming());
  // The microphone can be opened again afterwards.
  rig.mic->holdStart = false;
  startMic();
  rig.mic->push(pcmChunk(700));
  EXPECT_EQ(rig.sent->size(), 1u);
}

TEST_F(RuvoAudioTest, RefusedPermissionStopsAtOnce) {
  rig.mic->permitted = false;
  startMic();
  EXPECT_EQ(rig.mic->starts, 0);
  // Refusal is reported as an auto-stop, so the turn ends as it would after silence. The start
  // that follows shows that the refused attempt leaves nothing behind to block it.
  EXPECT_EQ(timesOf("autoStop").size(), 1u);
  rig.mic->permitted = true;
  startMic();
  EXPECT_EQ(rig.mic->starts, 1);
}

TEST_F(RuvoAudioTest, TurnClosingFollowsTheServerAndTheExtension) {
  int changes = 0;
  audio.closing.addListener([&] { ++changes; });
  audio.applyServerClosing(4000);
  EXPECT_EQ(audio.closing.value(), (tutor::TurnClosing{true, 4000, false}));
  audio.applyServerClosing(0);
  EXPECT_FALSE(audio.closing.value().active);
  // Extending with no closing active changes no visible value, but the next closing carries true
  // as its third member.
  audio.extendTurn();
  audio.applyServerClosing(4000);
  EXPECT_EQ(audio.closing.value(), (tutor::TurnClosing{true, 4000, true}));
  audio.extendTurn();
  EXPECT_EQ(audio.closing.value(), tutor::TurnClosing::inactive());
  // The four are the first closing, its end, the second closing and the extension that clears it.
  EXPECT_EQ(changes, 4);
}

TEST(PcmRms, ReadsLittleEndianSamplesAndIgnoresAnOddByte) {
  EXPECT_EQ(tutor::pcmRms({}), 0.0);
  // One byte holds no whole sample, so the result is 0 rather than a division by a zero count.
  EXPECT_EQ(tutor::pcmRms({7}), 0.0);
  EXPECT_DOUBLE_EQ(tutor::pcmRms({0x00, 0x80, 0x01}), 1.0);  // -32768
  // 3277 / 32768 is about 0.100006, well inside the tolerance.
  EXPECT_NEAR(tutor::pcmRms(pcmChunk(3277)), 0.1, 1e-4);
}

}  // namespace
}  // namespace plumo::test

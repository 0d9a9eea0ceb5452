// WakeWord on the real engine with tiny generated models, a fake recorder of synthetic PCM and the
// fake clock. Stage 1 fires where a frame's first sample is loud; stage 2 scores the last sample of
// its window, so a loud stretch reaching the window's end is accepted and a lone spike is rejected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "tests/engine/tutor/wake_models.h"
#include "tests/tutor/wake/fake_recorder.h"
#include "tutor/wake/capture_device.h"
#include "tutor/wake/wake_word.h"

using namespace plumo;
using namespace plumo::tutor;
namespace fs = std::filesystem;

namespace {

// Runs WakeWord through the real engine, feeding PCM by hand and reading back wakes, stats, log
// lines and recorded files. The engine is set up once per process and shared, so the fixture
// unloads the models and turns tracing off after each test. Chunks go in through the handlers the
// fake recorder kept from startStream, so a test must start WakeWord before pushing any. The
// engine's answer arrives later through the main context, which is why a push is followed by
// settle. The watchdog's time comes from the fake clock, which moves only when a test advances it.
template <class T>
T run(async::Task<T>&& t) {
  return async::runUntilDone(t);
}

// Asks the engine directly, so the answer does not rest on what WakeWord believes about itself.
bool isLoaded() { return run(app::EngineLib::instance().api().call<bridge::Fn::wake_is_loaded>()); }

void bindEngine() {
  // The static's initializer runs once per process, however many fixtures are built; configure has
  // to come before init, which uses the library path.
  static bool bound = [] {
    app::EngineLib::configure(app::EngineLibOptions{fs::path(PLUMO_CORVISK_PATH).parent_path().string()});
    async::runUntilDone(app::EngineLib::instance().init());
    return true;
  }();
  (void)bound;
}

using test::FakeRecorder;

std::vector<uint8_t> pcm(const std::vector<float>& samples) {
  std::vector<uint8_t> out;
  for (float v : samples) {
    // 0.9 becomes 29490, or 0x7332, and is written low byte first as 0x32, 0x73.
    auto s = static_cast<int16_t>(std::lround(v * 32767.0f));
    out.push_back(static_cast<uint8_t>(s & 0xFF));
    out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
  }
  return out;
}

// Silence with loud stretches [from, to) at 0.9.
std::vector<uint8_t> audio(size_t n, std::vector<std::pair<size_t, size_t>> loud) {
  std::vector<float> s(n, 0.0f);
  for (auto [a, b] : loud)
    for (size_t i = a; i < b; ++i) s[i] = 0.9f;
  return pcm(s);
}

// Frame 40 fires; its window ends at 8400.
const auto kRejected = [] { return audio(16000, {{6400, 6401}}); };
// Each stretch starts on a frame boundary (6400 is frame 40, 24000 is frame 150) and lasts 2000
// samples, just reaching the last sample of that frame's window.
const auto kTwoAccepted = [] { return audio(32000, {{6400, 8400}, {24000, 26000}}); };

class WakeWordTest : public ::testing::Test {
 protected:
  WakeWordTest() {
    bindEngine();
    ::unsetenv("PLUMO_WAKE_RECORD");
    // The process id keeps test processes running side by side out of each other's files; tests
    // within one process reuse the name, so the destructor removes the directory.
    dir = fs::temp_directory_path() / ("wake_word_test_" + std::to_string(::getpid()));
    fs::create_directories(dir / "models");
    // The models are copied under the asset names WakeWord looks for, so a test can delete one
    // without touching the shared originals.
    fs::copy_file(fs::path(test::wakeModelDir()) / "stage1_k0.onnx", dir / kStage1Asset, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(test::wakeModelDir()) / "stage2_last.onnx", dir / kStage2Asset, fs::copy_options::overwrite_existing);
    WakeWordDeps deps;
    deps.makeRecorder = [this] {
      auto r = std::make_unique<FakeRecorder>(&starts, &stops, devices);
      // Ownership leaves with the returned pointer; this raw copy is only for pushing chunks and
      // is good only while that recorder lives.
      recorder = r.get();
      return r;
    };
    deps.defaultSourceName = [this] { return defaultName; };
    deps.assetsDir = [this] { return dir.string(); };
    wake = std::make_unique<WakeWord>(clock, deps);
    wake->onWake = [this] { ++wakes; };
  }
  ~WakeWordTest() override {
    // WakeWord goes first, so it is no longer there to use the models when they are unloaded.
    wake.reset();
    run(app::wakeUnload());
    run(app::wakeSetTrace(false));
    // With an error code, a failed removal is reported here instead of thrown out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Delivers one chunk and waits until the listener is done with it.
  void chunk(std::vector<uint8_t> bytes) {
    recorder->handlers.onChunk(std::move(bytes));
    settle();
  }
  // Pumps the main context until no push is pending; a WakeWord that is already gone counts as
  // done.
  void settle() { async::iterateMainContextUntil([this] { return !wake || !wake->busy(); }); }

  fs::path dir;
  async::FakeScheduler clock;
  std::unique_ptr<WakeWord> wake;
  FakeRecorder* recorder = nullptr;
  std::vector<app::InputDevice> devices{{"alsa_input.usb", "USB Mic"}};
  std::optional<std::string> defaultName = "alsa_input.usb";
  int starts = 0, stops = 0, wakes = 0;
};

}  // namespace

TEST(Pcm16, SamplesAreLittleEndianOver32768) {
  // Dividing by 32768 maps 0x8000 to exactly -1, while the largest positive sample, 0x7FFF, stays
  // just under 1. The divisor is a power of two, so the floats are exact and can be compared
  // directly.
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<float> samples;
  } cases[] = {
      {{0x00, 0x80}, {-1.0f}},
      {{0xFF, 0x7F}, {32767.0f / 32768.0f}},
      {{0x01, 0x00, 0xFF, 0xFF, 0x7F}, {1.0f / 32768.0f, -1.0f / 32768.0f}},  // odd byte ignored
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pcm16ToFloat32(c.bytes), c.samples);
  EXPECT_EQ(pcm16ToFloat32(std::vector<uint8_t>(3201, 0)).size(), 1600u);
}

TEST(CaptureDevice, Rules) {
  const app::InputDevice a{"alsa_input.a", "Mic A"}, b{"alsa_input.b", "Mic B"}, c{"out.monitor", "Monitor"};
  // No device in the result means the platform chooses, which happens for an empty list and for a
  // missing or empty default name. Names match case-sensitively: "ALSA_INPUT.B" does not find b,
  // so the recorder falls back to a.
  struct Case {
    std::optional<std::string> name;
    std::vector<app::InputDevice> devices;
    std::optional<app::InputDevice> device;
    std::string note;
  } cases[] = {
      {"alsa_input.a", {}, std::nullopt, "no input devices listed — leaving the choice to the platform"},
      {std::nullopt, {a, b, c}, std::nullopt,
       "default input unknown — leaving the choice to the platform (3 input(s) available)"},
      {"", {a}, std::nullopt, "default input unknown — leaving the choice to the platform (1 input(s) available)"},
      {"out.monitor", {a, c}, a,
       "default input \"out.monitor\" is a monitor of an output — recording \"Mic A\" (alsa_input.a) instead"},
      {"alsa_input.b", {a, b}, b, "pinned to the system default \"Mic B\" (alsa_input.b)"},
      {"ALSA_INPUT.B", {a, b}, a,
       "default input \"ALSA_INPUT.B\" is not one the recorder can open — recording \"Mic A\" (alsa_input.a) instead"},
  };
  for (const Case& k : cases) {
    CaptureSelection s = pickCaptureDevice(k.name, k.devices);
    EXPECT_EQ(s.device, k.device) << k.note;
    EXPECT_EQ(s.note, k.note);
  }
  EXPECT_TRUE(isMonitorSource("x.monitor"));
  // Only a name that ends in the suffix counts as a monitor.
  EXPECT_FALSE(isMonitorSource("x.monitor.1"));
}

TEST_F(WakeWordTest, AcceptedTriggersWakeOnceRejectedOnlyCount) {
  ASSERT_TRUE(run(wake->start()));
  EXPECT_TRUE(wake->listening.value());
  EXPECT_EQ(recorder->opened, devices[0]);
  EXPECT_TRUE(run(wake->start()));  // already listening: the recorder is not touched
  EXPECT_EQ(starts, 1);

  chunk(kRejected());
  EXPECT_EQ(wakes, 0);
  // The lone spike counts as one near miss and no wake. The last value is listening time in
  // minutes: 98 frames at 100 a second are 0.98 seconds.
  EXPECT_EQ(wake->stats.value(), (WakeStats{0, 1, 98.0 / 100 / 60}));  // (16000 - 400) / 160 + 1 frames

  ASSERT_TRUE(run(wake->start()));
  run(wake->stop());
  ASSERT_TRUE(run(wake->start()));  // frame numbering starts again at 0
  chunk(kTwoAccepted());
  // Both stretches are accepted in the same chunk, so heard rises by 2 while onWake is called
  // once.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(wake->stats.value().heard, 2);
  // The near miss from before the restart is still counted: stopping and starting keeps the
  // totals.
  EXPECT_EQ(wake->stats.value().nearMisses, 1);
}

TEST_F(WakeWordTest, PushEndingAfterStopWakesNothing) {
  ASSERT_TRUE(run(wake->start()));
  // Called directly instead of through chunk, which would wait for the push to finish and leave
  // nothing in flight when stop runs.
  recorder->handlers.onChunk(kTwoAccepted());  // its push is on its way
  run(wake->stop());
  settle();
  EXPECT_EQ(wakes, 0);
  EXPECT_FALSE(wake->listening.value());

  ASSERT_TRUE(run(wake->start()));
  recorder->handlers.onChunk(kTwoAccepted());
  run(wake->unload());
  settle();
  EXPECT_EQ(wakes, 0);
  // The late result must not add to the stats that unload has just zeroed.
  EXPECT_EQ(wake->stats.value(), WakeStats{});
}

TEST_F(WakeWordTest, StartThenStopRunInOrder) {
  // Both calls are made before either task is waited on, so the stop has to queue behind the
  // start; the start still reports true.
  auto started = wake->start();
  auto stopped = wake->stop();
  EXPECT_TRUE(run(std::move(started)));
  run(std::move(stopped));
  EXPECT_FALSE(wake->listening.value());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
}

TEST_F(WakeWordTest, WatchdogLogsOnceWhenNoChunkArrives) {
  ASSERT_TRUE(run(wake->start()));
  testing::internal::CaptureStdout();
  // Ends one millisecond short of the three seconds; the next advance runs to 12999 ms. One
  // capture spans both, so a warning repeated every three seconds would appear more than once.
  clock.advance(async::Millis(2999));
  clock.advance(async::Millis(10000));
  chunk(audio(1600, {}));
  std::string out = testing::internal::GetCapturedStdout();
  const std::string line = "[WakeWord] THREE SECONDS, NO AUDIO.";
  ASSERT_NE(out.find(line), std::string::npos) << out;
  // Searches again from just past the first match, so a second copy of the line would be found.
  EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos);

  run(wake->stop());
  ASSERT_TRUE(run(wake->start()));
  testing::internal::CaptureStdout();
  // This chunk arrives before the three seconds are up, and that alone keeps the warning from
  // being logged.
  chunk(audio(1600, {}));
  clock.advance(async::Millis(5000));
  EXPECT_EQ(testing::internal::GetCapturedStdout().find(line), std::string::npos);
}

TEST_F(WakeWordTest, UnloadZeroesStatsAndNextStartReloads) {
  ASSERT_TRUE(run(wake->start()));
  chunk(kRejected());
  EXPECT_EQ(wake->stats.value().nearMisses, 1);
  run(wake->unload());
  EXPECT_EQ(wake->stats.value(), WakeStats{});
  EXPECT_FALSE(isLoaded());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(run(wake->start()));
  // The log line shows that the models were really loaded again after unload.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[WakeWord] models loaded in"), std::string::npos);
}

TEST_F(WakeWordTest, MissingModelsFailTheStart) {
  fs::remove(dir / kStage2Asset);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(run(wake->start()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[WakeWord] load failed: "), std::string::npos);
  EXPECT_FALSE(wake->listening.value());
  // Loading comes before the microphone is opened, so a failed load leaves the recorder unstarted.
  EXPECT_EQ(starts, 0);
}

TEST_F(WakeWordTest, RecordingKeepsRawBytesAndPosteriors) {
  fs::path rec = dir / "rec";
  ::setenv("PLUMO_WAKE_RECORD", rec.c_str(), 1);
  ASSERT_TRUE(run(wake->start()));
  std::vector<uint8_t> odd = audio(1600, {});
  odd.push_back(0x55);  // 3201 bytes
  // Pushed without settling, so the listener is still busy when the next chunk comes.
  recorder->handlers.onChunk(odd);
  recorder->handlers.onChunk(audio(1600, {}));  // arrives while the first is busy: dropped
  settle();
  run(wake->stop());
  ::unsetenv("PLUMO_WAKE_RECORD");

  std::vector<fs::path> files(fs::directory_iterator(rec), {});
  // Directory order is unspecified; sorting puts .posteriors ahead of .s16 for the checks by
  // index.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].extension(), ".posteriors");
  EXPECT_EQ(files[1].extension(), ".s16");
  // The odd last byte is kept even though it makes no sample, and the dropped chunk adds nothing:
  // with it the size would be 6401.
  EXPECT_EQ(fs::file_size(files[1]), 3201u);
  std::ifstream in(files[0]);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line, "0.500000");
    ++lines;
  }
  // The division is whole: 1200 / 160 gives 7, plus the first frame.
  EXPECT_EQ(lines, 8);  // (1600 - 400) / 160 + 1 frames
}

TEST_F(WakeWordTest, NoRecordingWithoutTheSetting) {
  ASSERT_TRUE(run(wake->start()));
  chunk(audio(1600, {}));
  EXPECT_TRUE(run(app::wakeTakeTrace()).empty());  // the trace was never turned on
  run(wake->stop());
  EXPECT_FALSE(fs::exists(dir / "rec"));
}

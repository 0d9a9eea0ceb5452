// The wake-word detector through the real Corvisk.so, with tiny models generated at test time:
// stage 1's logit is the frame's first sample plus k times the mean of state 1 (every state gains 1
// per frame); stage 2 answers one chosen window sample as its score.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "tests/engine/tutor/wake_models.h"
#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;

namespace {

// All tests share one EngineHost, so a detector, its counters and the trace switch outlive a test.
// Each test therefore loads or unloads first, and those that turn the trace on turn it off again.
template <Fn F, class... A>
Bytes call(const A&... a) {
  return EngineHost::instance().call<F>(a...);
}

// Expects two digits and one separator per byte, hence the step of 3.
Bytes hexBytes(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

WakeConfig defaults() { return WakeConfig{0.6f, true, 3, 1000, 0.3f, 100}; }

void load(const std::string& stage1 = "stage1_k0.onnx", WakeConfig config = defaults(),
          const std::string& stage2 = "stage2_last.onnx") {
  Bytes env = call<Fn::wake_load>(test::wakeModel(stage1), test::wakeModel(stage2), config);
  // A fatal failure here leaves just this helper; the calling test runs on.
  ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
}

std::vector<WakeTrigger> push(const std::vector<float>& samples) {
  Bytes env = call<Fn::wake_push>(samples);
  EXPECT_EQ(test::statusOf(env), 0) << test::textOf(env);
  // An error envelope holds text instead of triggers, so it is not decoded as a list.
  return test::statusOf(env) == 0 ? test::valueOf<std::vector<WakeTrigger>>(env) : std::vector<WakeTrigger>{};
}

WakeCounters counters() { return test::valueOf<WakeCounters>(call<Fn::wake_counters>()); }

std::vector<float> takeTrace() { return test::valueOf<std::vector<float>>(call<Fn::wake_take_trace>()); }

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
float logit(float p) { return std::log(p / (1.0f - p)); }

// Silence with the first sample of each listed frame set so that frame's posterior is p.
std::vector<float> framesWithPosteriors(const std::vector<float>& posteriors) {
  // n frames need 160 * (n - 1) + 400 samples: three take 720. The logit undoes the detector's
  // sigmoid, which works with the k0 model, where states add nothing. Posteriors must lie strictly
  // between 0 and 1, or the logit is infinite.
  std::vector<float> s(160 * (posteriors.size() - 1) + 400, 0.0f);
  for (size_t f = 0; f < posteriors.size(); ++f) s[160 * f] = logit(posteriors[f]);
  return s;
}

// One status byte followed by 36 bytes of counters.
const Bytes kZeroCounters = Bytes(37, 0);

}  // namespace

TEST(WakeBridge, FunctionsAnswerTheirBytes) {
  call<Fn::wake_unload>();
  EXPECT_EQ(call<Fn::wake_default_config>(), hexBytes("00 9A 99 19 3F 01 03 00 00 00 E8 03 00 00 9A 99 99 3E 64 00 00 00"));
  EXPECT_EQ(call<Fn::wake_counters_default>(), kZeroCounters);
  EXPECT_EQ(call<Fn::wake_counters>(), kZeroCounters);
  EXPECT_EQ(call<Fn::wake_is_loaded>(), hexBytes("00 00"));
  for (Bytes env : {call<Fn::wake_push>(std::vector<float>{0.0f}), call<Fn::wake_reset>()}) {
    EXPECT_EQ(test::statusOf(env), 1);
    EXPECT_EQ(test::textOf(env), "the wake word is not loaded");
  }
  // An empty argument cannot hold the flag this function takes, which gives status 3 instead of
  // the detector's own error status 1.
  EXPECT_EQ(test::statusOf(EngineHost::instance().call(static_cast<int32_t>(Fn::wake_set_trace), Bytes{})), 3);

  load();
  EXPECT_EQ(call<Fn::wake_is_loaded>(), hexBytes("00 01"));
  push(std::vector<float>(2000, 0.0f));
  EXPECT_EQ(counters().framesScored, 11u);
  EXPECT_EQ(call<Fn::wake_counters_default>(), kZeroCounters);  // touches no detector
  EXPECT_EQ(call<Fn::wake_unload>(), Bytes{0});
  EXPECT_EQ(call<Fn::wake_counters>(), kZeroCounters);
  EXPECT_EQ(call<Fn::wake_is_loaded>(), hexBytes("00 00"));
}

// A frame is 400 samples long and starts 160 after the one before, so n samples complete (n - 400)
// / 160 + 1 frames: 399 give none, 400 one, 560 two. The second load starts the count again.
TEST(WakeDetector, FramesRunAsTheirSamplesArrive) {
  load();
  EXPECT_TRUE(push({}).empty());
  push(std::vector<float>(399, 0.0f));
  EXPECT_EQ(counters().framesScored, 0u);
  push({0.0f});
  EXPECT_EQ(counters().framesScored, 1u);

  load();
  push(std::vector<float>(560, 0.0f));
  EXPECT_EQ(counters().framesScored, 2u);
}

TEST(WakeDetector, AudioThatLeftTheBufferIsSkipped) {
  load();
  call<Fn::wake_set_trace>(true);
  std::vector<float> big(50000, 0.0f);
  big[160 * 312] = 3.0f;  // frame 312's first sample
  push(big);
  EXPECT_EQ(counters().framesScored, 0u);
  // The total is now 50320 samples, exactly where frame 312 ends (49920 + 400). Frame 311 is
  // complete too, but its start at 49760 is already gone, so one frame is scored, and the 3.0 in
  // the trace shows which.
  push(std::vector<float>(320, 0.0f));
  EXPECT_EQ(counters().framesScored, 1u);
  EXPECT_EQ(takeTrace(), std::vector<float>{sigmoid(3.0f)});
  call<Fn::wake_set_trace>(false);
}

TEST(WakeDetector, TraceHoldsOnePosteriorPerFrame) {
  load();
  call<Fn::wake_set_trace>(true);
  push(std::vector<float>(2000, 0.0f));
  EXPECT_EQ(takeTrace().size(), 11u);
  // Taking the trace empties it.
  EXPECT_TRUE(takeTrace().empty());
  call<Fn::wake_set_trace>(false);
  push(std::vector<float>(2000, 0.0f));
  EXPECT_TRUE(takeTrace().empty());
}

TEST(WakeDetector, StatesCarryAndResetRestartsThem) {
  load("stage1_k1.onnx");
  call<Fn::wake_set_trace>(true);
  push(std::vector<float>(400 + 160 * 2, 0.0f));
  // 720 samples make three frames. With k = 1 and silent input the logit is the state's mean,
  // which grows 0, 1, 2.
  EXPECT_EQ(takeTrace(), (std::vector<float>{sigmoid(0), sigmoid(1), sigmoid(2)}));
  EXPECT_EQ(test::statusOf(call<Fn::wake_reset>()), 0);
  push(std::vector<float>(400, 0.0f));
  EXPECT_EQ(takeTrace(), std::vector<float>{0.5f});
  // Reset clears the model states but not the counters: three frames before it and one after make
  // 4, and the peak of sigmoid(2) remains.
  EXPECT_EQ(counters().framesScored, 4u);
  EXPECT_FLOAT_EQ(counters().peakSingleFrame, sigmoid(2));
  call<Fn::wake_set_trace>(false);
}

// The last windowFrames posteriors are reduced to their maximum or their mean: the mean of 0.3,
// 0.9 and 0.9 is 0.7. A window of 0 behaves like 1 and gives the latest frame alone. The
// single-frame peak ignores the window.
TEST(WakeDetector, WindowedPosterior) {
  struct Case {
    bool windowMax;
    uint32_t windowFrames;
    std::vector<float> posteriors;
    float now;
  } cases[] = {
      {true, 3, {0.3f, 0.9f, 0.9f}, 0.9f},
      {false, 3, {0.3f, 0.9f, 0.9f}, 0.7f},
      {true, 0, {0.9f, 0.9f, 0.3f}, 0.3f},
      {true, 1, {0.9f, 0.9f, 0.3f}, 0.3f},
  };
  for (const Case& c : cases) {
    WakeConfig config = defaults();
    config.threshold = 2.0f;  // never fires
    config.windowMax = c.windowMax;
    config.windowFrames = c.windowFrames;
    load("stage1_k0.onnx", config);
    push(framesWithPosteriors(c.posteriors));
    WakeCounters k = counters();
    EXPECT_NEAR(k.posteriorNow, c.now, 1e-5) << c.windowMax << " " << c.windowFrames;
    EXPECT_NEAR(k.peakSingleFrame, 0.9f, 1e-5);
  }
}

// Frame 10 starts at sample 1600 and triggers first, but there is too little audio before its
// window's end to verify. The input stays loud, so the next trigger comes as soon as the cooldown
// allows, at frame 111. A dropped candidate thus still starts the cooldown.
TEST(WakeDetector, CooldownAndTooShortAudio) {
  load();
  std::vector<float> audio(160 * 125 + 400, 0.0f);  // frame 111's tail ends at 19760
  for (size_t i = 1600; i < audio.size(); ++i) audio[i] = 5.0f;  // loud from frame 10 on
  std::vector<WakeTrigger> got = push(audio);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame, 111u);
  EXPECT_TRUE(got[0].accepted);
  EXPECT_FLOAT_EQ(got[0].score, 5.0f);
  WakeCounters k = counters();
  EXPECT_EQ(k.triggers, 2u);
  EXPECT_EQ(k.dropped, 1u);  // frame 10's window ends at 3600
  EXPECT_EQ(k.accepted, 1u);
  EXPECT_FLOAT_EQ(k.bestVerifierScore, 5.0f);
}

TEST(WakeDetector, CandidateWaitsForItsTailThenVerifiesZeroPaddedWindow) {
  load();
  std::vector<float> audio(10000, 0.0f);
  // Frame 50 starts at 8000 and ends at 8400; 1600 samples of tail take its window to 10000.
  // Holding back the last sample leaves the candidate pending, so neither accepted nor rejected.
  audio[160 * 50] = 5.0f;
  audio[9999] = 0.25f;  // the window's last sample: below the verify threshold
  push(std::vector<float>(audio.begin(), audio.end() - 1));
  EXPECT_EQ(counters().triggers, 1u);
  EXPECT_EQ(counters().rejected, 0u);
  std::vector<WakeTrigger> got = push({audio.back()});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame, 50u);
  EXPECT_FALSE(got[0].accepted);
  EXPECT_FLOAT_EQ(got[0].score, 0.25f);
  EXPECT_GE(got[0].verifyMs, 0.0);
  EXPECT_EQ(counters().rejected, 1u);

  // After a reset the next trigger counts frames from 0 again; counters stay.
  ASSERT_EQ(test::statusOf(call<Fn::wake_reset>()), 0);
  audio[9999] = 0.5f;
  // The new frame 50 comes just 61 frames after the first trigger, within the cooldown seen above,
  // so reset has to end the cooldown as well.
  got = push(audio);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame, 50u);
  EXPECT_TRUE(got[0].accepted);
  EXPECT_EQ(counters().triggers, 2u);
}

// A refused load must leave the running detector untouched: it stays loaded and keeps its count of
// 11 frames from the 2000 samples.
TEST(WakeDetector, RefusedModelsKeepTheLoadedDetector) {
  load();
  push(std::vector<float>(2000, 0.0f));
  struct Case {
    std::string stage1, stage2, error;
  } cases[] = {
      {"stage1_k0.onnx", "stage2_three.onnx", "stage 2 output is [1, 3], expected [1, 4]"},
      {"stage1_six_outputs.onnx", "stage2_last.onnx", "stage 1 has 6 outputs, expected 7"},
      {"stage1_bad_state3.onnx", "stage2_last.onnx", "stage 1 output 3 is [1, 8, 32], expected [1, 8, 64]"},
  };
  for (const Case& c : cases) {
    Bytes env = call<Fn::wake_load>(test::wakeModel(c.stage1), test::wakeModel(c.stage2), defaults());
    EXPECT_EQ(test::statusOf(env), 1);
    EXPECT_EQ(test::textOf(env), c.error);
    EXPECT_EQ(test::valueOf<bool>(call<Fn::wake_is_loaded>()), true);
    EXPECT_EQ(counters().framesScored, 11u);
  }
  // Three bytes are no model at all; here the error's wording is left open and just has to be
  // non-empty.
  Bytes garbage = call<Fn::wake_load>(Bytes{1, 2, 3}, test::wakeModel("stage2_last.onnx"), defaults());
  EXPECT_EQ(test::statusOf(garbage), 1);
  EXPECT_FALSE(test::textOf(garbage).empty());
  EXPECT_EQ(counters().framesScored, 11u);
}

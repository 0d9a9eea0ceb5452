// The shipped wake-word models through the real Corvisk.so, on a held-out set written at test time by
// tools/models/wake/heldout.py (voices, variants and noise that training never used). Audio is pushed
// in 100 ms chunks, as the microphone delivers it, with the detector's default configuration.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/engine_host.h"

using namespace plumo;
using namespace plumo::bridge;
using test::EngineHost;
using wire::Bytes;

namespace {

constexpr size_t kChunk = 1600;

Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> pcm(const std::string& path) {
  Bytes b = fileBytes(path);
  std::vector<float> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)))) / 32768.0f;
  return out;
}

template <Fn F, class... A>
Bytes call(const A&... a) {
  return EngineHost::instance().call<F>(a...);
}

// Pushes [from, to) in chunks; the accepted triggers' frames.
std::vector<uint32_t> run(const std::vector<float>& audio, size_t from, size_t to) {
  std::vector<uint32_t> accepted;
  for (size_t at = from; at < to; at += kChunk) {
    std::vector<float> chunk(audio.begin() + static_cast<std::ptrdiff_t>(at),
                             audio.begin() + static_cast<std::ptrdiff_t>(std::min(to, at + kChunk)));
    Bytes env = call<Fn::wake_push>(chunk);
    EXPECT_EQ(test::statusOf(env), 0) << test::textOf(env);
    if (test::statusOf(env) != 0) break;
    for (const auto& t : test::valueOf<std::vector<WakeTrigger>>(env))
      if (t.accepted) accepted.push_back(t.frame);
  }
  return accepted;
}

// The set takes half a CPU-minute to write and its two tests run in processes of their own: it is written
// once into the build tree under a lock, keyed by the writing scripts' bytes, and reused while they stay.
std::string heldOutSet() {
  namespace fs = std::filesystem;
  uint64_t key = 1469598103934665603ull;  // FNV-1a over the scripts, in name order
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(PLUMO_SOURCE_DIR "/tools/models/wake"))
    if (e.path().extension() == ".py") scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end());
  auto mix = [&key](unsigned char c) { key = (key ^ c) * 1099511628211ull; };
  for (const auto& p : scripts) {
    for (char c : p.filename().string() + '\0') mix(static_cast<unsigned char>(c));
    for (uint8_t b : fileBytes(p.string())) mix(b);
  }
  const fs::path cache = PLUMO_WAKE_CACHE_DIR;
  const fs::path dir = cache / std::to_string(key);
  fs::create_directories(cache);
  int lock = ::open((cache.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return {};
  std::error_code ec;
  if (!fs::exists(dir / "heldout.json")) {
    fs::remove_all(cache, ec);  // sets of earlier scripts
    fs::create_directories(cache);
    const fs::path part = cache / "writing";
    std::string cmd = "/usr/bin/python3 " PLUMO_SOURCE_DIR "/tools/models/wake/heldout.py " + part.string();
    if (std::system(cmd.c_str()) == 0) fs::rename(part, dir, ec);
  }
  ::close(lock);
  return fs::exists(dir / "heldout.json") ? dir.string() : std::string();
}

class ShippedWakeModels : public ::testing::Test {
 protected:
  // PLUMO_WAKE_HELDOUT names a set written before (by heldout.py) to use instead of the build's.
  static void SetUpTestSuite() {
    const char* kept = std::getenv("PLUMO_WAKE_HELDOUT");
    dir_ = new std::string(kept == nullptr || *kept == '\0' ? heldOutSet() : std::string(kept));
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    ASSERT_FALSE(dir_->empty()) << "the held-out set could not be written (tools/models/wake/heldout.py)";
    const std::string models = PLUMO_SOURCE_DIR "/assets/models/";
    Bytes config = call<Fn::wake_default_config>();
    Bytes env = call<Fn::wake_load>(fileBytes(models + "ruvowake-stage1-v3.onnx"),
                                    fileBytes(models + "ruvowake-stage2-v1.onnx"), test::valueOf<WakeConfig>(config));
    ASSERT_EQ(test::statusOf(env), 0) << test::textOf(env);
  }
  void TearDown() override { call<Fn::wake_unload>(); }
  static std::string* dir_;
};
std::string* ShippedWakeModels::dir_ = nullptr;

TEST_F(ShippedWakeModels, HeldOutPhrasesAreAcceptedWithinASecond) {
  auto meta = nlohmann::json::parse(fileBytes(*dir_ + "/heldout.json"));
  const size_t scene = meta["scene_samples"];
  std::vector<float> audio = pcm(*dir_ + "/positives.s16");
  const auto& ends = meta["ends"];
  ASSERT_EQ(audio.size(), scene * ends.size());
  ASSERT_GE(ends.size(), 150u);
  size_t hits = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    ASSERT_EQ(test::statusOf(call<Fn::wake_reset>()), 0);
    const int64_t end = ends[i];
    for (uint32_t f : run(audio, i * scene, (i + 1) * scene)) {
      const int64_t heardAt = 160 * int64_t(f) + 400 + 1600;  // the verifier's window end
      if (heardAt >= end - 4800 && heardAt <= end + 16000) {
        ++hits;
        break;
      }
    }
  }
  const double recall = double(hits) / double(ends.size());
  std::printf("[wake held-out] %zu of %zu phrases accepted within 1 s: %.1f %%\n", hits, ends.size(), 100 * recall);
  // The shipped pair reaches 77 % on this set (the aim is 90 %, see tools/models/README.md); below
  // 75 % (room for another processor's rounding), something in the models or the detector has broken.
  EXPECT_GE(recall, 0.75);
}

TEST_F(ShippedWakeModels, HeldOutNegativesTriggerAtMostOncePerHour) {
  std::vector<float> audio = pcm(*dir_ + "/negatives.s16");
  const double hours = double(audio.size()) / 16000.0 / 3600.0;
  ASSERT_GE(hours, 0.5);
  ASSERT_EQ(test::statusOf(call<Fn::wake_reset>()), 0);
  const size_t accepted = run(audio, 0, audio.size()).size();
  auto counters = test::valueOf<WakeCounters>(call<Fn::wake_counters>());
  std::printf("[wake held-out] %.2f h of negative audio: %zu accepted (%.2f per hour), %u stage-1 triggers\n", hours,
              accepted, double(accepted) / hours, counters.triggers);
  EXPECT_LE(double(accepted) / hours, 1.0);
}

}  // namespace

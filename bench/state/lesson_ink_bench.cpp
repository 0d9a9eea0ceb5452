// Storing one lesson's ink (300 strokes of 60 points) into preferences that already hold 20 such
// lessons, against writing the same file bytes with writeFileAtomically alone: what the JSON
// encoding and the store's whole-file rewrite add to the disk write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace plumo::app;

std::vector<AnchoredInk> lessonInk(int seed) {
  std::vector<AnchoredInk> ink(300);
  for (size_t s = 0; s < ink.size(); ++s) {
    ink[s].stroke.color = 0xFF0D0D0D;
    for (int p = 0; p < 60; ++p)
      ink[s].stroke.points.push_back({seed + s * 1.37 + p * 0.61, 100.25 + p * 1.9, 1.2 + (p % 7) * 0.05});
    if (s % 3 == 0) {
      ink[s].blockId = "block-" + std::to_string(s);
      ink[s].charEnd = 12;
      ink[s].spanRect = Rect{1, 2, 300, 22};
    }
  }
  return ink;
}

struct Fixture {
  Fixture() {
    dir = fs::temp_directory_path() / ("plumo_bench_ink_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Preferences::resetForTests();
    Preferences::setPrefix("plumo_bench.");
    Preferences::setFilePath((dir / "preferences.json").string());
    state.preferences = &Preferences::instance();
    for (int i = 0; i < 20; ++i) state.saveLessonInk(i, lessonInk(i));
  }
  ~Fixture() {
    Preferences::resetForTests();
    fs::remove_all(dir);
  }
  fs::path dir;
  plumo::async::FakeScheduler clock;
  AppState state{clock};
};

void BM_SaveLessonInkIntoPreferences(benchmark::State& st) {
  Fixture f;
  auto ink = lessonInk(99);
  for (auto _ : st) f.state.saveLessonInk(20, ink);
  st.counters["file_MB"] = static_cast<double>(fs::file_size(f.dir / "preferences.json")) / 1e6;
}
BENCHMARK(BM_SaveLessonInkIntoPreferences)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteSameBytesAtomically(benchmark::State& st) {
  Fixture f;
  f.state.saveLessonInk(20, lessonInk(99));
  std::stringstream bytes;
  bytes << std::ifstream(f.dir / "preferences.json").rdbuf();
  std::string text = bytes.str();
  std::string target = (f.dir / "plain.json").string();
  for (auto _ : st) writeFileAtomically(target, text);
  st.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_WriteSameBytesAtomically)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts: the ink's JSON text alone, and the store's rewrite of the whole file for a value
// that is already text.
void BM_EncodeLessonInk(benchmark::State& st) {
  auto ink = lessonInk(99);
  for (auto _ : st) benchmark::DoNotOptimize(encodeAnchoredInkList(ink));
}
BENCHMARK(BM_EncodeLessonInk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreReadyTextInPreferences(benchmark::State& st) {
  Fixture f;
  std::string text = encodeAnchoredInkList(lessonInk(99));
  for (auto _ : st) f.state.preferences->setString("lesson_ann_20", text);
}
BENCHMARK(BM_StoreReadyTextInPreferences)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

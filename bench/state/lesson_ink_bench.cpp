// Storing one lesson's ink (300 strokes of 60 points) beside preferences that already hold 20 such
// lessons and other settings, against writing the same ink bytes with writeFileAtomically alone:
// what the JSON encoding and the store add to the disk write.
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
    for (int i = 0; i < 50; ++i) state.preferences->setString("setting_" + std::to_string(i), "value");
  }
  ~Fixture() {
    Preferences::resetForTests();
    fs::remove_all(dir);
  }
  fs::path dir;
  plumo::async::FakeScheduler clock;
  AppState state{clock};
};

void BM_SaveLessonInk(benchmark::State& st) {
  Fixture f;
  // Each save has a stroke the last one did not, as after every pen-up.
  auto ink = lessonInk(99);
  auto other = ink;
  other.back().stroke.points[0].x += 1;
  bool flip = false;
  for (auto _ : st) {
    f.state.saveLessonInk(20, flip ? other : ink);
    flip = !flip;
  }
  st.counters["ink_MB"] = static_cast<double>(fs::file_size(f.dir / "lesson_ink" / "lesson_ann_20.json")) / 1e6;
  st.counters["prefs_kB"] = static_cast<double>(fs::file_size(f.dir / "preferences.json")) / 1e3;
}
BENCHMARK(BM_SaveLessonInk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteSameBytesAtomically(benchmark::State& st) {
  Fixture f;
  f.state.saveLessonInk(20, lessonInk(99));
  std::stringstream bytes;
  bytes << std::ifstream(f.dir / "lesson_ink" / "lesson_ann_20.json").rdbuf();
  std::string text = bytes.str();
  std::string target = (f.dir / "plain.json").string();
  for (auto _ : st) writeFileAtomically(target, text);
  st.counters["ink_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_WriteSameBytesAtomically)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ink's JSON text alone.
void BM_EncodeLessonInk(benchmark::State& st) {
  auto ink = lessonInk(99);
  for (auto _ : st) benchmark::DoNotOptimize(encodeAnchoredInkList(ink));
}
BENCHMARK(BM_EncodeLessonInk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

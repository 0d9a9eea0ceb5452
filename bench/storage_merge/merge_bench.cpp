// Two copies of one notebook of 100 pages with 50 strokes each (5,000 strokes of 60 points) that
// diverged on 50 pages: on each of those pages each device drew 2 strokes and erased 1 other.
// Reports the merge time and, as counters, SQLite's peak heap during the merge and the
// process's peak resident size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <string_view>

#include "engine/bridge/ops.h"
#include "engine/storage/merge.h"

namespace {

using namespace plumo::bridge;

constexpr uint32_t kPages = 100;
constexpr int kStrokesPerPage = 50;
constexpr uint32_t kDivergedPages = 50;

RawStrokeDto makeStroke(int seed) {
  RawStrokeDto s{};
  s.colorR = 20;
  s.baseRadius = 2.0f;
  s.toolIndex = 1;
  for (int i = 0; i < 60; ++i) s.points.push_back({float(seed % 97 + i), float(seed % 89 + i * 0.5), 0.5f});
  return s;
}

Bytes snapshot() { return ops::storage_snapshot().value(); }

// Restores the base and lets one device draw and erase on the diverged pages.
Bytes diverge(const Bytes& base, const std::string& label, int seed) {
  ops::storage_restore(base);
  for (uint32_t p = 0; p < kDivergedPages; ++p) {
    auto strokes = ops::storage_load_strokes(p * 2).value();
    ops::storage_delete_stroke(strokes.at(seed).id, 6000.0, label);
    for (int k = 0; k < 2; ++k) ops::storage_save_stroke(p * 2, makeStroke(seed * 1000 + k), 6000.0 + k, label);
  }
  return snapshot();
}

struct Copies {
  Bytes local, other;
};

const Copies& copies() {
  static const Copies c = [] {
    ops::storage_open("");
    for (uint32_t p = 3; p < kPages; ++p) ops::storage_add_page(1000.0, "base");
    for (uint32_t p = 0; p < kPages; ++p)
      for (int k = 0; k < kStrokesPerPage; ++k) ops::storage_save_stroke(p, makeStroke(p * 100 + k), 1000.0, "base");
    Bytes base = snapshot();
    Copies out{diverge(base, "device A", 1), diverge(base, "device B", 2)};
    ops::storage_close();
    return out;
  }();
  return c;
}

std::string_view view(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

void BM_MergeDivergedCopies(benchmark::State& state) {
  const Copies& c = copies();
  sqlite3_int64 peak = 0;
  for (auto _ : state) {
    sqlite3_memory_highwater(1);
    auto merged = plumo::storage::merge_snapshot_bytes(view(c.local), view(c.other), 9000);
    peak = std::max(peak, sqlite3_memory_highwater(0));
    if (merged.report.strokesAdded != 2 * kDivergedPages || merged.report.erasures != kDivergedPages) {
      state.SkipWithError("unexpected merge report");
    }
    benchmark::DoNotOptimize(merged.document.data());
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["image_MB"] = double(c.local.size()) / 1e6;
  state.counters["sqlite_peak_MB"] = double(peak) / 1e6;
  state.counters["max_rss_MB"] = double(ru.ru_maxrss) / 1e3;
}
BENCHMARK(BM_MergeDivergedCopies)->Unit(benchmark::kMillisecond);

}  // namespace

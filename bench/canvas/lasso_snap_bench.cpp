// Releasing a lasso and snapping a stroke, each to be set against a page paint from the raster
// cache (BM_PaintPageFromRaster, same binary, same run).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <numbers>

#include "canvas/shapes/shape_snap.h"
#include "canvas/strokes/lasso.h"

namespace {

using namespace plumo;

// 1,000 strokes of 100 points over the page, 20 per row.
app::StrokeList lassoPage() {
  app::StrokeList list;
  for (int s = 0; s < 1000; ++s) {
    app::CommittedStroke st;
    double x0 = 40 + (s % 20) * 34, y0 = 20 + (s / 20) * 19.0;
    for (int i = 0; i < 100; ++i) st.points.push_back({x0 + i * 0.3, y0 + 6 * std::sin(i * 0.2 + s), 0.8});
    list.push_back(app::makeStroke(std::move(st)));
  }
  return list;
}

void BM_LassoRelease(benchmark::State& state) {
  std::map<int, app::StrokeList> pages{{0, lassoPage()}};
  canvas::LassoSelection lasso([&](int p) -> const app::StrokeList& { return pages[p]; });
  // A 200-point ellipse round the first five rows: a tenth of the strokes.
  canvas::LassoPath path;
  for (int i = 0; i < 200; ++i) {
    double a = i * 2 * std::numbers::pi / 200;
    path.push_back({384 + 380 * std::cos(a), 62 + 60 * std::sin(a)});
  }
  size_t selected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    lasso.clear();
    lasso.start(canvas::PageHit{0, path[0].x, path[0].y});
    for (size_t i = 1; i < path.size(); ++i) lasso.update(canvas::PageHit{0, path[i].x, path[i].y});
    state.ResumeTiming();
    benchmark::DoNotOptimize(lasso.end());
    selected = lasso.selection().size();
  }
  state.counters["selected"] = static_cast<double>(selected);
}
BENCHMARK(BM_LassoRelease)->Unit(benchmark::kMillisecond);

void BM_SnapOnPage300(benchmark::State& state) {
  // A rough box of 300 points.
  std::vector<app::SP> box;
  const double corners[5][2] = {{100, 100}, {400, 100}, {400, 300}, {100, 300}, {100, 100}};
  for (int side = 0; side < 4; ++side)
    for (int j = 0; j < 75; ++j) {
      double f = j / 75.0, wobble = std::sin(j * 0.7) * 2;
      box.push_back({corners[side][0] + f * (corners[side + 1][0] - corners[side][0]) + wobble,
                     corners[side][1] + f * (corners[side + 1][1] - corners[side][1]) + wobble, 1.2});
    }
  canvas::snapOnPage(box);  // the templates are made once, before timing
  for (auto _ : state) benchmark::DoNotOptimize(canvas::snapOnPage(box));
}
BENCHMARK(BM_SnapOnPage300)->Unit(benchmark::kMillisecond);

}  // namespace

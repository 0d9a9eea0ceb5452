// The coverage map of 20 subjects × 50 topics built, laid out and painted at 1280×800 in its
// scrolling view, against 1,000 plain boxes of the cell's size in the same view; and the three
// facet rows' options over 5,000 courses against one std::sort of their labels.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "base/async/fake_scheduler.h"
#include "desk/study/study_logic.h"
#include "desk/study/study_windows.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

// Topic ids run from 1 to 1,000 across the subjects without restarting, because the mastery rows
// are keyed by topic id alone: the first topic of the second subject is 51.
CoverageMapProps mapProps() {
  CoverageMapProps p;
  int64_t id = 1;
  for (int s = 0; s < 20; ++s) {
    MapSubject subject{.name = "Subject " + std::to_string(s)};
    for (int t = 0; t < 50; ++t, ++id) {
      subject.topics.push_back({.id = id, .title = "Topic " + std::to_string(id)});
      // Four in five topics have a row, across all four states.
      if (id % 5 != 0) {
        // The values follow from the id, so every run paints the same map: topic 14 gets retention
        // 0.4 and "declared", topic 16 gets 0.6 and "tested", and topic 15 has no row.
        app::DremaMastery m;
        m.topicId = id;
        m.coverage = 1;
        m.retention = double(id % 10) / 10;
        m.source = id % 7 == 0 ? "declared" : "tested";
        p.mastery[id] = m;
      }
    }
    p.subjects.push_back(std::move(subject));
  }
  return p;
}

// 1,000 boxes match the 20 × 50 cells of the map. At the full 1280 width a run holds 32 of them
// (32 × 34 + 31 × 6 = 1,274), which makes 32 runs, taller than the 800 view.
ui::El plainBoxes() {
  std::vector<ui::El> boxes;
  for (int i = 0; i < 1000; ++i)
    boxes.push_back(ui::box({.width = 34, .height = 34, .decoration = {.color = 0x22203048, .borderColor = 0x66FFFFFF, .borderWidth = 1, .radius = 8}}));
  return ui::wrap({.spacing = 6, .runSpacing = 6, .children = std::move(boxes)});
}

template <class Make>
void frames(benchmark::State& st, Make make) {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root(clock);
  root.resize({1280, 800});
  root.setContent(ui::scrollView({.child = make()}));
  // One frame is rendered before the loop, so what only the first frame has to set up stays out of
  // the timing.
  root.render();
  ui::ImageSurface img(1280, 800);
  ui::CairoContext cr(img.get());
  for (auto _ : st) {
    // The content is made anew in each iteration, so building the elements is timed along with
    // layout and paint.
    root.setContent(ui::scrollView({.child = make()}));
    root.flush();
    root.paint(cr.get());
    // Cairo may hold drawing back; the flush completes it inside the timed iteration.
    cairo_surface_flush(img.get());
  }
}

void BM_CoverageMapFrame(benchmark::State& st) {
  // The props are built once, outside the timing; the lambda can hold them by reference because
  // frames returns before they go away.
  const CoverageMapProps props = mapProps();
  frames(st, [&] { return coverageMap(props); });
}
BENCHMARK(BM_CoverageMapFrame)->Unit(benchmark::kMillisecond);

void BM_PlainBoxesFrame(benchmark::State& st) { frames(st, plainBoxes); }
BENCHMARK(BM_PlainBoxesFrame)->Unit(benchmark::kMillisecond);

// The facets are tied together through the index. As 40 is a multiple of 8, each subject has a
// single language: "en" has only subjects 0, 8, 16, 24 and 32. Course 26 is "hi", "Foundation" and
// "Subject 26".
std::vector<app::DremaPublicCourse> courses() {
  const char* langs[] = {"en", "ta", "hi", "fr", "de", "es", "kn", "ml"};
  std::vector<app::DremaPublicCourse> out;
  for (int i = 0; i < 5000; ++i) {
    app::DremaPublicCourse c;
    c.id = i;
    c.title = "Course " + std::to_string(i);
    c.language = langs[i % 8];
    c.classLevel = i % 13 == 0 ? "Foundation" : "Class " + std::to_string(1 + i % 12);
    c.subject = "Subject " + std::to_string(i % 40);
    out.push_back(std::move(c));
  }
  return out;
}

void BM_FacetOptions(benchmark::State& st) {
  const auto all = courses();
  // Only the language is chosen, which 625 of the 5,000 courses have.
  CatalogChoice choice{.lang = "en", .classLevel = std::nullopt, .subject = std::nullopt};
  for (auto _ : st) {
    auto l = langOptions(all);
    auto c = classOptions(all, choice);
    auto s = subjectOptions(all, choice);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(c.data());
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_FacetOptions)->Unit(benchmark::kMicrosecond);

void BM_SortLabels(benchmark::State& st) {
  const auto all = courses();
  for (auto _ : st) {
    // Sorting works in place, so the labels are copied again each time; a kept vector would
    // already be sorted from the second iteration on. The copying is timed too.
    std::vector<std::string> labels;
    labels.reserve(all.size());
    for (const auto& c : all) labels.push_back(c.title);
    std::sort(labels.begin(), labels.end());
    benchmark::DoNotOptimize(labels.data());
  }
}
BENCHMARK(BM_SortLabels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace plumo::desk

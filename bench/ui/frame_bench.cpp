// One frame of a 2,400-element tree with text at 1280x800: rebuild + layout + paint (with texts
// seen before, and with 400 texts never laid out), and layout + paint alone (what an animation
// frame costs when the tree is unchanged).
#include <benchmark/benchmark.h>

#include "base/async/fake_scheduler.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::ui {
namespace {

// 400 cards of five elements each: box, padding column, two texts and a swatch. With `fresh`,
// each card's second text is one no node has shown before (nothing to reuse from earlier frames).
El tree(int generation, bool fresh = false) {
  std::vector<El> cards;
  for (int i = 0; i < 400; ++i) {
    cards.push_back(box({.width = 120, .height = 40, .padding = Insets::all(4),
                         .decoration = {.color = i % 2 ? 0xFFF1EBDD : 0xFFE8E0CF, .radius = 6},
                         .child = column({text("Card " + std::to_string(i), {.size = 12}),
                                          row({box({.width = 8, .height = 8, .decoration = {.color = 0xFFF2A93B}}),
                                               text(std::to_string(fresh ? generation * 400 + i : generation), {.size = 10})},
                                              4)},
                                         2, MainAlign::start, CrossAlign::start)}));
  }
  return wrap({.spacing = 4, .runSpacing = 4, .children = std::move(cards)});
}

// Frames at 1280x800 after a first render of the tree; `step` changes what the next frame shows.
template <class Step>
void frames(benchmark::State& st, Step step) {
  async::FakeScheduler clock;
  UiRoot root(clock);
  root.resize({1280, 800});
  root.setContent(tree(0));
  root.render();
  ImageSurface img(1280, 800);
  CairoContext cr(img.get());
  int gen = 0;
  for (auto _ : st) {
    step(root, ++gen);
    root.paint(cr.get());
    cairo_surface_flush(img.get());
  }
}

void BM_RebuildLayoutPaint(benchmark::State& st) {
  frames(st, [](UiRoot& root, int gen) { root.setContent(tree(gen % 2)); });
}
BENCHMARK(BM_RebuildLayoutPaint)->Unit(benchmark::kMillisecond);

void BM_RebuildNewTexts(benchmark::State& st) {
  frames(st, [](UiRoot& root, int gen) { root.setContent(tree(gen, true)); });
}
BENCHMARK(BM_RebuildNewTexts)->Unit(benchmark::kMillisecond);

void BM_LayoutPaint(benchmark::State& st) {
  frames(st, [](UiRoot& root, int) { root.requestFrame(); });
}
BENCHMARK(BM_LayoutPaint)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plumo::ui

// One frame of a 2,400-element tree with text at 1280x800: rebuild + layout + paint (with texts
// seen before, and with 400 texts never laid out), and layout + paint alone (what an animation
// frame costs when the tree is unchanged); and the same with a screen reader attached.
#include <benchmark/benchmark.h>

#include <optional>

#include "base/async/fake_scheduler.h"
#include "runner/accessibility/atk_tree.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/semantic_tree.h"
#include "ui/text.h"

namespace plumo::ui {
namespace {

// 400 cards of five elements each: box, padding column, two texts and a swatch. With `fresh`,
// each card's second text is one no node has shown before (nothing to reuse from earlier frames).
// With `relabel`, the first text changes with the generation too: every label is new.
El tree(int generation, bool fresh = false, bool relabel = false) {
  std::vector<El> cards;
  for (int i = 0; i < 400; ++i) {
    std::string name = "Card " + std::to_string(i) + (relabel && generation % 2 ? "'" : "");
    cards.push_back(box({.width = 120, .height = 40, .padding = Insets::all(4),
                         .decoration = {.color = i % 2 ? 0xFFF1EBDD : 0xFFE8E0CF, .radius = 6},
                         .child = column({text(std::move(name), {.size = 12}),
                                          row({box({.width = 8, .height = 8, .decoration = {.color = 0xFFF2A93B}}),
                                               text(std::to_string(fresh ? generation * 400 + i : generation), {.size = 10})},
                                              4)},
                                         2, MainAlign::start, CrossAlign::start)}));
  }
  return wrap({.spacing = 4, .runSpacing = 4, .children = std::move(cards)});
}

// Frames at 1280x800 after a first render of the tree; `step` changes what the next frame shows.
// With `reader`, a screen reader is attached: after each frame the semantic tree is built and
// the ATK objects behind the drawing area are brought in step, as the GTK host does then.
template <class Step>
void frames(benchmark::State& st, Step step, bool reader = false) {
  async::FakeScheduler clock;
  UiRoot root(clock);
  root.resize({1280, 800});
  root.setContent(tree(0));
  root.render();
  ImageSurface img(1280, 800);
  CairoContext cr(img.get());
  struct NoHost : runner::AtkTree::Host {
    Point origin(AtkCoordType) override { return {}; }
    void perform(const Node*, SemanticAction) override {}
  } host;
  AtkObject* area = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
  std::optional<runner::AtkTree> atk;
  SemanticTree semantic;
  if (reader) {
    atk.emplace(area, host);
    semantic.build(root);
    atk->sync(semantic.nodes(), false);
  }
  int gen = 0;
  for (auto _ : st) {
    step(root, ++gen);
    root.paint(cr.get());
    cairo_surface_flush(img.get());
    if (reader) {
      semantic.build(root);
      atk->sync(semantic.nodes());
    }
  }
  atk.reset();
  g_object_unref(area);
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

// The same frames with a screen reader attached, and every label changed in each frame.
void BM_LayoutPaintReader(benchmark::State& st) {
  frames(st, [](UiRoot& root, int) { root.requestFrame(); }, true);
}
BENCHMARK(BM_LayoutPaintReader)->Unit(benchmark::kMillisecond);

void BM_RelabelAll(benchmark::State& st) {
  frames(st, [](UiRoot& root, int gen) { root.setContent(tree(gen % 2, false, true)); });
}
BENCHMARK(BM_RelabelAll)->Unit(benchmark::kMillisecond);

void BM_RelabelAllReader(benchmark::State& st) {
  frames(st, [](UiRoot& root, int gen) { root.setContent(tree(gen % 2, false, true)); }, true);
}
BENCHMARK(BM_RelabelAllReader)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plumo::ui

// A live lesson of 100 paragraphs at 1600x900 with the tutor's board on its side, and the board
// ticking (one new drawing command and one hub notification a frame, 600 frames = 10 s at 60 Hz):
// the frame as it is now, where only the board rebuilds, against the same frame with the lesson
// page rebuilt too (as every tick used to do). Counters: lesson rebuilds per 10 s of ticks and the
// frame's share of the 8.3 ms budget of a 120 Hz display.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/bridge/engine_lib.h"
#include "bench/bound_engine.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "desk/lesson/lesson_canvas.h"
#include "ui/root.h"

namespace {

using namespace plumo;

using bench::bindEngine;

desk::Json lessonDoc() {
  desk::Json blocks = desk::Json::array();
  for (int i = 0; i < 100; ++i) {
    blocks.push_back({{"id", "b" + std::to_string(i)},
                      {"type", "paragraph"},
                      {"data", {{"text", "Paragraph " + std::to_string(i) +
                                             " explains how energy moves between a system and its surroundings."}}}});
  }
  return {{"blocks", blocks}};
}

// The lesson's built layer stack; a rebuild of the screen replaces it.
const ui::Element* built(ui::UiRoot& root) {
  const ui::Node* n = root.content();
  while (n->children.size() == 1) n = n->children[0].get();
  return n->element.get();
}

void boardTicks(benchmark::State& st, bool lessonRebuildsToo) {
  bindEngine();
  async::FakeScheduler clock{0};
  async::ScopedScheduler scoped{clock};
  app::AppState state(clock);
  state.lessonItemId = 42;
  ui::UiRoot root(clock);
  root.resize({1600, 900});
  root.setContent(desk::lessonCanvas({.appState = &state, .itemId = 42, .document = lessonDoc(), .title = std::string("Heat"),
                                      .onBack = [] {}, .media = [] { return std::unique_ptr<desk::LessonMediaPlayer>(); }}));
  root.flush();
  state.drawCmds = {tutor::DrawCmd_Rect{20, 20, 300, 200, "#FF2E7D77", true, 0}};
  state.boardPage = state.currentPage;
  state.whiteboardVisible = true;
  state.notifyListeners();
  root.flush();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1600, 900);
  cairo_t* cr = cairo_create(surface);
  int64_t frames = 0, rebuilds = 0;
  std::chrono::duration<double, std::milli> spent{0};
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    const ui::Element* before = built(root);
    const double x = 20 + static_cast<double>(frames % 40) * 20;
    if (state.drawCmds.size() > 200) state.drawCmds.erase(state.drawCmds.begin() + 1);
    state.drawCmds.push_back(tutor::DrawCmd_Line{.x1 = x, .y1 = 260, .x2 = x + 15, .y2 = 300});
    // The old listener rebuilt the page for every notification while the board was shown; a
    // change of the tutor marks is one of the page's own triggers and does the same now.
    if (lessonRebuildsToo) {
      if (state.tutorMarks.empty()) state.tutorMarks.push_back({});
      else state.tutorMarks.clear();
    }
    state.notifyListeners();
    root.flush();
    root.paint(cr);
    cairo_surface_flush(surface);
    spent += std::chrono::steady_clock::now() - start;
    ++frames;
    if (built(root) != before) ++rebuilds;
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  st.counters["lessonRebuildsPer10s"] = frames ? 600.0 * static_cast<double>(rebuilds) / static_cast<double>(frames) : 0;
  const double frameMs = frames ? spent.count() / static_cast<double>(frames) : 0;
  st.counters["frameMs"] = frameMs;
  st.counters["ofBudget8.3ms"] = frameMs / 8.3;
  root.setContent(nullptr);
  root.flush();
}

void BM_SideBoardTick(benchmark::State& st) { boardTicks(st, false); }
void BM_SideBoardTickWithLessonRebuild(benchmark::State& st) { boardTicks(st, true); }

BENCHMARK(BM_SideBoardTick)->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(BM_SideBoardTickWithLessonRebuild)->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace


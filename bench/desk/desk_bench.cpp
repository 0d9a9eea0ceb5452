// One frame of the desk at 1280x800: new elements for the dashboard, reconcile, layout and paint,
// over ruled paper, with the glass panes' backdrop blur and with plain fills in the same tree; and
// the desk's first frame (a new screen each time) showing what the fake learning service serves.
#include <benchmark/benchmark.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/async/fake_scheduler.h"
#include "desk/panels/dashboard.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

ui::El desk(bool blur) {
  DashboardProps p;
  p.name = "Ada";
  p.windowWidth = 1280;
  p.nowMillis = 1'797'240'000'000.0;
  p.syncStatus = app::SyncStatus::dirty;
  p.pendingCount = 3;
  p.unread = 5;
  p.onChat = [] {};
  p.onBlankPage = [] {};
  p.blur = blur;
  for (const char* name : {"Physics", "Chemistry notes", "Maths", "History", "Biology"}) {
    DeskNotebook nb;
    nb.name = name;
    nb.monogram = "PH";
    p.notebooks.push_back(std::move(nb));
  }
  for (int i = 0; i < 5; ++i) p.goalTasks.push_back({.goalId = 1, .itemId = i, .title = "Task " + std::to_string(i), .subject = "S"});
  return ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                  .children = {notebookPaper(app::lightPalette, 58), ui::fill(dashboardOverlay(std::move(p)))}});
}

void frames(benchmark::State& st, bool blur) {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root(clock);
  root.resize({1280, 800});
  root.setContent(desk(blur));
  root.render();
  ui::ImageSurface img(1280, 800);
  ui::CairoContext cr(img.get());
  for (auto _ : st) {
    root.setContent(desk(blur));
    root.flush();
    root.paint(cr.get());
    cairo_surface_flush(img.get());
  }
}

// The desk as the fake learning service's recorded replies fill it: the profile's name and the
// goal's tasks for today, over the library's notebooks.
DashboardProps served() {
  DashboardProps p;
  std::ifstream in(PLUMO_FAKE_DREMA_FIXTURES);
  auto fixtures = nlohmann::json::parse(in, nullptr, false);
  if (fixtures.is_discarded()) return p;
  p.name = fixtures["GET /api/v1/users/me"]["body"].value("name", "");
  const auto& today = fixtures["GET /api/v1/courses/7/dashboard"]["body"]["today"];
  int64_t item = 0;
  for (const auto& t : today) p.goalTasks.push_back({.goalId = 1, .itemId = ++item, .title = t.value("title", ""), .subject = ""});
  p.windowWidth = 1280;
  p.nowMillis = 1'797'240'000'000.0;
  p.syncStatus = app::SyncStatus::synced;
  p.unread = 2;
  p.onChat = [] {};
  p.onBlankPage = [] {};
  for (const char* name : {"Physics", "Chemistry notes", "Maths"}) p.notebooks.push_back({.name = name, .monogram = "PH"});
  return p;
}

// From nothing to the painted desk: a new screen, its elements, layout and paint.
void BM_DeskFirstFrame(benchmark::State& st) {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::ImageSurface img(1280, 800);
  ui::CairoContext cr(img.get());
  const DashboardProps data = served();
  for (auto _ : st) {
    ui::UiRoot root(clock);
    root.resize({1280, 800});
    root.setContent(ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand, .children = {notebookPaper(app::lightPalette, 58), ui::fill(dashboardOverlay(data))}}));
    root.flush();
    root.paint(cr.get());
    cairo_surface_flush(img.get());
  }
  st.counters["tasks"] = static_cast<double>(data.goalTasks.size());
}
BENCHMARK(BM_DeskFirstFrame)->Unit(benchmark::kMillisecond);

void BM_DeskFrameBlur(benchmark::State& st) { frames(st, true); }
BENCHMARK(BM_DeskFrameBlur)->Unit(benchmark::kMillisecond);

void BM_DeskFramePlainFills(benchmark::State& st) { frames(st, false); }
BENCHMARK(BM_DeskFramePlainFills)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plumo::desk

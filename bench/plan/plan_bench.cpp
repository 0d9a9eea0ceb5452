// The week review (60 topics moved and misjudged, 30 day notes, 12 subjects) and today (40
// blocks) built, laid out and painted at 1280×800, each frame with new elements for the whole
// panel, against the 16.7 ms of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "desk/plan/plan_windows.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

app::DremaWeekReview week() {
  app::DremaWeekReview w;
  w.weekOf = "2026-10-19";
  w.weekEnd = "2026-10-25";
  w.observation = "Physics slipped twice; maths held. The plan still fits if Thursday's block moves.";
  w.suggestedInstruction = "Move Thursday's physics to Saturday";
  w.plannedTopics = 18;
  w.doneTopics = 14;
  w.plannedDays = 6;
  w.activeDays = 5;
  for (int i = 0; i < 12; ++i) w.bySubject.push_back({"Subject " + std::to_string(i), 3, i % 4});
  // Four lists of 15 topics each make up the 60.
  for (int i = 0; i < 15; ++i) {
    w.gotSolid.push_back({"Solid topic " + std::to_string(i)});
    w.wentStale.push_back({"Stale topic " + std::to_string(i)});
    w.sureAndWrong.push_back({"Sure topic " + std::to_string(i)});
    w.unsureAndRight.push_back({"Unsure topic " + std::to_string(i)});
  }
  // The day runs from 10 to 24 and then repeats, so notes 0 and 15 share day 10; starting at 10
  // keeps it at two digits without padding. Even-numbered notes leave the last text empty.
  for (int i = 0; i < 30; ++i)
    w.notes.push_back({"2026-10-" + std::to_string(10 + i % 15), "Vectors clicked " + std::to_string(i),
                       i % 2 ? "Integration by parts again" : ""});
  return w;
}

app::DremaToday today() {
  const char* kinds[] = {"revise", "new", "teach", "practice", "mock", "close"};
  app::DremaToday d;
  d.date = "2026-10-21";
  d.budgetMins = 150;
  d.planBudgetMins = 180;
  d.dueCards = 12;
  // The six kinds repeat, so the first four occur 7 times and the last two 6 times. Minutes run
  // from 10 to 34, and blocks 0 and 35 have both flags set.
  for (int i = 0; i < 40; ++i)
    d.blocks.push_back({kinds[i % 6], "Block " + std::to_string(i) + " of the day's plan", 10 + i % 25, i, i % 5 == 0, i % 7 == 0});
  return d;
}

// Calls make() anew for each frame, so building the elements is part of the time. One render
// before the loop keeps the root's first layout out of it.
template <class Make>
void frames(benchmark::State& st, app::AppState& state, Make make) {
  (void)state;
  ui::UiRoot root(state.scheduler());
  root.resize({1280, 800});
  root.setContent(make());
  root.render();
  ui::ImageSurface img(1280, 800);
  ui::CairoContext cr(img.get());
  for (auto _ : st) {
    root.setContent(make());
    root.flush();
    root.paint(cr.get());
    // Cairo may still hold pending drawing after paint; flushing inside the loop counts it in the
    // frame that caused it.
    cairo_surface_flush(img.get());
  }
}

// The clock is declared before the state because the state is constructed from it; members are
// built in this order and destroyed in reverse.
struct Hub {
  async::FakeScheduler clock;
  app::AppState state{clock};
  Hub() {
    // Held and "loading" for the panel's goal: the panel's own load is turned away.
    state.today = today();
    // Goal 2 here and in the three goal ids below has to match the .goalId passed to both
    // overlays, or the panel would be asking for a goal other than the one held.
    state.todayGoalId = 2;
    state.todayLoading = true;
    state.todayLoadGoalId = 2;
    state.weekReview = week();
    state.weekReviewGoalId = 2;
    state.weekReviewLoading = true;
    state.weekReviewLoadGoalId = 2;
  }
};

void BM_WeekReviewFrame(benchmark::State& st) {
  Hub hub;
  // The lambda runs once before the timed loop and once per frame, and captures the hub by
  // reference; the hub outlives the call to frames.
  frames(st, hub.state, [&] { return weekReviewOverlay({.state = &hub.state, .goalId = 2, .onChangePlan = [](std::string) {}}); });
}
BENCHMARK(BM_WeekReviewFrame)->Unit(benchmark::kMillisecond);

void BM_TodayFrame(benchmark::State& st) {
  Hub hub;
  // The callbacks do nothing, since no input is sent to the root; they just fill the overlay's
  // options.
  frames(st, hub.state, [&] {
    return todayOverlay({.state = &hub.state, .goalId = 2, .onOpenBlock = [](const app::DremaPlanBlock&) {},
                         .onWholePlan = [] {}, .onSomethingCameUp = [] {},
                         .onCloseDay = [](std::string, std::string, int) {}, .onLastWeek = [] {}});
  });
}
BENCHMARK(BM_TodayFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plumo::desk

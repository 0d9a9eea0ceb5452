// A catch-up pass over 200 notebooks already on the service, 3 of them marked as changed since
// their last push (as a close before their debounce leaves them), against the one listing of the
// 200 that every pass makes. The pass adds the scan of the library and the 3 pushes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "bench/sync/bench_device.h"
#include "tests/support/fake_sync_service.h"

namespace {

namespace fs = std::filesystem;
using namespace plumo;
using namespace plumo::app;

constexpr int kNotebooks = 200;

template <class T>
T run(async::Task<T>&& task) {
  return async::runUntilDone(task);
}

// One device with sync on and a library of 200 small notebooks, every one on the service.
struct World {
  World() {
    dir = (fs::temp_directory_path() / ("plumo_bench_catchup_" + std::to_string(::getpid()))).string();
    state = plumo::bench::startSyncDevice(dir, fake.url(), clock);
    while (static_cast<int>(state->notebooks.size()) < kNotebooks) {
      run(libraryCreate("Notebook " + std::to_string(state->notebooks.size()), 0xFF6C8EF5u, std::string()));
      state->notebooks = run(libraryList());
    }
    state->syncEngine->enable(false);
    run(state->syncEngine->pushPending());  // each one created on the service
    for (int i : {0, kNotebooks / 2, kNotebooks - 1}) marked.push_back(state->notebooks[static_cast<size_t>(i)].id);
  }
  ~World() {
    state->syncEngine->disable();
    async::iterateMainContextUntil([&] { return state->syncHttp->inFlight() == 0; });
    state.reset();
    storageClose();
    fs::remove_all(dir);
  }

  std::string dir;
  test::FakeSyncService fake;
  async::FakeScheduler clock;
  std::unique_ptr<AppState> state;
  std::vector<std::string> marked;
};

World& world() {
  static World w;
  return w;
}

void BM_CatchUpOf200With3Marked(benchmark::State& st) {
  World& w = world();
  if (w.fake.notebooks().size() != kNotebooks) st.SkipWithError("the library is not on the service");
  for (auto _ : st) {
    st.PauseTiming();
    for (const auto& id : w.marked) w.state->preferences->setBool("sync:" + id + ":unsent", true);
    size_t before = w.fake.count("PUT /notebooks/*");
    st.ResumeTiming();
    run(w.state->syncEngine->catchUp());
    st.PauseTiming();
    if (w.fake.count("PUT /notebooks/*") - before != w.marked.size()) st.SkipWithError("not one push per mark");
    st.ResumeTiming();
  }
}
BENCHMARK(BM_CatchUpOf200With3Marked)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pass with nothing to push: what the scan of the library adds to the listing.
void BM_CatchUpOf200NoneMarked(benchmark::State& st) {
  World& w = world();
  size_t before = w.fake.count("PUT /notebooks/*");
  for (auto _ : st) run(w.state->syncEngine->catchUp());
  if (w.fake.count("PUT /notebooks/*") != before) st.SkipWithError("a push without a mark");
}
BENCHMARK(BM_CatchUpOf200NoneMarked)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListOf200(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto listed = run(w.state->syncClient->listNotebooks());
    if (listed.size() != kNotebooks) st.SkipWithError("not 200 listed");
  }
}
BENCHMARK(BM_ListOf200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

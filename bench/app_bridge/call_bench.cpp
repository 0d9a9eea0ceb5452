// Costs of the app's call path against the real engine: a synchronous round trip, a reply-port
// round trip through the main loop, and writing a long stroke into an engine buffer.
#include <benchmark/benchmark.h>

#include "base/async/main_context.h"
#include "app/bridge/arg_buffer.h"
#include "app/bridge/engine_lib.h"

namespace {

using namespace plumo;

app::EngineLib& engine() {
  static bool started = [] {
    app::EngineLib::configure(app::EngineLibOptions{PLUMO_CORVISK_DIR});
    async::runUntilDone(app::EngineLib::instance().init());
    return true;
  }();
  (void)started;
  return app::EngineLib::instance();
}

void BM_SyncGreet(benchmark::State& state) {
  auto& api = engine().api();
  for (auto _ : state) benchmark::DoNotOptimize(api.greet("plumo"));
}
BENCHMARK(BM_SyncGreet);

void BM_PortCallRoundTrip(benchmark::State& state) {
  auto& api = engine().api();
  for (auto _ : state) {
    try {
      async::runUntilDone(api.storage_checkpoint());
    } catch (const std::exception&) {
    }
  }
}
BENCHMARK(BM_PortCallRoundTrip);

void BM_EncodeStroke(benchmark::State& state) {
  bridge::RawStrokeDto stroke{0, 1, 2, 3, 1.5f, 1, false, {}};
  for (int i = 0; i < state.range(0); ++i) stroke.points.push_back({1.0f * i, 2.0f * i, 0.5f});
  auto& lib = engine().library();
  for (auto _ : state) {
    app::ArgBuffer b(lib);
    app::encode(b, stroke);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stroke.points.size() * 12 + 24));
}
BENCHMARK(BM_EncodeStroke)->Arg(16)->Arg(1000);

}  // namespace

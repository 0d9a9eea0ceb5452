// log_send into a running sink against a bare mutex-and-deque push of the same line. Each run
// offers 1000 lines, so the 1024-line queue never fills (the collector is unreachable).
#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>
#include <string>

#include "engine/bridge/ops.h"

namespace {

const plumo::bridge::Bytes kLine(64, 'x');
constexpr int kLines = 1000;

void LogSendToRunningSink(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    plumo::bridge::ops::log_init("127.0.0.1", 9, "0a0b0c0d", "bench");
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i) plumo::bridge::ops::log_send(kLine);
  }
  plumo::bridge::ops::log_close();
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The sink's lines stay queued (nobody can take them), so the baseline keeps its queues too.
void BareMutexDequePush(benchmark::State& state) {
  std::deque<std::deque<std::string>> kept;
  for (auto _ : state) {
    state.PauseTiming();
    std::mutex m;
    std::deque<std::string>& q = kept.emplace_back();
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i) {
      plumo::bridge::Bytes copy = kLine;  // log_send gets its argument by value, as the bridge passes it
      std::lock_guard lock(m);
      if (q.size() < 1024) q.emplace_back(copy.begin(), copy.end());
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

BENCHMARK(LogSendToRunningSink)->Iterations(200);
BENCHMARK(BareMutexDequePush)->Iterations(200);

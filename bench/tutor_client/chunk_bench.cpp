// The tutor audio's chunk path (level, silence count, bridge function 58) against a bare
// synchronous call of 58 with the same 3,200 bytes, on the real engine with an idle tutor worker.
#include <benchmark/benchmark.h>

#include "app/bridge/engine_calls.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "tutor/client/ruvo_audio.h"

namespace {

using namespace plumo;

void engine() {
  static bool started = [] {
    app::EngineLib::configure(app::EngineLibOptions{PLUMO_CORVISK_DIR});
    async::runUntilDone(app::EngineLib::instance().init());
    app::ruvoInit();
    return true;
  }();
  (void)started;
}

std::vector<uint8_t> speechChunk() {
  std::vector<uint8_t> b(3200);
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    int16_t s = static_cast<int16_t>((i % 64 < 32) ? 4000 : -4000);  // loud: the backstop never fires
    b[i] = static_cast<uint8_t>(s & 0xFF);
    b[i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return b;
}

void BM_OnPcmChunk(benchmark::State& state) {
  engine();
  async::FakeScheduler clock;
  tutor::RuvoAudio audio(nullptr, {}, clock);
  const auto chunk = speechChunk();
  for (auto _ : state) audio.onPcmChunk(chunk);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_OnPcmChunk);

void BM_BareSendAudioChunk(benchmark::State& state) {
  engine();
  const auto chunk = speechChunk();
  for (auto _ : state) app::ruvoSendAudioChunk(chunk);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_BareSendAudioChunk);

}  // namespace


namespace {
// The chunk path alone, sending nowhere: the audio's own share.
void BM_OnPcmChunkWithoutBridge(benchmark::State& state) {
  async::FakeScheduler clock;
  tutor::MicDeps deps;
  deps.sendChunk = [](const std::vector<uint8_t>& b) { benchmark::DoNotOptimize(b.data()); };
  tutor::RuvoAudio audio(nullptr, deps, clock);
  const auto chunk = speechChunk();
  for (auto _ : state) audio.onPcmChunk(chunk);
}
BENCHMARK(BM_OnPcmChunkWithoutBridge);
}  // namespace

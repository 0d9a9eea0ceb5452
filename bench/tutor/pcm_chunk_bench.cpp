// One 3,200-byte microphone chunk (100 ms of 16 kHz PCM16) through the tutor audio's chunk handler
// (count, level, silence check, bridge function 58) against a bare synchronous call of 58 with the
// same bytes. The engine's tutor worker is started and idle, so both measure the app's side only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "tutor/client/ruvo_audio.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"

namespace {

using namespace plumo;

std::vector<uint8_t> speechChunk() {
  std::vector<uint8_t> b(3200);
  for (size_t i = 0; i < b.size(); i += 2) {
    auto s = static_cast<int16_t>((i % 64) * 400 - 12800);  // loud: the backstop never fires
    b[i] = static_cast<uint8_t>(s & 0xFF);
    b[i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF);
  }
  return b;
}

void bindEngine() {
  static bool bound = [] {
    app::EngineLib::configure(
        app::EngineLibOptions{std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string()});
    async::runUntilDone(app::EngineLib::instance().init());
    app::ruvoInit();
    return true;
  }();
  (void)bound;
}

// The handler logs every tenth chunk; the lines go nowhere while the loop runs.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)) {
    std::fflush(stdout);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

void BM_OnPcmChunk(benchmark::State& state) {
  bindEngine();
  async::FakeScheduler clock;
  tutor::RuvoAudio audio(clock);  // the default deps: function 58 through the app's wrapper
  const auto chunk = speechChunk();
  QuietStdout quiet;
  for (auto _ : state) audio.onPcmChunk(chunk);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3200);
}

void BM_Bare58(benchmark::State& state) {
  bindEngine();
  const auto chunk = speechChunk();
  for (auto _ : state) app::ruvoSendAudioChunk(chunk);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3200);
}

// The level alone, the handler's main cost besides the call.
void BM_PcmRms(benchmark::State& state) {
  const auto chunk = speechChunk();
  for (auto _ : state) benchmark::DoNotOptimize(tutor::pcmRms(chunk));
}

BENCHMARK(BM_OnPcmChunk)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Bare58)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PcmRms)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

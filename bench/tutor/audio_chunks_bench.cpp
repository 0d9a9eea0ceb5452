// 1,000 chunks of 640 bytes (20 ms of 16 kHz PCM16 each) until the fake holds all of them:
// through the engine (bridge function 58, worker tick, Converse call) and through a bare
// generic-stub client with one write in flight. Counters: median and worst latency per chunk.
#include <benchmark/benchmark.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <thread>

#include "tests/engine/tutor/fake/fake_tutor.h"
#include "tests/engine/tutor/tutor_test_util.h"
#include "tests/support/engine_host.h"

using namespace plumo::test;
using namespace plumo::test::tutor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kChunks = 1000;
const Bytes kChunk(640, 0x11);

// The ClientMsg bytes of one audio chunk.
Bytes audioMessage() { return pb::field(1, pb::field(1, kChunk)); }

void report(benchmark::State& state, const std::vector<Clock::time_point>& sent, const RecordedCall& call,
            Clock::duration total) {
  std::vector<double> ms;
  for (size_t i = 0; i < kChunks && i < call.arrivals.size(); ++i)
    ms.push_back(std::chrono::duration<double, std::milli>(call.arrivals[i] - sent[i]).count());
  std::sort(ms.begin(), ms.end());
  state.SetIterationTime(std::chrono::duration<double>(total).count());
  state.counters["median_ms"] = ms.empty() ? -1 : ms[ms.size() / 2];
  state.counters["max_ms"] = ms.empty() ? -1 : ms.back();
  state.counters["arrived"] = static_cast<double>(call.messages.size());
}

bool holdsAll(const FakeTutor& fake) {
  return fake.waitUntil([](const auto& c) { return !c.empty() && c[0].messages.size() >= kChunks; },
                        std::chrono::seconds(30));
}

// Loading the engine starts its BLAS worker threads, which spin for a while before they sleep;
// the app loads it long before any tutor audio, so the runs start once they have settled.
void settleEngine() {
  static bool settled = [] {
    init();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return true;
  }();
  (void)settled;
}

// `pace` between chunks: zero sends them in one burst.
void runEngine(benchmark::State& state, std::chrono::microseconds pace) {
  settleEngine();
  for (auto _ : state) {
    FakeTutor fake;
    fake.pushScript({waitForMessages(kChunks), finishWith(grpc::Status::OK)});
    init();
    connect("http://" + fake.address());
    fake.waitUntil([](const auto& c) { return !c.empty(); });
    std::vector<Clock::time_point> sent;
    sent.reserve(kChunks);
    auto start = Clock::now();
    for (size_t i = 0; i < kChunks; ++i) {
      if (pace.count() > 0) std::this_thread::sleep_until(start + pace * i);
      sent.push_back(Clock::now());
      sendAudio(kChunk);
    }
    if (!holdsAll(fake)) state.SkipWithError("the fake did not receive every chunk");
    report(state, sent, fake.calls()[0], Clock::now() - start);
    pollThroughDisconnected();
  }
}

void runBareStub(benchmark::State& state, std::chrono::microseconds pace) {
  Bytes message = audioMessage();
  for (auto _ : state) {
    FakeTutor fake;
    fake.pushScript({waitForMessages(kChunks), finishWith(grpc::Status::OK)});
    auto channel = grpc::CreateChannel(fake.address(), grpc::InsecureChannelCredentials());
    grpc::GenericStub stub(channel);
    grpc::CompletionQueue cq;
    grpc::ClientContext ctx;
    auto call = stub.PrepareCall(&ctx, "/ruvo.RuvoAgent/Converse", &cq);
    void* tag;
    bool ok;
    call->StartCall(reinterpret_cast<void*>(1));
    cq.Next(&tag, &ok);
    fake.waitUntil([](const auto& c) { return !c.empty(); });
    std::vector<Clock::time_point> sent;
    sent.reserve(kChunks);
    auto start = Clock::now();
    for (size_t i = 0; i < kChunks; ++i) {
      if (pace.count() > 0) std::this_thread::sleep_until(start + pace * i);
      sent.push_back(Clock::now());
      grpc::Slice slice(message.data(), message.size());
      grpc::ByteBuffer buffer(&slice, 1);
      call->Write(buffer, reinterpret_cast<void*>(2));
      cq.Next(&tag, &ok);  // one write in flight
    }
    if (!holdsAll(fake)) state.SkipWithError("the fake did not receive every chunk");
    report(state, sent, fake.calls()[0], Clock::now() - start);
    ctx.TryCancel();
    grpc::Status status;
    call->Finish(&status, reinterpret_cast<void*>(3));
    cq.Next(&tag, &ok);
    cq.Shutdown();
    while (cq.Next(&tag, &ok)) {
    }
  }
}

void BM_EngineBurst(benchmark::State& s) { runEngine(s, std::chrono::microseconds(0)); }
void BM_BareStubBurst(benchmark::State& s) { runBareStub(s, std::chrono::microseconds(0)); }
// Paced like a microphone, only faster (2 ms instead of 20 ms per chunk).
void BM_EnginePaced(benchmark::State& s) { runEngine(s, std::chrono::microseconds(2000)); }
void BM_BareStubPaced(benchmark::State& s) { runBareStub(s, std::chrono::microseconds(2000)); }

// A burst is a few milliseconds on a shared machine: the median of several runs is the figure.
void runs(benchmark::internal::Benchmark* b, int repetitions) {
  b->Iterations(1)->Repetitions(repetitions)->ReportAggregatesOnly(true)->UseManualTime();
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_EngineBurst)->Apply([](auto* b) { runs(b, 9); });
BENCHMARK(BM_BareStubBurst)->Apply([](auto* b) { runs(b, 9); });
BENCHMARK(BM_EnginePaced)->Apply([](auto* b) { runs(b, 3); });
BENCHMARK(BM_BareStubPaced)->Apply([](auto* b) { runs(b, 3); });

// fib(32), 10 million method calls and a binary tree of depth 16, as our bytecode and as the
// same programs run by Debian's lua5.4 (one run each; compare the wall times).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "script_vm/asm/wbc_writer.h"
#include "script_vm/core.h"
#include "script_vm/loader.h"

namespace {

using namespace plumo::script;

// Three workloads run in two ways: as method calls into a VM inside this process, and as whole
// lua5.4 processes started through the shell. The bytecode benchmarks share one VM, look up their
// class by name, call it and hand the result to a check against a known number. The Lua benchmarks
// share one runner that discards the script's output and judges a run by its exit status alone.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Construction order matters: the core goes into the VM before the chunk is loaded, and the chunk
// is assembled against those same core bytes. Either a missing file or a failed load throws, so no
// half-built instance is ever handed out.
struct Programs {
  Vm vm{{}, [](const std::string&, int, const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); }, {}};
  Programs() {
    auto core = readFile(PLUMO_WBC_DIR "/core.wbc");
    initializeCore(vm, core);
    vm.setInstructionBudget(0);  // unlimited: these runs are long on purpose
    auto text = readFile(PLUMO_BENCH_DIR "/programs.wasm");
    auto chunk = wasm::assemble(std::string(text.begin(), text.end()), {{core}});
    if (loadChunk(vm, chunk) != InterpretResult::success) throw std::runtime_error("programs failed to load");
  }
  Value cls(const char* name) { return findVariable(vm, "main", name); }
};

// Built on the first call, which each benchmark makes before its timing loop, so assembling and
// loading stay out of the figures. Later benchmarks reuse the same VM.
Programs& programs() {
  static Programs p;
  return p;
}

// The type test must come before num is read. Exact comparison of doubles works here because the
// wanted values are whole numbers far below 2^53.
void expect(const CallResult& r, double want, benchmark::State& state) {
  if (r.result != InterpretResult::success || !r.value.get().isNum() || r.value.get().num != want)
    state.SkipWithError("wrong result");
}

void BM_WbcFib32(benchmark::State& state) {
  auto& p = programs();
  std::vector<Value> args{Value::number(32)};
  for (auto _ : state) expect(callMethod(p.vm, p.cls("Fib"), "fib(_)", args), 2178309, state);
}
void BM_WbcMethodCalls10M(benchmark::State& state) {
  auto& p = programs();
  std::vector<Value> args{Value::number(10'000'000)};
  for (auto _ : state) expect(callMethod(p.vm, p.cls("Counter"), "run(_)", args), 10'000'000, state);
}
void BM_WbcBinaryTrees16(benchmark::State& state) {
  auto& p = programs();
  std::vector<Value> args{Value::number(16)};
  for (auto _ : state) {
    CallResult tree = callMethod(p.vm, p.cls("Tree"), "make(_)", args);
    // 131071 is 2^17 - 1, the number of nodes in a full binary tree with levels 0 to 16.
    expect(callMethod(p.vm, tree.value.get(), "check()", {}), 131071, state);
  }
}

void runLua(benchmark::State& state, const char* script) {
  std::string cmd = std::string("lua5.4 ") + PLUMO_BENCH_DIR "/lua/" + script + " >/dev/null";
  // RUSAGE_CHILDREN covers children that have ended and been waited for, which std::system does
  // before it returns. Seconds and microseconds both become milliseconds: 1 s and 250,000 us give
  // 1250.
  auto childCpu = [] {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  };
  double before = childCpu();
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("lua5.4 failed (is it installed?)");
  // The CPU column only counts this process; the interpreter's own time is reported here.
  state.counters["lua_cpu_ms"] = childCpu() - before;
}
void BM_LuaFib32(benchmark::State& s) { runLua(s, "fib.lua"); }
void BM_LuaMethodCalls10M(benchmark::State& s) { runLua(s, "calls.lua"); }
void BM_LuaBinaryTrees16(benchmark::State& s) { runLua(s, "trees.lua"); }

}  // namespace

// Wall time is used on both sides because the Lua work happens in another process.
BENCHMARK(BM_WbcFib32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuaFib32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WbcMethodCalls10M)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuaMethodCalls10M)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WbcBinaryTrees16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LuaBinaryTrees16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

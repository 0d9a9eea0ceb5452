// The engine library's dlopen in a process that already holds the app library and the toolkit's
// libraries (as the shell does when it binds the engine), opened the usual way and the way the shell
// opens it. A library stays loaded once opened, so every open runs in a fresh child of this process.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "app/bridge/engine_library.h"

namespace {

// Seconds one open took in a fork of this process; negative when it failed.
double openInAChild(int flags) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto t0 = std::chrono::steady_clock::now();
    void* h = dlopen(PLUMO_CORVISK_PATH, flags);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (h == nullptr) s = -1;
    (void)!write(fds[1], &s, sizeof s);
    _exit(0);  // no destructors: the engine's threads and statics are not the figure
  }
  close(fds[1]);
  double s = -1;
  if (pid < 0 || read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return s;
}

void run(benchmark::State& state, int flags) {
  for (auto _ : state) {
    double s = openInAChild(flags);
    if (s < 0) {
      state.SkipWithError("the engine library did not open");
      return;
    }
    state.SetIterationTime(s);
  }
}

void BM_OpenEngineBoundTheUsualWay(benchmark::State& state) { run(state, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }
// As the shell opens it: nothing preloaded, and it holds no copies of library data (this benchmark
// program does: its report goes through std::cout).
void BM_OpenEngineAsTheShellOpensIt(benchmark::State& state) { run(state, plumo::app::engineOpenFlags(nullptr, false)); }

BENCHMARK(BM_OpenEngineBoundTheUsualWay)->UseManualTime()->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEngineAsTheShellOpensIt)->UseManualTime()->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(false)->Unit(benchmark::kMillisecond);

}  // namespace

// Start-up as the user sees it: wall time from spawning plumo_shell (fresh PLUMO_DATA_DIR) to the
// first frame painted into its window, and to the notebook page being on screen. Needs an X display.
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/runner/page_shot.h"

namespace {

namespace fs = std::filesystem;
namespace xt = plumo::xtest;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(20);

pid_t spawnShell(const std::string& dataDir) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PLUMO_DATA_DIR", dataDir.c_str(), 1);
    setenv("HOME", dataDir.c_str(), 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execl(PLUMO_SHELL_PATH, PLUMO_SHELL_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits up to `until` for the next event; false on time-out.
bool nextEvent(Display* d, XEvent& ev, Clock::time_point until) {
  while (XPending(d) == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long>(left, 100)));
  }
  XNextEvent(d, &ev);
  return true;
}

struct StartTimes {
  double firstFrameMs = 0, pageMs = 0;
};

// One start: top-levels get a damage watch as soon as they exist, so no early paint is missed;
// the first damage of the process's mapped top-level is its first frame.
std::optional<StartTimes> measureOneStart(Display* d, int damageEvent, std::string& error) {
  std::string t = (fs::temp_directory_path() / "plumo-first-frame-XXXXXX").string();
  std::string dataDir = mkdtemp(t.data());
  Window root = DefaultRootWindow(d);
  XSync(d, True);  // drop events of earlier runs

  auto t0 = Clock::now();
  pid_t pid = spawnShell(dataDir);
  auto until = t0 + kLimit;
  std::map<Window, Damage> damages;
  Window shell = None;
  std::optional<Clock::time_point> firstFrame, pageShown;
  XEvent ev;
  while (!firstFrame && nextEvent(d, ev, until)) {
    if (ev.type == CreateNotify && ev.xcreatewindow.parent == root && !ev.xcreatewindow.override_redirect) {
      damages[ev.xcreatewindow.window] = XDamageCreate(d, ev.xcreatewindow.window, XDamageReportNonEmpty);
      XFlush(d);
    } else if (ev.type == MapNotify && ev.xmap.event == root && shell == None &&
               xt::windowPid(d, ev.xmap.window) == pid) {
      shell = ev.xmap.window;
    } else if (ev.type == damageEvent) {
      auto* de = reinterpret_cast<XDamageNotifyEvent*>(&ev);
      if (shell != None && de->drawable == shell) firstFrame = Clock::now();
      XDamageSubtract(d, de->damage, None, None);
    }
  }
  if (!firstFrame) error = shell == None ? "no window of plumo_shell was mapped" : "its window was never painted";

  xt::Shot shot;
  while (firstFrame && Clock::now() < until) {
    if (xt::grab(d, shell, shot) && xt::pageShown(shot)) {
      pageShown = Clock::now();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (firstFrame && !pageShown) error = "the notebook page never appeared";

  for (auto& [window, damage] : damages) XDamageDestroy(d, damage);
  XSync(d, False);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(dataDir);
  if (!pageShown) return std::nullopt;
  auto ms = [&](Clock::time_point at) { return std::chrono::duration<double, std::milli>(at - t0).count(); };
  return StartTimes{ms(*firstFrame), ms(*pageShown)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display: run under xvfb-run -a -s \"-screen 0 1920x1080x24\" dbus-run-session");
    return;
  }
  auto display = xt::openDisplay();
  int damageEvent = 0, damageError = 0;
  if (!display || !XDamageQueryExtension(display.get(), &damageEvent, &damageError)) {
    state.SkipWithError("the X display has no DAMAGE extension");
    return;
  }
  Display* d = display.get();
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  std::vector<double> frames, pages;
  for (auto _ : state) {
    std::string error;
    auto times = measureOneStart(d, damageEvent + XDamageNotify, error);
    if (!times) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(times->firstFrameMs / 1000);
    frames.push_back(times->firstFrameMs);
    pages.push_back(times->pageMs);
  }
  if (frames.empty()) return;
  state.counters["first_frame_median_ms"] = median(frames);
  state.counters["first_frame_max_ms"] = *std::max_element(frames.begin(), frames.end());
  state.counters["page_shown_median_ms"] = median(pages);
  state.counters["page_shown_max_ms"] = *std::max_element(pages.begin(), pages.end());
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

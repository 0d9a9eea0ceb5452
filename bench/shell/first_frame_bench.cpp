// Start-up and closing as the user sees them, for a student who has been here before (a fresh
// PLUMO_DATA_DIR past the login page and onboarding): wall time from spawning plumo_shell to the
// first frame painted into its window and to the notebook page on screen beside the desk that
// covers it at start; and from asking a window with a stroke drawn just before to close to the
// process's exit, with that stroke stored. Needs an X display (and xdotool for the closing).
#include <X11/Xatom.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// One home and one cache for every start of the run, as a returning student's machine has them:
// GStreamer's plugin registry in a cache of its own is rebuilt (about 0.4 s) before the library
// opens, and a home that moves makes it rescan the plugins that name files under $HOME and
// rewrite the whole registry (50-80 ms) at every start.
const std::string& sharedDir(const char* name) {
  static std::map<std::string, std::string> dirs;
  auto [it, fresh] = dirs.try_emplace(name);
  if (fresh) {
    std::string t = (fs::temp_directory_path() / (std::string("plumo-start-") + name + "-XXXXXX")).string();
    it->second = mkdtemp(t.data());
  }
  return it->second;
}

// The program under test: the one built beside this benchmark, or PLUMO_BENCH_SHELL (another build,
// for a side-by-side run).
const char* shellPath() {
  const char* other = std::getenv("PLUMO_BENCH_SHELL");
  return other != nullptr && *other != '\0' ? other : PLUMO_SHELL_PATH;
}

pid_t spawnShell(const std::string& dataDir) {
  const std::string home = sharedDir("home"), cache = sharedDir("cache");
  const char* shell = shellPath();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PLUMO_DATA_DIR", dataDir.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execl(shell, shell, static_cast<char*>(nullptr));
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

std::string freshReturningStudent() {
  std::string t = (fs::temp_directory_path() / "plumo-first-frame-XXXXXX").string();
  std::string dataDir = mkdtemp(t.data());
  xt::seedReturningStudent(dataDir);
  return dataDir;
}

// The ruled page beside the desk: a returning student starts on the desk, which leaves a strip of
// the page showing at either side of its content (1140 px at most), faded under the desk and from
// the window's top. In the middle of the left strip: plain paper between the first two rules and
// the first rule's line darker than the paper.
bool pageBesideDesk(const xt::Shot& s) {
  const int strip = (s.width - std::min(1140, s.width)) / 2;
  const double spacing = xt::kRuleSpacing * xt::pageScale(s);
  if (strip < 80 || 3 * spacing >= s.height) return false;
  const int x = std::max(60, strip / 2);
  const int rule = static_cast<int>(std::floor(spacing));
  const auto dark = xt::darkening(s, x, rule - 2, 0, 1, 4);
  return xt::near(s.at(x, static_cast<int>(1.5 * spacing)), xt::kPaper) && dark[0] + dark[1] + dark[2] >= 12;
}

struct StartTimes {
  double firstFrameMs = 0, pageMs = 0;
};

// One start: top-levels get a damage watch as soon as they exist, so no early paint is missed;
// the first damage of the process's mapped top-level is its first frame.
std::optional<StartTimes> measureOneStart(Display* d, int damageEvent, std::string& error) {
  std::string dataDir = freshReturningStudent();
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
    if (xt::grab(d, shell, shot) && (pageBesideDesk(shot) || xt::pageShown(shot))) {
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
  {
    std::string ignored;  // a first start fills the shared cache
    measureOneStart(d, damageEvent + XDamageNotify, ignored);
  }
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

// Stroke rows in the data directory's one notebook (0 when there is none).
int storedStrokes(const std::string& dataDir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dataDir + "/notebooks", ec)) {
    if (e.path().extension() != ".plumo") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* q = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM objects WHERE type = 3", -1, &q, nullptr) == SQLITE_OK &&
          sqlite3_step(q) == SQLITE_ROW)
        n += sqlite3_column_int(q, 0);
      sqlite3_finalize(q);
    }
    sqlite3_close(db);
  }
  return n;
}

// What the window's own Close does: the toolkit's close of the top-level.
void askToClose(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

// Waits (bounded) for the child to end; its wall time in ms, or none.
std::optional<double> waitForExit(pid_t pid, Clock::time_point from) {
  const auto until = from + kLimit;
  while (Clock::now() < until) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

// One close: the page shown (the desk closed), a short stroke drawn, the window asked to close the
// moment the pen lifts; the time to the process's exit, with the stroke stored by then.
std::optional<double> measureOneClose(Display* d, std::string& error) {
  std::string dataDir = freshReturningStudent();
  pid_t pid = spawnShell(dataDir);
  xt::Shot shot;
  std::optional<double> ms;
  if (!xt::grabPageBehindDesk(d, pid, shot, std::chrono::seconds(20))) {
    error = "the notebook page never appeared";
  } else {
    auto at = [&](int x, int y) { return std::to_string(shot.x + x) + " " + std::to_string(shot.y + y); };
    std::string drag = "xdotool mousemove " + at(300, 300) + " mousedown 1";
    for (int i = 1; i <= 20; ++i) drag += " sleep 0.01 mousemove " + at(300 + 3 * i, 300 + (i % 5) * 6);
    drag += " mouseup 1";
    if (std::system(drag.c_str()) != 0) {
      error = "xdotool could not draw";
    } else {
      auto t0 = Clock::now();
      askToClose(d, xt::findTopLevel(d, pid));
      ms = waitForExit(pid, t0);
      if (!ms) error = "plumo_shell did not exit";
      else if (storedStrokes(dataDir) != 1) error = "the stroke drawn before closing was not stored", ms.reset();
    }
  }
  if (!ms) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  fs::remove_all(dataDir);
  return ms;
}

void BM_CloseAfterAStroke(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr || std::system("command -v xdotool >/dev/null") != 0) {
    state.SkipWithError("needs an X display and xdotool");
    return;
  }
  auto display = xt::openDisplay();
  if (!display) {
    state.SkipWithError("cannot open the X display");
    return;
  }
  std::vector<double> closes;
  for (auto _ : state) {
    std::string error;
    auto ms = measureOneClose(display.get(), error);
    if (!ms) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(*ms / 1000);
    closes.push_back(*ms);
  }
  if (closes.empty()) return;
  state.counters["close_median_ms"] = median(closes);
  state.counters["close_max_ms"] = *std::max_element(closes.begin(), closes.end());
}
BENCHMARK(BM_CloseAfterAStroke)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

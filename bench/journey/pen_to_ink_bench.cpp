// One journey step timed from outside: a pen sample sent through XTest to the frame that shows it
// (the window's next XDamage report), on a desktop of the benchmark's own, against the 8.3 ms
// frame budget of a 120 Hz display.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "tests/journeys/accessible.h"
#include "tests/journeys/desktop.h"
#include "tests/journeys/input.h"
#include "tests/runner/page_shot.h"
#include "tests/runner/x_window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace plumo::journey;

namespace {

// Starts the app on a separate desktop with a seeded data folder, opens a notebook page with a tap
// and draws one long stroke on it, timing each pointer motion up to the next damage.
// Session::start() has to succeed first, since drain() and untilDamage() use the connection and
// event base it sets. Each timed step empties the event queue, sends a motion, waits for damage
// and then pauses.
struct Session {
  std::string home;
  std::unique_ptr<Desktop> desktop;
  Process app;
  Display* display = nullptr;
  Window window = 0;
  int damageEvent = 0;
  std::string why;

  // A failing step leaves its reason in why and returns false through the comma operator; the
  // destructor then clears up whatever had been made by that point.
  bool start() {
    std::string t = (fs::temp_directory_path() / "plumo-pen-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) return why = "mkdtemp", false;
    home = t;
    desktop = std::make_unique<Desktop>(home);
    if (!desktop->start(why)) return false;
    setenv("DISPLAY", desktop->display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop->sessionBus().c_str(), 1);
    plumo::xtest::seedReturningStudent(home + "/data");
    Env env = desktop->environment();
    env.push_back({"PLUMO_DATA_DIR", home + "/data"});
    app.start({PLUMO_SHELL_PATH}, env, home + "/shell.log");
    Accessibility a11y;
    if (!a11y.attach(app.pid(), 30s)) return why = "no window", false;
    auto card = a11y.waitFor([](const Node& n) { return n.name == "Scratchpad" && n.has("click") && n.role != "push button"; }, 20s);
    if (!card) return why = "no notebook card on the desk", false;
    display = XOpenDisplay(desktop->display().c_str());
    Hands hands(desktop->display());
    hands.tap(card->centreX(), card->centreY());
    plumo::xtest::Shot s;
    for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
      window = plumo::xtest::findTopLevel(display, app.pid());
      if (window != 0L && plumo::xtest::grab(display, window, s) && plumo::xtest::pageShown(s)) break;
      std::this_thread::sleep_for(50ms);
    }
    if (window == 0L) return why = "no page", false;
    int error = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &error)) return why = "no XDamage", false;
    // Raw rectangles bring an event for every damage, with no XDamageSubtract needed to arm the
    // next one.
    XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
    return true;
  }
  // The app stops while its display still exists, the X connection closes before the desktop goes,
  // and the folder is removed last.
  ~Session() {
    app.stop();
    if (display) XCloseDisplay(display);
    desktop.reset();
    if (!home.empty()) fs::remove_all(home);
  }
  void drain() {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
    }
  }
  // Seconds until the window reports damage, at most `limit`.
  double untilDamage(std::chrono::steady_clock::time_point from, std::chrono::milliseconds limit) {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    for (auto end = from + limit; std::chrono::steady_clock::now() < end;) {
      // Xlib may already have read events into its own queue, where poll() on the socket can't see
      // them, so the queue is checked first.
      while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == damageEvent + XDamageNotify)
          return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
      }
      poll(&p, 1, 1);
    }
    return -1;
  }
};

void PenSampleToFrame(benchmark::State& state) {
  Session s;
  if (!s.start()) {
    state.SkipWithError(s.why.c_str());
    return;
  }
  int x = 0, y = 0;
  Window child = 0L;
  // XTest takes positions on the root window, so the window's origin is added to every point.
  XTranslateCoordinates(s.display, s.window, DefaultRootWindow(s.display), 0, 0, &x, &y, &child);
  int px = x + 200, py = y + 300, misses = 0;
  XTestFakeMotionEvent(s.display, -1, px, py, CurrentTime);
  XTestFakeButtonEvent(s.display, 1, True, CurrentTime);
  XSync(s.display, False);
  std::this_thread::sleep_for(100ms);
  for (auto _ : state) {
    s.drain();
    px += 3;
    // From x + 200 the 266th step reaches x + 998; the next would be x + 1001, so the pen goes
    // back to x + 200, 26 pixels lower. The button stays down throughout.
    if (px > x + 1000) px = x + 200, py += 26;
    auto t0 = std::chrono::steady_clock::now();
    XTestFakeMotionEvent(s.display, -1, px, py, CurrentTime);
    XFlush(s.display);
    double seconds = s.untilDamage(t0, 200ms);
    // A sample without damage counts as the full 200 ms, so missing frames raise the mean instead
    // of dropping out of it.
    if (seconds < 0) ++misses, seconds = 0.2;
    state.SetIterationTime(seconds);
    std::this_thread::sleep_for(8ms);  // the next sample of a 120 Hz pen
  }
  XTestFakeButtonEvent(s.display, 1, False, CurrentTime);
  XSync(s.display, False);
  state.counters["budget_ms"] = 1000.0 / 120;
  state.counters["no_frame"] = misses;
}
// One desktop per process: the accessibility library keeps the first one's bus.
BENCHMARK(PenSampleToFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace

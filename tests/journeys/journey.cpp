/*
 * Runs the app on a private desktop for one test and gives the test its steps: launch, find, tap,
 * grab and read back saved files. SetUp builds the desktop, then the accessibility reader, the
 * input and the screen grabber, which shares the input's display connection. launch() ties the
 * reader and the grabber to the app's process, so the steps that look for a window or a node come
 * after it. Most waits poll until a deadline, and a missed one is recorded as a test failure or
 * returned to the caller. TearDown saves evidence of a failure before anything is stopped.
 */
#include "tests/journeys/journey.h"

#include "tests/runner/page_shot.h"

#include <X11/Xlib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace plumo::journey {

void Journey::SetUp() {
  // mkdtemp replaces the X's in place, so t holds the real folder name afterwards.
  std::string t = (fs::temp_directory_path() / "plumo-journey-XXXXXX").string();
  ASSERT_NE(mkdtemp(t.data()), nullptr);
  home = t;
  dataDir = home + "/data";
  desktop = std::make_unique<Desktop>(home, screenWidth, screenHeight);
  std::string why;
  ASSERT_TRUE(desktop->start(why)) << why;
  // This process reads the same desktop: the accessibility library finds its bus from these.
  setenv("DISPLAY", desktop->display().c_str(), 1);
  // Both variables must be set before the Accessibility object below is made.
  setenv("DBUS_SESSION_BUS_ADDRESS", desktop->sessionBus().c_str(), 1);
  a11y = std::make_unique<Accessibility>();
  hands = std::make_unique<Hands>(desktop->display());
  ASSERT_TRUE(hands->ok()) << "cannot open display " << desktop->display();
  // Borrows the display owned by hands. No process is known yet, so the pid stays -1 until
  // launch().
  screen = std::make_unique<Screen>(hands->display(), -1);
}

void Journey::TearDown() {
  // Must come first: the record needs the app still running and its window still up.
  if (HasFailure()) saveRecord();
  app.stop();
  // The order matters: screen uses the connection that hands closes, and that connection leads to
  // the server desktop runs.
  screen.reset();
  hands.reset();
  desktop.reset();
  // After a failure the folder stays, so the files the app wrote can be examined.
  if (!home.empty() && !HasFailure()) fs::remove_all(home);
}

// Also runs when SetUp stopped halfway, hence the checks for screen and a11y. An earlier record of
// the same test is replaced.
void Journey::saveRecord() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = std::string(PLUMO_JOURNEY_RECORDS) + "/" + info->test_suite_name() + "." + info->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (screen) {
    if (app.running()) shot("at-failure");
    for (const auto& p : screen->save(dir)) std::cerr << "journey grab: " << p << "\n";
  }
  if (a11y && app.running()) std::ofstream(dir + "/tree.txt") << describe(a11y->read());
  // With an error code a log that does not exist is passed over instead of throwing during
  // teardown.
  std::error_code ec;
  for (int i = 1; i <= launches_; ++i) {
    std::string log = home + "/shell-" + std::to_string(i) + ".log";
    fs::copy_file(log, dir + "/shell-" + std::to_string(i) + ".log", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(log + ".err", dir + "/shell-" + std::to_string(i) + ".err", fs::copy_options::overwrite_existing, ec);
  }
  std::cerr << "journey record (grabs, tree, app output): " << dir << " ; files kept in " << home << "\n";
}

void Journey::launch(const std::vector<std::string>& args, const Env& extra) {
  Env env = desktop->environment();
  env.push_back({"PLUMO_DATA_DIR", dataDir});
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv{PLUMO_SHELL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // Numbers the logs from 1, so a test that starts the app twice keeps both outputs.
  ++launches_;
  app.start(argv, env, home + "/shell-" + std::to_string(launches_) + ".log");
  screen->setPid(app.pid());
  // A failed assertion leaves only launch(), not the test that called it.
  ASSERT_TRUE(a11y->attach(app.pid(), 30s)) << "plumo_shell showed no window on the accessibility bus";
  // The window is mapped once it shows; give it the keyboard as a window manager would.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
    int x, y, w, h;
    if (screen->window(x, y, w, h)) break;
    std::this_thread::sleep_for(50ms);
  }
  focusWindow();
}

void Journey::focusWindow() {
  Window w = plumo::xtest::findTopLevel(hands->display(), app.pid());
  if (w == 0L) return;
  XRaiseWindow(hands->display(), w);
  XSetInputFocus(hands->display(), w, RevertToParent, CurrentTime);
  XSync(hands->display(), False);
}

// Looks through the root's direct children for a viewable window of the app whose title matches
// exactly, and tries again every 100 ms, since the window may not be mapped yet. False when the
// limit passes.
bool Journey::focusWindowTitled(const std::string& title, std::chrono::milliseconds limit) {
  Display* d = hands->display();
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    Window root = DefaultRootWindow(d), parent = 0L, *children = nullptr;
    unsigned int n = 0;
    Window found = 0L;
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && found == 0L; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if (plumo::xtest::windowPid(d, children[i]) != app.pid()) continue;
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name != nullptr) {
          if (title == name) found = children[i];
          XFree(name);
        }
      }
      // Xlib allocates the child list anew on every round, so it is freed before the next try.
      if (children != nullptr) XFree(children);
    }
    if (found != 0L) {
      XRaiseWindow(d, found);
      XSetInputFocus(d, found, RevertToParent, CurrentTime);
      XSync(d, False);
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

int Journey::closeWindow() {
  // The window's own Close sits at its top edge; a sheet's or the desk's Close lies lower.
  Tree tree = a11y->read();
  const Node* top = nullptr;
  for (const Node& n : tree)
    if (n.role == "push button" && n.name == "Close" && (top == nullptr || n.y < top->y)) top = &n;
  EXPECT_NE(top, nullptr) << "no Close button\n" << describe(tree);
  // The expectation above records the failure but does not return, so the null case has to leave
  // here.
  if (top == nullptr) return -1;
  hands->tap(top->centreX(), top->centreY());
  int status = app.waitExit(15s);
  return status;
}

// Finds a node, then waits up to 2 s for two reads 120 ms apart to give the same box, so a tap
// lands where the control ends up. A miss records a failure with the tree and returns an empty
// node; the test goes on.
Node Journey::need(const std::function<bool(const Node&)>& match, const std::string& what,
                   std::chrono::milliseconds limit) {
  auto n = a11y->waitFor(match, limit);
  if (!n) {
    shot("missing");
    ADD_FAILURE() << "not shown within " << limit.count() << " ms: " << what << "\nthe tree:\n"
                  << describe(a11y->read());
    return {};
  }
  // A control still sliding or fading in moves under the pointer: it is found once it stands still.
  for (auto end = std::chrono::steady_clock::now() + 2s; n->width > 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(120ms);
    auto again = a11y->waitFor(match, 1s);
    // The node vanished while settling; the last box seen is returned.
    if (!again) break;
    bool still = again->x == n->x && again->y == n->y && again->width == n->width && again->height == n->height;
    n = again;
    if (still) break;
  }
  return *n;
}

bool Journey::gone(const std::function<bool(const Node&)>& match, std::chrono::milliseconds limit) {
  return a11y->waitGone(match, limit);
}

Node Journey::tap(const std::function<bool(const Node&)>& match, const std::string& what,
                  std::chrono::milliseconds limit) {
  Node n = need(match, what, limit);
  // A node without an area, such as one need() did not find, is not tapped.
  if (n.width > 0 && n.height > 0) hands->tap(n.centreX(), n.centreY());
  return n;
}

Shot Journey::shot(const std::string& label) {
  Shot s;
  screen->grab(s, label);
  return s;
}

Point Journey::origin() {
  int x = 0, y = 0, w = 0, h = 0;
  screen->window(x, y, w, h);
  return {static_cast<double>(x), static_cast<double>(y)};
}

// Grabs every 150 ms until two in a row have identical pixels, then takes the labelled grab again.
// On a window that keeps changing it returns the latest picture once the limit passes, without a
// failure.
Shot Journey::settledShot(const std::string& label, std::chrono::milliseconds limit) {
  Shot last, now;
  screen->grab(last, label);
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(150ms);
    Window w = plumo::xtest::findTopLevel(hands->display(), app.pid());
    if (w == 0L || !plumo::xtest::grab(hands->display(), w, now)) continue;
    if (now.argb == last.argb) break;
    last = now;
  }
  screen->grab(now, label);
  return now;
}

}  // namespace plumo::journey

namespace plumo::journey {

void Journey::onboardAsGuest(const std::string& name, const std::string& stage, const std::string& goal) {
  tap(named("push button", "Continue as Guest"), "the login page's guest button");
  // The width test passes over narrow text nodes.
  Node field = need([](const Node& n) { return n.role == "text" && n.width > 100; }, "the name field");
  hands->tap(field.centreX(), field.centreY());
  hands->type(name);
  // Confirms the typed name arrived before moving on.
  need([&](const Node& n) { return n.role == "text" && n.text == name; }, "the name field holding \"" + name + "\"");
  tap(anyNamed(stage), "the stage choice");
  tap(named("push button", "Continue"), "Continue on step 1");
  // Both steps have a Continue button, so step 2 must be on screen before the next tap looks for
  // one.
  need(anyNamed("Step 2 of 3"), "step 2");
  tap(anyNamed(goal), "the goal choice");
  tap(named("push button", "Continue"), "Continue on step 2");
  need(named("label", name), "the summary's name");
  need(named("label", goal), "the summary's goal");
  tap(named("push button", "Open my notebook"), "Open my notebook");
}

void Journey::openNotebookFromDesk(const std::string& name) {
  // Seeds the data folder before the launch, so the app finds it at start.
  plumo::xtest::seedReturningStudent(dataDir);
  launch();
  tap([&](const Node& n) { return n.name == name && n.has("click") && n.role != "push button"; }, "the desk's notebook card");
  // The desk's card bears the same name; only a node less than 40 pixels below the window's top
  // edge counts as the title.
  need([&](const Node& n) { return n.name == name && n.y < origin().y + 40; }, "the notebook's title");
  bool page = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !page && std::chrono::steady_clock::now() < end;)
    page = plumo::xtest::pageShown(shot("page"));
  ASSERT_TRUE(page) << "the ruled page is not on screen";
}

// Screen pixels per page unit, taking the page as 768 units across the window: 1152 pixels wide
// gives 1.5. Without a window it is 1.
double Journey::pageScale() {
  int x, y, w, h;
  return screen->window(x, y, w, h) ? w / 768.0 : 1.0;
}

// Maps page units to screen pixels. At scale 1.5 with the window at (10, 20), page point (100,
// 200) lands at x 160 and y 320 plus kViewTop, which is not scaled.
Point Journey::onPage(double x, double y) {
  Point o = origin();
  double s = pageScale();
  return {o.x + x * s, o.y + plumo::xtest::kViewTop + y * s};
}

// A name is looked up in the library's rows. Without one, the first .plumo file the directory
// listing yields is taken, in no set order, so that form suits a student with a single notebook.
// Empty when nothing matches or the folder cannot be read.
std::string Journey::notebookFile(const std::string& name) {
  if (!name.empty()) {
    if (auto rows = libraryRows(dataDir))
      for (const auto& r : *rows)
        if (r.name == name) return r.path;
    return "";
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dataDir + "/notebooks", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".plumo") return it->path().string();
  return "";
}

NotebookContents Journey::waitForFile(const std::function<bool(const NotebookContents&)>& ready, const std::string& what,
                                      const std::string& name, std::chrono::milliseconds limit) {
  NotebookContents last;
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    // Looked up on every round, because the file may not exist until the app first saves.
    std::string path = notebookFile(name);
    if (!path.empty())
      if (auto c = notebookContents(path)) {
        last = *c;
        if (ready(last)) return last;
      }
    // Tested after the read, so the file is tried at least once even with a zero limit.
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(150ms);
  }
  shot("file-not-ready");
  ADD_FAILURE() << "the notebook file never showed: " << what << " (it has " << last.pages.size() << " pages, "
                << last.strokes.size() << " strokes)";
  // The last contents read, or empty ones if none could be, so the caller's own checks still run.
  return last;
}

}  // namespace plumo::journey

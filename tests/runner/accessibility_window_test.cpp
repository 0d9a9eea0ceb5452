// A real plumo_shell window read through the desktop's accessibility bus (AT-SPI, as a screen
// reader reads it), under the test run's virtual display and session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/vision/image_codec.h"
#include "tests/engine/vision/page_fixtures.h"
#include "tests/runner/child_process.h"
#include "tests/runner/page_shot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";

// Owns one child process: the destructor ends it, so a test that fails half way leaves nothing
// running.
struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void start(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // The parent leaves at the next line with the child's pid, or with -1 if fork failed, which
    // stop() ignores. Everything after that runs in the child alone, so the environment and the
    // redirected output don't touch the test process.
    pid = fork();
    if (pid != 0) return;
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!log.empty()) {
      freopen(log.c_str(), "w", stdout);
      freopen((log + ".err").c_str(), "w", stderr);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a full path, and the array must end in a null
    // pointer.
    execv(args[0], args.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be written twice.
    _exit(127);
  }
  void stop() {
    // kill with 0 or -1 would signal a whole group or every process it may reach, so an unset pid
    // must never get there. Clearing pid at the end makes a second stop() harmless.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Waits without a limit until the child has ended, so callers can rely on its files no longer
    // changing.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  int exited(std::chrono::milliseconds limit) {
    int status = plumo::xtest::exitedWithin(pid, limit);
    // The child has been reaped, so its pid must not be signalled again. After a negative status
    // pid stays set and stop() still ends the process.
    if (status >= 0) pid = -1;
    return status;
  }
};

// One element of the probe's dump, which prints depth|role|name|x,y,w,h|actions for each, such as
// "2|push button|Close|370,0,30,30|click".
struct Line {
  int depth = 0;
  std::string role, name;
  int x = 0, y = 0, w = 0, h = 0;
  std::string actions{};
};

std::vector<Line> parse(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  for (std::string s; std::getline(in, s);) {
    std::vector<std::string> f;
    std::stringstream ss(s);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
    // Skips anything that isn't a tree line, such as error text, since probe() mixes stderr into
    // the output.
    if (f.size() < 4) continue;
    Line l{std::atoi(f[0].c_str()), f[1], f[2]};
    std::sscanf(f[3].c_str(), "%d,%d,%d,%d", &l.x, &l.y, &l.w, &l.h);
    // getline yields no empty last field, so a line ending in "|" has four fields and its actions
    // stay empty.
    if (f.size() > 4) l.actions = f[4];
    lines.push_back(l);
  }
  return lines;
}

struct Result {
  int status = -1;
  std::string out;
};

// Starts the accessibility bus, its registry and then the shell, with a temporary directory as the
// shell's home. Tests drive the shell through probe() and read the answer with parse().
struct AccessibilityWindow : ::testing::Test {
  std::string home;
  Child bus, registry, shell;

  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
    if (!fs::exists(kBusLauncher) || !fs::exists(kRegistry)) GTEST_SKIP() << "needs at-spi2-core (the accessibility bus)";
    if (std::system("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs python3-pyatspi";
    std::string t = (fs::temp_directory_path() / "plumo-a11y-XXXXXX").string();
    // mkdtemp replaces the X's inside t's own buffer, so it needs a writable string.
    home = mkdtemp(t.data());
    // The accessibility bus of this session, then its registry.
    bus.start({kBusLauncher, "--launch-immediately"}, home + "/bus");
    bool up = false;
    // Asks every 100 ms, for up to 10 s, for the bus address. The registry is started only after
    // an answer.
    for (auto end = std::chrono::steady_clock::now() + 10s; !up && std::chrono::steady_clock::now() < end;) {
      up = std::system("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress "
                       ">/dev/null 2>&1") == 0;
      if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << "the accessibility bus did not start";
    registry.start({kRegistry}, home + "/registry");
    plumo::xtest::seedReturningStudent(home + "/data");
    // The shell program is looked for beside the test binary, wherever the test is run from.
    shell.start({(fs::read_symlink("/proc/self/exe").parent_path() / "plumo_shell").string()}, home + "/shell",
                {{"HOME", home}, {"PLUMO_DATA_DIR", home + "/data"}});
  }
  void TearDown() override {
    shell.stop();
    registry.stop();
    bus.stop();
    // Only after all three processes have ended, so none still writes here. home is empty when
    // SetUp skipped before making it, as TearDown runs even then.
    if (!home.empty()) fs::remove_all(home);
  }

  // Debian's python3, where python3-pyatspi is installed (a python3 earlier on PATH may lack it).
  Result probe(const std::string& steps) {
    std::string script = std::string(PLUMO_SOURCE_DIR) + "/tests/runner/atspi_probe.py";
    // The steps pass through a command shell, so names with spaces need single quotes, as in wait
    // 'Add page'.
    std::string cmd = "/usr/bin/python3 " + script + " " + std::to_string(shell.pid) + " " + steps + " 2>&1";
    Result r;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
      int status = pclose(p);
      // The status stays -1 if the command was ended by a signal or popen failed, so a check for 0
      // fails in both cases.
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
  }
};

// Returns the nth match in tree order, counting from 0, or null. nth drops only on lines whose
// role and name both match. The pointer leads into the vector, so it is good only until that
// vector is changed or reassigned.
const Line* find(const std::vector<Line>& lines, const std::string& role, const std::string& name, int nth = 0) {
  for (const Line& l : lines)
    if (l.role == role && l.name == name && nth-- == 0) return &l;
  return nullptr;
}

// The window buttons show while the notebooks still open; the tree is read once the desk is up.
constexpr const char* kDeskUp = "wait Minimise gone 'Opening your notebooks…' wait Preferences ";

TEST_F(AccessibilityWindow, TheWindowButtonsAreThereAndCloseEndsTheProgram) {
  Result r = probe(std::string(kDeskUp) + "dump");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<Line> lines = parse(r.out);
  ASSERT_FALSE(lines.empty());
  const Line& frame = lines[0];
  EXPECT_EQ(frame.role, "frame");
  EXPECT_EQ(frame.name, "Plumo");
  EXPECT_GT(lines.size(), 10u) << "the frame holds the element tree:\n" << r.out;
  // The window's Close is the topmost one (the desk has a corner Close of its own).
  int closeIndex = 0, seen = 0;
  const Line* close = nullptr;
  // closeIndex is the position among the Close buttons in tree order, the number later given to
  // the probe's click step. With Closes at y 60 and then y 0, the second is taken and closeIndex
  // is 1.
  for (const Line& l : lines) {
    if (l.name != "Close" || l.role != "push button") continue;
    if (!close || l.y < close->y) close = &l, closeIndex = seen;
    ++seen;
  }
  for (const char* name : {"Minimise", "Maximise", "Close"}) {
    const Line* b = std::string(name) == "Close" ? close : find(lines, "push button", name);
    ASSERT_TRUE(b) << name << " is no push button:\n" << r.out;
    EXPECT_EQ(b->actions, "click") << name;
    EXPECT_GT(b->w, 0) << name;
    EXPECT_GE(b->x, frame.x + frame.w - 200) << name << " lies in the top-right corner";
    EXPECT_LE(b->x + b->w, frame.x + frame.w) << name;
    EXPECT_GE(b->y, frame.y) << name;
    EXPECT_LE(b->y + b->h, frame.y + 120) << name;
  }
  r = probe("click Close " + std::to_string(closeIndex));
  EXPECT_EQ(r.status, 0) << r.out;
  // A status of 0 also clears the pid, so TearDown has no shell left to stop.
  EXPECT_EQ(shell.exited(10s), 0) << "Close's click action ends the program, as a mouse click does";
}

TEST_F(AccessibilityWindow, AConfirmationIsADialogAboveAPageItHides) {
  // The desk's corner Close shows the notebook page; there, a second page makes pages deletable.
  Result r = probe(std::string(kDeskUp) + "dump");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<Line> lines = parse(r.out);
  // Finding the lower Close takes two passes: the first gets the smallest y, the second the index
  // of a button below it. topY starts at 2^30 so that the first button found replaces it.
  int deskClose = -1, seen = 0, topY = 1 << 30;
  for (const Line& l : lines) {
    if (l.name != "Close" || l.role != "push button") continue;
    topY = std::min(topY, l.y);
  }
  for (const Line& l : lines) {
    if (l.name != "Close" || l.role != "push button") continue;
    if (l.y > topY) deskClose = seen;
    ++seen;
  }
  ASSERT_GE(deskClose, 0) << "the desk's corner Close:\n" << r.out;
  r = probe("click Close " + std::to_string(deskClose) +
            " wait Pages click Pages wait 'Add page' click 'Add page' wait 'Delete page' click 'Delete page' "
            "wait 'Delete page?' dump");
  ASSERT_EQ(r.status, 0) << r.out;
  lines = parse(r.out);
  const Line* dialog = find(lines, "dialog", "Delete page?");
  ASSERT_TRUE(dialog) << r.out;
  size_t at = size_t(dialog - lines.data());
  std::vector<std::string> inside;
  // The dump lists a parent before its children, so the dialog's contents are the deeper lines
  // right after it. The first line at its own depth or less ends them.
  for (size_t i = at + 1; i < lines.size() && lines[i].depth > dialog->depth; ++i)
    inside.push_back(lines[i].role + " " + lines[i].name);
  EXPECT_EQ(inside, (std::vector<std::string>{"label Delete page?", "label Page 1 will be permanently removed.",
                                              "push button Cancel", "label Cancel", "push button Delete", "label Delete"}));
  EXPECT_FALSE(find(lines, "page tab", "Pages")) << "the page's nodes are under the barrier";
  EXPECT_FALSE(find(lines, "push button", "Minimise"));
  r = probe("click Cancel gone 'Delete page?' wait Pages");
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace

// The notebook's toolkit opened, as a student reaches "Scan a page".
constexpr const char* kToScanAPage =
    "wait Scratchpad click Scratchpad wait 'Tools \xC2\xB7 double tap to cycle' "
    "click 'Tools \xC2\xB7 double tap to cycle' wait 'Scan a page' click 'Scan a page' ";

// No camera and no camera setting: the camera page says so, and Back returns to the notebook.
TEST_F(AccessibilityWindow, ScanAPageWithoutACameraSaysSoAndBackReturns) {
  Result r = probe(std::string(kToScanAPage) +
                   "wait 'No cameras available' click Back gone 'No cameras available' wait 'Scan a page'");
  EXPECT_EQ(r.status, 0) << r.out;
}

// A camera that shows a photo of a written page (PLUMO_CAMERA_SOURCE), for scans into ink.
struct ScanWindow : AccessibilityWindow {
  std::string photo;
  void SetUp() override {
    auto page = plumo::test::vision::filled(800, 600, 240);
    plumo::test::vision::drawWord(page, 100, 100, 400, 80, 3, 4);
    const auto jpeg = plumo::vision::encode_jpeg(page, 90);
    photo = (fs::temp_directory_path() / ("plumo-page-" + std::to_string(getpid()) + ".jpg")).string();
    // The temporary stream closes at the end of this statement, so the photo is complete before
    // the shell can open it.
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    setenv("PLUMO_CAMERA_SOURCE", photo.c_str(), 1);  // the shell started by the fixture inherits it
    // Comes last because it forks the shell, which gets a copy of the environment as it is at that
    // moment.
    AccessibilityWindow::SetUp();
  }
  void TearDown() override {
    // The shell is stopped before its photo is removed. Unsetting the variable keeps later tests
    // in this process from starting a shell with this camera.
    AccessibilityWindow::TearDown();
    unsetenv("PLUMO_CAMERA_SOURCE");
    fs::remove(photo);
  }
  // Rows of the notebook's object table (pages and strokes), read from its SQLite file.
  int objects() {
    // Counts in the first .plumo file found. Returns -1 if there is none or sqlite3 prints no
    // number.
    for (const auto& e : fs::directory_iterator(home + "/data/notebooks"))
      if (e.path().extension() == ".plumo") {
        std::string cmd = "sqlite3 '" + e.path().string() + "' 'SELECT count(*) FROM objects' 2>/dev/null";
        if (FILE* p = popen(cmd.c_str(), "r")) {
          int n = -1;
          if (std::fscanf(p, "%d", &n) != 1) n = -1;
          pclose(p);
          return n;
        }
      }
    return -1;
  }
};

TEST_F(ScanWindow, AScannedPageBecomesInkThatARestartKeeps) {
  if (std::system("command -v sqlite3 >/dev/null") != 0) GTEST_SKIP() << "needs the sqlite3 program";
  Result r = probe("wait Scratchpad");
  ASSERT_EQ(r.status, 0) << r.out;
  const int before = objects();
  ASSERT_GT(before, 0);
  // The shutter answers once the camera runs, when its controls show.
  r = probe(std::string(kToScanAPage) + "wait 'Set crop region' click 'Take photo' wait Use click Use gone Use");
  ASSERT_EQ(r.status, 0) << r.out;
  // The status line "step 0: N strokes — …" shows over the canvas.
  int strokes = -1;
  // Recognition takes a while, so the tree is read up to 60 times, with half a second between
  // tries.
  for (int i = 0; i < 60 && strokes < 0; ++i) {
    r = probe("dump");
    // The leading "|" ties the match to the start of a field. The 9 is the length of "|step 0: ",
    // and atoi stops at the space after the number, so "|step 0: 12 strokes" gives 12.
    if (auto at = r.out.find("|step 0: "); at != std::string::npos) strokes = std::atoi(r.out.c_str() + at + 9);
    if (strokes < 0) std::this_thread::sleep_for(500ms);
  }
  ASSERT_GT(strokes, 0) << r.out;
  // stop() waits for the shell to end, so the count below sees what it left on disk. Each stroke
  // is one row: 5 before and 12 strokes give 17.
  shell.stop();
  EXPECT_EQ(objects(), before + strokes) << "stored";
  // The same data directory, so the notebook is the one just written. A log name of its own keeps
  // the first run's output.
  shell.start({(fs::read_symlink("/proc/self/exe").parent_path() / "plumo_shell").string()}, home + "/shell2",
              {{"HOME", home}, {"PLUMO_DATA_DIR", home + "/data"}});
  r = probe("wait Scratchpad click Scratchpad wait 'Tools \xC2\xB7 double tap to cycle'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(objects(), before + strokes) << "still there after a restart";
}

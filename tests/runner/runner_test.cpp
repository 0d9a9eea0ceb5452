// plumo_shell as a user starts it, under the test run's virtual display and session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "engine/storage/recognition_blob.h"
#include "engine/storage/stroke_blob.h"
#include "tests/support/engine_host.h"
#include "tests/runner/page_shot.h"

namespace fs = std::filesystem;
namespace xt = plumo::xtest;

namespace {

const std::string kShell = PLUMO_SHELL_PATH;

struct Proc {
  pid_t pid = -1;
  std::string out, err;  // files holding stdout and stderr
  ~Proc() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string read(const std::string& f) const {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string stdoutText() const { return read(out); }
  std::string stderrText() const { return read(err); }
  bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
  // Bounded wait for exit; the status or -1 on time-out.
  int waitExit(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
    std::string t = (fs::temp_directory_path() / "plumo-runner-XXXXXX").string();
    home = mkdtemp(t.data());
  }
  void TearDown() override {
    if (!home.empty()) fs::remove_all(home);
  }

  std::unique_ptr<Proc> start(const std::string& name, const char* dataDir,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto p = std::make_unique<Proc>();
    p->out = home + "/" + name + ".out";
    p->err = home + "/" + name + ".err";
    p->pid = fork();
    if (p->pid == 0) {
      setenv("HOME", home.c_str(), 1);
      if (dataDir)
        setenv("PLUMO_DATA_DIR", dataDir, 1);
      else
        unsetenv("PLUMO_DATA_DIR");
      for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
      freopen(p->out.c_str(), "w", stdout);
      freopen(p->err.c_str(), "w", stderr);
      execl(kShell.c_str(), kShell.c_str(), "a", "b", static_cast<char*>(nullptr));
      _exit(127);
    }
    return p;
  }

  static bool started(const Proc& p) {
    static const std::regex line(R"((^|\n)\d\d:\d\d:\d\d\.\d{3} INF \[Boot\] app start \{"debug":false\}\n)");
    return std::regex_search(p.stdoutText(), line);
  }

  // A data directory that has been started before and passed the login page, so the notebook is
  // the first screen.
  static void seedLaunched(const std::string& dataDir) { xt::seedReturningStudent(dataDir); }

  std::string home;
};

}  // namespace

TEST_F(RunnerTest, ASecondStartRaisesTheFirstAndExits) {
  auto first = start("first", nullptr);
  ASSERT_TRUE(first->waitFor([&] { return started(*first); }, std::chrono::seconds(20))) << first->stderrText();
  auto second = start("second", nullptr);
  EXPECT_EQ(second->waitExit(std::chrono::seconds(20)), 0);
  EXPECT_NE(second->stderrText().find("plumo is already running — raised its window. Set PLUMO_DATA_DIR to run a "
                                      "second, separate instance.\n"),
            std::string::npos)
      << second->stderrText();
  EXPECT_FALSE(started(*second));
  EXPECT_TRUE(first->alive());
}

TEST_F(RunnerTest, WithADataDirectoryInstancesRunSideBySide) {
  std::string a = home + "/data-a", b = home + "/data-b";
  auto first = start("a", a.c_str());
  auto second = start("b", b.c_str());
  ASSERT_TRUE(first->waitFor([&] { return started(*first); }, std::chrono::seconds(20))) << first->stderrText();
  ASSERT_TRUE(second->waitFor([&] { return started(*second); }, std::chrono::seconds(20))) << second->stderrText();
  EXPECT_TRUE(first->alive());
  EXPECT_TRUE(second->alive());
  EXPECT_TRUE(fs::exists(a + "/.plumo_initialized"));
  EXPECT_FALSE(fs::exists(home + "/.config/plumo_shell/preferences.json"));  // test directories keep their own keys
}

TEST_F(RunnerTest, ARestartWaitsUntilTheOldInstanceHasEnded) {
  // Unique: the old instance still holds the name, and registering would only raise its window.
  // With a data directory: two instances must never write the same directory at once.
  std::string data = home + "/data";
  for (const char* dataDir : {static_cast<const char*>(nullptr), data.c_str()}) {
    std::string kind = dataDir ? "separate" : "unique";
    SCOPED_TRACE(kind);
    auto old = start("old-" + kind, dataDir);
    ASSERT_TRUE(old->waitFor([&] { return started(*old); }, std::chrono::seconds(20))) << old->stderrText();
    auto fresh = start("new-" + kind, dataDir, {{"PLUMO_RELAUNCH_OF", std::to_string(old->pid)}});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(fresh->alive()) << fresh->stderrText();
    EXPECT_FALSE(started(*fresh));
    kill(old->pid, SIGTERM);
    EXPECT_NE(old->waitExit(std::chrono::seconds(10)), -1);
    ASSERT_TRUE(fresh->waitFor([&] { return started(*fresh); }, std::chrono::seconds(20))) << fresh->stderrText();
    EXPECT_EQ(fresh->stderrText().find("plumo is already running"), std::string::npos);
    EXPECT_TRUE(fresh->alive());
  }
}

namespace {

// Grabs the process's window until a grab satisfies `ready` (bounded); the last grab stays in `shot`.
bool grabWhen(const Proc& p, xt::Shot& shot, const std::function<bool(const xt::Shot&)>& ready,
              std::chrono::seconds limit) {
  auto display = xt::openDisplay();
  if (!display) return false;
  return p.waitFor(
      [&] {
        Window w = xt::findTopLevel(display.get(), p.pid);
        return w != None && xt::grab(display.get(), w, shot) && ready(shot);
      },
      limit);
}

// The notebook page, once the desk a returning student starts on is closed.
bool grabPage(const Proc& p, xt::Shot& shot, std::chrono::seconds limit) {
  auto display = xt::openDisplay();
  return display && xt::grabPageBehindDesk(display.get(), p.pid, shot, limit);
}

// Every pixel of row y is paper, except the margin line and those `skip` accepts.
bool paperRow(const xt::Shot& s, int y, const std::function<bool(int x)>& skip = {}) {
  int margin = static_cast<int>(std::floor(xt::kMarginX * xt::pageScale(s)));
  for (int x = 0; x < s.width; ++x) {
    if (std::abs(x - margin) <= 2 || xt::underChrome(s, x, y) || (skip && skip(x))) continue;
    if (!xt::near(s.at(x, y), xt::kPaper)) return false;
  }
  return true;
}

}  // namespace

TEST_F(RunnerTest, AFreshWindowShowsRuledPaperAcrossItsWidth) {
  std::string data = home + "/data";
  seedLaunched(data);
  auto app = start("fresh", data.c_str());
  xt::Shot shot;
  ASSERT_TRUE(grabPage(*app, shot, std::chrono::seconds(20))) << app->stderrText();
  double scale = xt::pageScale(shot);
  int margin = static_cast<int>(std::floor(xt::kMarginX * scale));
  std::vector<int> columns = {margin / 2, margin + 40, shot.width / 2, shot.width - 40};
  int rules = 0;
  for (int k = 1; xt::ruleCentre(shot, k) + 2 < shot.height; ++k, ++rules) {
    for (int x : columns) {
      if (xt::underChrome(shot, x, static_cast<int>(xt::ruleCentre(shot, k)))) continue;
      EXPECT_TRUE(xt::ruleAt(shot, k, x)) << "rule " << k << " at x " << x;
    }
    int between = static_cast<int>(xt::ruleCentre(shot, k) + xt::kRuleSpacing * scale / 2);
    if (between >= shot.height) break;
    EXPECT_TRUE(paperRow(shot, between)) << "row " << between;
    EXPECT_TRUE(xt::marginAt(shot, between)) << "margin at row " << between;
  }
  EXPECT_GE(rules, 10);
  EXPECT_TRUE(paperRow(shot, xt::kViewTop + static_cast<int>(xt::kRuleSpacing * scale / 2)));  // above the first rule
}

namespace {

// The path of the one notebook of a data directory; empty when there is none.
std::string notebookFile(const std::string& dataDir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dataDir + "/notebooks", ec))
    if (e.path().extension() == ".plumo") return e.path().string();
  return {};
}

// Runs fn on the one notebook of a data directory, opened read-only; false when there is none.
bool withNotebook(const std::string& dataDir, const std::function<void(sqlite3*)>& fn) {
  const std::string path = notebookFile(dataDir);
  if (path.empty()) return false;
  sqlite3* db = nullptr;
  bool opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  if (opened) {
    sqlite3_busy_timeout(db, 2000);
    fn(db);
  }
  sqlite3_close(db);
  return opened;
}

// Stroke rows in the one notebook of a data directory (0 when there is none yet).
int strokeRows(const std::string& dataDir) {
  int n = 0;
  withNotebook(dataDir, [&](sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM objects WHERE type = 3", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  });
  return n;
}

// The points of the first stored stroke, decoded by the store's own record reader.
std::vector<plumo::storage::StoredPoint> storedStrokePoints(const std::string& dataDir) {
  std::vector<plumo::storage::StoredPoint> points;
  withNotebook(dataDir, [&](sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT bytes FROM objects WHERE type = 3 ORDER BY id LIMIT 1", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      std::string_view bytes(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                             static_cast<size_t>(sqlite3_column_bytes(s, 0)));
      auto decoded = plumo::storage::decode_stroke_blob(bytes);
      if (auto* stroke = std::get_if<plumo::storage::StoredStroke>(&decoded)) points = stroke->points;
    }
    sqlite3_finalize(s);
  });
  return points;
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

struct Pt {
  double x, y;
};

double distanceToSegment(Pt p, Pt a, Pt b) {
  double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double distanceToPath(Pt p, const std::vector<Pt>& path) {
  double best = std::hypot(p.x - path[0].x, p.y - path[0].y);
  for (size_t i = 1; i < path.size(); ++i) best = std::min(best, distanceToSegment(p, path[i - 1], path[i]));
  return best;
}

// Some ink pixel within `radius` pixels of (x, y).
bool inkNear(const xt::Shot& s, int x, int y, int radius) {
  for (int py = std::max(0, y - radius); py <= std::min(s.height - 1, y + radius); ++py)
    for (int px = std::max(0, x - radius); px <= std::min(s.width - 1, x + radius); ++px)
      if (xt::isInk(s.at(px, py))) return true;
  return false;
}

}  // namespace

TEST_F(RunnerTest, ADragOnThePageStoresOneStrokeThatIsThereAfterARestart) {
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "needs xdotool";
  std::string data = home + "/data";
  seedLaunched(data);
  // The drag in window pixels: 20 steps to the right, zig-zagging down and up; small enough (as a
  // handwritten mark) that shape snapping leaves it as drawn.
  std::vector<Pt> path = {{300, 300}};
  for (int i = 1; i <= 20; ++i) path.push_back({300.0 + 3 * i, 300.0 + (i % 5) * 6});
  xt::Shot before;
  {
    auto app = start("write", data.c_str());
    ASSERT_TRUE(app->waitFor([&] { return started(*app); }, std::chrono::seconds(20))) << app->stderrText();
    ASSERT_TRUE(grabPage(*app, before, std::chrono::seconds(20)));
    auto at = [&](Pt p) {
      return std::to_string(before.x + static_cast<int>(p.x)) + " " + std::to_string(before.y + static_cast<int>(p.y));
    };
    std::string drag = "xdotool mousemove " + at(path[0]) + " mousedown 1";
    // Paced, so that each move reaches the page as a sample of its own.
    for (size_t i = 1; i < path.size(); ++i) drag += " sleep 0.03 mousemove " + at(path[i]);
    drag += " mouseup 1";
    ASSERT_TRUE(run(drag));
    EXPECT_TRUE(app->waitFor([&] { return strokeRows(data) == 1; }, std::chrono::seconds(20))) << strokeRows(data);
  }
  auto again = start("reopen", data.c_str());
  ASSERT_TRUE(again->waitFor([&] { return started(*again); }, std::chrono::seconds(20)));
  EXPECT_EQ(strokeRows(data), 1);

  // The stored points are the drag's samples in page units, in order, from its first to its last.
  // Motion events may be merged, so a few samples can be missing, never moved.
  double scale = xt::pageScale(before);
  std::vector<Pt> samples;
  for (Pt p : path) samples.push_back({p.x / scale, (p.y - xt::kViewTop) / scale});
  auto points = storedStrokePoints(data);
  ASSERT_GE(points.size(), path.size() / 2);
  ASSERT_LE(points.size(), path.size());
  size_t next = 0;
  for (const auto& p : points) {
    while (next < samples.size() && std::hypot(p.x - samples[next].x, p.y - samples[next].y) > 0.75) ++next;
    ASSERT_LT(next, samples.size()) << "stored point " << p.x << "," << p.y << " is not a later drag sample";
    ++next;
  }
  EXPECT_LT(std::hypot(points.front().x - samples.front().x, points.front().y - samples.front().y), 0.75);
  EXPECT_LT(std::hypot(points.back().x - samples.back().x, points.back().y - samples.back().y), 0.75);

  // After the restart the ink is painted again along the stored stroke, and the page is paper elsewhere.
  std::vector<Pt> inkPath;
  for (const auto& p : points) inkPath.push_back({p.x * scale, p.y * scale + xt::kViewTop});
  auto inkAlongStroke = [&](const xt::Shot& s) {
    for (size_t i = 1; i < inkPath.size(); ++i) {
      Pt a = inkPath[i - 1], b = inkPath[i];
      int steps = std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / 4));
      for (int j = 0; j <= steps; ++j) {
        double t = static_cast<double>(j) / steps;
        if (!inkNear(s, static_cast<int>(a.x + t * (b.x - a.x)), static_cast<int>(a.y + t * (b.y - a.y)), 2))
          return false;
      }
    }
    return true;
  };
  xt::Shot after;
  ASSERT_TRUE(grabPage(*again, after, std::chrono::seconds(20)));
  ASSERT_TRUE(grabWhen(*again, after, inkAlongStroke, std::chrono::seconds(20)));
  int stray = 0;
  for (int y = xt::kViewTop; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x)
      if (xt::isInk(after.at(x, y)) && !xt::underChrome(after, x, y) &&
          distanceToPath({double(x), double(y)}, inkPath) > 10)
        ++stray;
  EXPECT_EQ(stray, 0);
  auto nearInk = [&](int y) { return [&, y](int x) { return distanceToPath({double(x), double(y)}, inkPath) <= 10; }; };
  for (int k = 1; xt::ruleCentre(after, k + 1) < after.height; ++k) {
    int between = static_cast<int>((xt::ruleCentre(after, k) + xt::ruleCentre(after, k + 1)) / 2);
    EXPECT_TRUE(paperRow(after, between, nearInk(between))) << "row " << between;
  }
}

// The asset folder holds the tiny CTC text model (rightward strokes read "h"), its character set
// and an empty language model; a fresh process reads what the app stored.
TEST_F(RunnerTest, WrittenStrokesAreReadInTheBackgroundAndTheirRowStored) {
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "needs xdotool";
  const std::string data = home + "/data", models = home + "/assets/models";
  seedLaunched(data);
  fs::create_directories(models);
  ASSERT_TRUE(run(std::string("/usr/bin/python3 ") + PLUMO_SOURCE_DIR + "/tests/engine/recognition/make_ctc_model.py " +
                  models));
  fs::rename(models + "/ctc.onnx", models + "/tessary-text-ctc-v0.1.0.onnx");
  std::ofstream(models + "/tessary-text-ctc-v0.1.0.charset.txt") << "hi ";
  std::ofstream(models + "/tessary-charlm-order6-v0.1.0.json") << "";
  auto recognitionRows = [&] {
    int n = 0;
    withNotebook(data, [&](sqlite3* db) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM page_recognitions", -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
    });
    return n;
  };
  {
    auto app = start("recognise", data.c_str(), {{"PLUMO_ASSETS_DIR", home + "/assets"}});
    ASSERT_TRUE(app->waitFor([&] { return started(*app); }, std::chrono::seconds(20))) << app->stderrText();
    xt::Shot shown;
    ASSERT_TRUE(grabPage(*app, shown, std::chrono::seconds(20)));
    for (int k = 0; k < 3; ++k) {
      const int x = shown.x + 300 + 40 * k, y = shown.y + 300;
      std::string drag = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1";
      for (int i = 1; i <= 5; ++i) drag += " sleep 0.03 mousemove " + std::to_string(x + 6 * i) + " " + std::to_string(y);
      ASSERT_TRUE(run(drag + " mouseup 1"));
    }
    ASSERT_TRUE(app->waitFor([&] { return strokeRows(data) == 3; }, std::chrono::seconds(20))) << strokeRows(data);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the 500 ms pause, then the pass
    EXPECT_TRUE(app->waitFor([&] { return recognitionRows() == 1; }, std::chrono::seconds(20))) << app->stdoutText();
  }
  auto& engine = plumo::test::EngineHost::instance();
  ASSERT_EQ(plumo::test::statusOf(engine.call<plumo::bridge::Fn::storage_open>(notebookFile(data))), 0);
  auto strokes = plumo::test::valueOf<std::vector<plumo::bridge::RawStrokeDto>>(
      engine.call<plumo::bridge::Fn::storage_load_strokes>(uint32_t{0}));
  auto stored = plumo::test::valueOf<std::optional<plumo::bridge::PageRecognitionsDto>>(
      engine.call<plumo::bridge::Fn::storage_load_recognitions>(uint32_t{0}));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->recognitions.size(), 1u);
  ASSERT_EQ(strokes.size(), 3u);
  std::vector<int32_t> ids;
  for (const auto& s : strokes) ids.push_back(s.id);
  EXPECT_EQ(stored->recognitions[0].strokeIds, ids);
  EXPECT_EQ(stored->recognitions[0].text, "h");
  EXPECT_EQ(stored->modelVersion, "tessary-text-ctc-v0.1.0+charlm6");
  engine.call<plumo::bridge::Fn::storage_close>();
}

// The shipped models on a fresh data directory: "hello" in a face and seed the recogniser never saw,
// written as mouse drags, is read in the background and its row stored with the shipped label.
TEST_F(RunnerTest, TheShippedModelsReadAWordWrittenOnAFreshPage) {
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "needs xdotool";
  std::ifstream in(std::string(PLUMO_SOURCE_DIR) + "/tests/canvas/recognition/data/hello-futural.txt");
  std::string line;
  while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
  }
  std::vector<std::vector<Pt>> word;
  std::istringstream fields(line);
  std::string field;
  std::getline(fields, field, '\t');  // the word itself
  while (std::getline(fields, field, '\t')) {
    std::istringstream ps(field);
    std::vector<Pt> stroke;
    for (std::string p; ps >> p;) {
      Pt q{};
      if (std::sscanf(p.c_str(), "%lf,%lf", &q.x, &q.y) == 2) stroke.push_back(q);
    }
    word.push_back(std::move(stroke));
  }
  ASSERT_EQ(word.size(), 6u);
  const std::string data = home + "/data";
  seedLaunched(data);
  const std::string assets = std::string(PLUMO_SOURCE_DIR) + "/assets";
  auto app = start("hello", data.c_str(), {{"PLUMO_ASSETS_DIR", assets}});
  ASSERT_TRUE(app->waitFor([&] { return started(*app); }, std::chrono::seconds(20))) << app->stderrText();
  xt::Shot shown;
  ASSERT_TRUE(grabPage(*app, shown, std::chrono::seconds(20)));
  // Page units to window pixels. The word is written at three quarters of its size, so that its tall letters
  // stay within a ruled line and a half, the height under which strokes are never snapped to shapes.
  const double scale = xt::pageScale(shown);
  auto at = [&](Pt p) {
    return std::to_string(shown.x + static_cast<int>(std::lround((100 + 0.75 * p.x) * scale))) + " " +
           std::to_string(shown.y + xt::kViewTop + static_cast<int>(std::lround((100 + 0.75 * p.y) * scale)));
  };
  for (const auto& stroke : word) {
    std::string drag = "xdotool mousemove " + at(stroke[0]) + " mousedown 1";
    for (size_t i = 1; i < stroke.size(); ++i) drag += " sleep 0.01 mousemove " + at(stroke[i]);
    ASSERT_TRUE(run(drag + " mouseup 1"));
  }
  const auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(app->waitFor([&] { return strokeRows(data) == 6; }, std::chrono::seconds(20))) << strokeRows(data);
  // Passes run while the word is written; wait for the one that reads all six strokes.
  std::vector<plumo::storage::StoredSegment> segments;
  std::string label;
  auto wholeWordRead = [&] {
    withNotebook(data, [&](sqlite3* db) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT model_version, bytes FROM page_recognitions", -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW) {
        label = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        auto decoded = plumo::storage::decode_recognition_blob(std::string_view(
            static_cast<const char*>(sqlite3_column_blob(s, 1)), static_cast<size_t>(sqlite3_column_bytes(s, 1))));
        if (auto* got = std::get_if<std::vector<plumo::storage::StoredSegment>>(&decoded)) segments = *got;
      }
      sqlite3_finalize(s);
    });
    return segments.size() == 1 && segments[0].strokeIds.size() == 6;
  };
  // The bound is for a loaded test machine; the time it took is printed.
  ASSERT_TRUE(app->waitFor(wholeWordRead, std::chrono::seconds(30))) << app->stdoutText();
  std::printf("[ hello ] read %lld ms after the last stroke\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - written)
                                         .count()));
  EXPECT_EQ(segments[0].text, "hello");
  EXPECT_EQ(label, "tessary-text-ctc-v0.1.0+charlm6");
  // The same row as the engine gives it back.
  app.reset();
  auto& engine = plumo::test::EngineHost::instance();
  ASSERT_EQ(plumo::test::statusOf(engine.call<plumo::bridge::Fn::storage_open>(notebookFile(data))), 0);
  auto stored = plumo::test::valueOf<std::optional<plumo::bridge::PageRecognitionsDto>>(
      engine.call<plumo::bridge::Fn::storage_load_recognitions>(uint32_t{0}));
  engine.call<plumo::bridge::Fn::storage_close>();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->recognitions.size(), 1u);
  EXPECT_EQ(stored->recognitions[0].text, segments[0].text);
  EXPECT_EQ(stored->modelVersion, label);
}

TEST_F(RunnerTest, AFastDragKeepsEverySample) {
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "needs xdotool";
  std::string data = home + "/data";
  seedLaunched(data);
  auto app = start("fast", data.c_str());
  ASSERT_TRUE(app->waitFor([&] { return started(*app); }, std::chrono::seconds(20))) << app->stderrText();
  xt::Shot shown;
  ASSERT_TRUE(grabPage(*app, shown, std::chrono::seconds(20)));
  // All moves in one burst: they queue up before the window reads them. A small mark: shape
  // snapping leaves it as drawn.
  const int moves = 20;
  std::string drag = "xdotool mousemove " + std::to_string(shown.x + 300) + " " + std::to_string(shown.y + 300) +
                     " mousedown 1";
  for (int i = 1; i <= moves; ++i)
    drag += " mousemove " + std::to_string(shown.x + 300 + 3 * i) + " " + std::to_string(shown.y + 300 + (i % 5) * 6);
  drag += " mouseup 1";
  ASSERT_TRUE(run(drag));
  ASSERT_TRUE(app->waitFor([&] { return strokeRows(data) == 1; }, std::chrono::seconds(20))) << strokeRows(data);
  EXPECT_EQ(storedStrokePoints(data).size(), static_cast<size_t>(moves + 1));
}

// Name, class, minimum size and an opening size fitted to the screen, centred on it.
TEST_F(RunnerTest, TheWindowIsNamedSizedAndCentredForTheScreen) {
  seedLaunched(home + "/data");
  auto app = start("window", (home + "/data").c_str());
  ASSERT_TRUE(app->waitFor([&] { return started(*app); }, std::chrono::seconds(20))) << app->stderrText();
  xt::Shot shown;
  ASSERT_TRUE(grabPage(*app, shown, std::chrono::seconds(20)));
  auto display = xt::openDisplay();
  ASSERT_TRUE(display);
  Display* d = display.get();
  Window w = xt::findTopLevel(d, app->pid);
  ASSERT_NE(w, None);

  char* name = nullptr;
  ASSERT_TRUE(XFetchName(d, w, &name));
  EXPECT_STREQ(name, "Plumo");
  XFree(name);
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(d, w, &hint));
  EXPECT_NE((std::string(hint.res_name) + " " + hint.res_class).find("plumo_shell"), std::string::npos)
      << hint.res_name << " " << hint.res_class;
  XFree(hint.res_name);
  XFree(hint.res_class);
  XSizeHints sizes{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, w, &sizes, &supplied));
  ASSERT_TRUE(sizes.flags & PMinSize);
  EXPECT_EQ(sizes.min_width, 800);
  EXPECT_EQ(sizes.min_height, 600);

  // The opening size: width min(max(1280, 0.8 W), 0.94 W), height min(max(800, 0.82 H), 0.9 H).
  int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
  double wantW = std::min(std::max(1280.0, 0.8 * screenW), 0.94 * screenW);
  double wantH = std::min(std::max(800.0, 0.82 * screenH), 0.9 * screenH);
  auto geometry = [&](int& x, int& y, int& width, int& height) {
    XWindowAttributes a;
    Window child;
    XGetWindowAttributes(d, w, &a);
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    width = a.width;
    height = a.height;
  };
  int x = 0, y = 0, width = 0, height = 0;
  // The size and place settle once the app has handed its window options over.
  app->waitFor(
      [&] {
        geometry(x, y, width, height);
        return std::abs(width - wantW) <= 1 && std::abs(height - wantH) <= 1 &&
               std::abs(x - (screenW - width) / 2) <= 2 && std::abs(y - (screenH - height) / 2) <= 2;
      },
      std::chrono::seconds(10));
  EXPECT_NEAR(width, wantW, 1);
  EXPECT_NEAR(height, wantH, 1);
  EXPECT_NEAR(x, (screenW - width) / 2, 2);
  EXPECT_NEAR(y, (screenH - height) / 2, 2);
}

TEST_F(RunnerTest, AFreshDataDirectoryGetsItsMarkerALibraryAndOneScratchpad) {
  std::string data = home + "/data";
  auto app = start("fresh", data.c_str());
  ASSERT_TRUE(app->waitFor([&] { return started(*app); }, std::chrono::seconds(20))) << app->stderrText();
  EXPECT_TRUE(fs::is_regular_file(data + "/.plumo_initialized"));
  EXPECT_FALSE(fs::exists(data + "/token.json"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((data + "/library.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, color, subject FROM notebooks", -1, &s, nullptr), SQLITE_OK);
  std::vector<std::tuple<std::string, int64_t, std::string>> rows;
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_int64(s, 1),
                      reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<0>(rows[0]), "Scratchpad");
  EXPECT_EQ(static_cast<uint32_t>(std::get<1>(rows[0])), 0xFF6C8EF5u);
  EXPECT_EQ(std::get<2>(rows[0]), "");
}

TEST_F(RunnerTest, ALibraryThatIsNotADatabaseIsReportedAndNoNotebookIsTouched) {
  std::string data = home + "/data";
  fs::create_directories(data + "/notebooks");
  std::string garbage(4096, 'x');
  std::ofstream(data + "/library.db", std::ios::binary) << garbage;
  std::string notebook = "a notebook the index cannot reach";
  std::ofstream(data + "/notebooks/kept.plumo", std::ios::binary) << notebook;
  std::ofstream(data + "/.plumo_initialized");
  auto app = start("broken", data.c_str());
  ASSERT_TRUE(app->waitFor([&] { return app->stdoutText().find("[Boot] library open failed") != std::string::npos; },
                           std::chrono::seconds(20)))
      << app->stdoutText() << app->stderrText();
  EXPECT_FALSE(started(*app));  // the start stops at the library screen
  EXPECT_TRUE(app->alive());
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(data + "/notebooks/kept.plumo"), notebook);
  EXPECT_EQ(bytes(data + "/library.db"), garbage);
}

// The wake word end to end: switch on, tiny test models, a silent test source. Hiding the window
// stops the listener; showing it again resumes it.
TEST_F(RunnerTest, TheWakeWordListensUntilTheWindowIsHidden) {
  std::string data = home + "/data", assets = home + "/assets";
  fs::create_directories(data);
  fs::create_directories(assets + "/models");
  std::ofstream(data + "/.plumo_initialized").close();
  std::ofstream(data + "/preferences.json") << R"({"plumo_test.pref_wake_word": true, "plumo_test.launched": true})";
  std::string make = "/usr/bin/python3 " PLUMO_SOURCE_DIR "/tests/engine/tutor/make_wake_models.py " + assets + "/models";
  ASSERT_EQ(std::system(make.c_str()), 0);
  fs::rename(assets + "/models/stage1_k0.onnx", assets + "/models/ruvowake-stage1-v3.onnx");
  fs::rename(assets + "/models/stage2_last.onnx", assets + "/models/ruvowake-stage2-v1.onnx");
  auto app = start("wake", data.c_str(),
                   {{"PLUMO_ASSETS_DIR", assets}, {"PLUMO_MIC_SOURCE", "audiotestsrc wave=silence is-live=true"}});
  auto printed = [&](const std::string& s) {
    return app->waitFor([&] { return app->stdoutText().find(s) != std::string::npos; }, std::chrono::seconds(30));
  };
  ASSERT_TRUE(printed("[Wake] listening: nothing else holds the microphone")) << app->stdoutText();
  ASSERT_TRUE(printed(" — SILENT, the capture device is producing nothing")) << app->stdoutText();

  auto display = xt::openDisplay();
  ASSERT_TRUE(display);
  Display* d = display.get();
  Window w = xt::findTopLevel(d, app->pid);
  ASSERT_NE(w, None);
  XUnmapWindow(d, w);
  XFlush(d);
  ASSERT_TRUE(printed("[Wake] not listening: the app is in the background")) << app->stdoutText();
  const size_t hiddenAt = app->stdoutText().size();
  XMapWindow(d, w);
  XFlush(d);
  EXPECT_TRUE(app->waitFor(
      [&] {
        return app->stdoutText().find("[Wake] listening: nothing else holds the microphone", hiddenAt) !=
               std::string::npos;
      },
      std::chrono::seconds(20)))
      << app->stdoutText();
}

// The shipped wake-word models hear the phrase in a recording played as the microphone (in real
// time), and stay quiet through a recording of other speech.
TEST_F(RunnerTest, TheShippedWakeWordHearsHeyRuvoFromAFileAndNotOtherSpeech) {
  std::string assets = home + "/assets";
  fs::create_directories(assets + "/models");
  for (const char* m : {"ruvowake-stage1-v3.onnx", "ruvowake-stage2-v1.onnx"})
    fs::copy_file(fs::path(PLUMO_SOURCE_DIR) / "assets/models" / m, fs::path(assets) / "models" / m);
  struct Case {
    const char* name;
    const char* text;
    bool heard;
  } cases[] = {{"wake", "Hey Ruvo", true}, {"speech", "Open the notebook and read the next page, please.", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = home + "/data-" + c.name, wav = home + "/" + c.name + ".wav";
    fs::create_directories(data);
    std::ofstream(data + "/.plumo_initialized").close();
    std::ofstream(data + "/preferences.json") << R"({"plumo_test.pref_wake_word": true, "plumo_test.launched": true})";
    // One second of quiet, the words, two seconds of quiet; 16 kHz mono.
    std::string make = std::string("espeak-ng -v en-us -s 150 --stdout \"") + c.text +
                       "\" | sox -q -t wav - -r 16000 -c 1 -b 16 " + wav + " pad 1 2";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    auto app = start(c.name, data.c_str(),
                     {{"PLUMO_ASSETS_DIR", assets},
                      {"PLUMO_MIC_SOURCE", "filesrc location=" + wav + " ! wavparse ! identity sync=true"}});
    const std::string heardLine = "[Wake] heard \"Hey Ruvo\" — opening a session";
    // The listener stops on a wake, so the end of the file shows only when nothing woke it.
    ASSERT_TRUE(app->waitFor(
        [&] {
          const std::string out = app->stdoutText();
          return out.find(heardLine) != std::string::npos || out.find("[WakeWord] stream closed") != std::string::npos;
        },
        std::chrono::seconds(40)))
        << app->stdoutText();
    EXPECT_EQ(app->stdoutText().find(heardLine) != std::string::npos, c.heard) << app->stdoutText();
  }
}

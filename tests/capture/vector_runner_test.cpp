// The photo-to-ink runner on the real engine: strokes from cubics, the model copied into the
// platform's support directory, and one initialisation shared by concurrent first captures.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "app/log/log.h"
#include "base/async/fake_scheduler.h"
#include "capture/photo/photo_vector_runner.h"
#include "tests/capture/engine_binding.h"
#include "tests/engine/vision/page_fixtures.h"

namespace plumo::capture {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

TEST(StrokeFromCubics, TwelveSamplesPerCubicWithoutRepeatedJoints) {
  // The second cubic begins at the end point of the first, (36, 12), so the pair has one joint.
  const bridge::PvCubicDto a{0, 0, 12, 0, 24, 12, 36, 12}, b{36, 12, 40, 20, 44, 28, 48, 36};
  struct Case {
    std::vector<bridge::PvCubicDto> cubics;
    size_t points;
  };
  // One cubic gives its start point plus 12 samples, and each further one adds 12: 1 + 2 · 12 =
  // 25. No cubics give no points, not a lone start point.
  for (const auto& c : {Case{{a}, 13}, Case{{a, b}, 25}, Case{{}, 0}}) {
    const app::CommittedStroke s = PhotoVectorRunner::strokeFromCubics(c.cubics);
    ASSERT_EQ(s.points.size(), c.points);
    EXPECT_EQ(s.color, 0xFF0D0D0Du);
    EXPECT_EQ(s.tool, app::BrushTool::pen);
    EXPECT_EQ(s.baseRadius, 1.0);
    EXPECT_FALSE(s.id);
    for (const auto& p : s.points) EXPECT_EQ(p.w, 1.5);
  }
  const auto two = PhotoVectorRunner::strokeFromCubics({a, b});
  EXPECT_EQ(two.points.front().x, 0);
  // Index 12 is the joint, stored once as the end of the first cubic.
  EXPECT_DOUBLE_EQ(two.points[12].x, 36);
  EXPECT_DOUBLE_EQ(two.points[12].y, 12);
  EXPECT_DOUBLE_EQ(two.points[6].x, 18) << "t = 1/2: (0 + 3·12 + 3·24 + 36) / 8";
  EXPECT_DOUBLE_EQ(two.points[6].y, 6);
  EXPECT_DOUBLE_EQ(two.points[24].x, 48);
  // The second cubic starts after its joint: evenly spaced control points give t = 1/12.
  EXPECT_DOUBLE_EQ(two.points[13].x, 37);
  // y runs evenly from 12 to 36, so one twelfth of the way is 12 + 24 / 12 = 14.
  EXPECT_DOUBLE_EQ(two.points[13].y, 14);
}

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() : scoped(clock) {
    // `mkdtemp` replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/plumo_runner_XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    ::setenv("PLUMO_DATA_DIR", (dir + "/data").c_str(), 1);
    ::setenv("PLUMO_ASSETS_DIR", PLUMO_BUILD_ASSETS, 1);
    test::bindEngine();
    // The runner is one instance for the whole process, so state from an earlier test has to be
    // dropped here.
    PhotoVectorRunner::instance().forgetForTests();
    testing::internal::CaptureStdout();  // the runner's console lines
  }
  ~RunnerTest() override {
    // Ends the capture begun in the constructor. A test that reads the output itself must start a
    // new capture for this call to end.
    testing::internal::GetCapturedStdout();
    fs::remove_all(dir);
  }
  fs::path modelFile() const { return fs::path(dir) / "xdg/app.plumo.Shell/photo_vector" / kDetectorModelName; }
  // Drives engine replies and the fake clock until done (bounded).
  bool pump(const std::function<bool()>& done) {
    // The limit is real time because the engine does real work. The fake clock is not advanced
    // here; only timers already due are run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      while (g_main_context_iteration(g_main_context_default(), FALSE)) {
      }
      clock.runDue();
      // Checked again before the deadline, so work finished by this round counts even when time
      // has just run out.
      if (done()) break;
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_usleep(1000);
    }
    return true;
  }
  // `get` rethrows what the task failed with; an empty string means that it succeeded.
  std::string errorOf(async::Task<PhotoVectorCaptureResult>& t) {
    try {
      t.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Declared before `scoped`, which is built from it and is destroyed first.
  async::FakeScheduler clock;
  async::ScopedScheduler scoped;
  std::string dir;
};

TEST_F(RunnerTest, TheModelIsCopiedOnceAndNeverOverwritten) {
  const std::string path = PhotoVectorRunner::copyModelIfNeeded();
  EXPECT_EQ(fs::path(path), modelFile()) << "the platform's directory, whatever the data directory";
  const auto asset = fs::file_size(fs::path(PLUMO_BUILD_ASSETS) / "models" / kDetectorModelName);
  EXPECT_EQ(fs::file_size(path), asset);
  { std::ofstream(path, std::ios::trunc) << "changed"; }
  // The second call finds a file of 7 bytes and leaves it alone: whether the file exists decides
  // the copy, not its size or content.
  PhotoVectorRunner::copyModelIfNeeded();
  EXPECT_EQ(fs::file_size(path), 7u) << "a changed model is kept";
  fs::remove(path);
  PhotoVectorRunner::copyModelIfNeeded();
  EXPECT_EQ(fs::file_size(path), asset) << "a deleted one is written again";
}

TEST_F(RunnerTest, CapturesDuringAFailingInitShareItThenTheNextRetries) {
  auto& runner = PhotoVectorRunner::instance();
  // The unusable file is planted before the first capture. As an existing model is never
  // overwritten, the initialisation has to load it and fails.
  fs::create_directories(modelFile().parent_path());
  { std::ofstream(modelFile()) << "not a model"; }
  const Bytes photo = [] {
    auto page = plumo::test::vision::filled(800, 600, 240);
    plumo::test::vision::drawWord(page, 100, 100, 400, 80, 3, 4);
    return vision::encode_jpeg(page, 90);
  }();
  auto reset = runner.reset();
  EXPECT_TRUE(reset.done()) << "nothing to reset before the first initialisation";

  auto first = runner.capture(photo);
  // Started before the main loop runs again, so it meets the initialisation begun by the first
  // capture.
  auto second = runner.capture(photo);
  ASSERT_TRUE(pump([&] { return first.done(); }));
  EXPECT_FALSE(second.done()) << "waits in 50 ms steps for the running initialisation";
  // `pump` never moves the fake clock, so the second capture can finish only after this step.
  clock.advance(async::Millis(50));
  ASSERT_TRUE(pump([&] { return second.done(); }));
  const std::string failure = errorOf(first);
  EXPECT_EQ(failure, "pv_init: load PaddleOCR detection model");
  EXPECT_EQ(errorOf(second), failure);
  // A failed initialisation is not remembered as done, which lets the third capture try again.
  EXPECT_FALSE(runner.ready());

  // With the bad file gone, the real model is copied on the next attempt.
  fs::remove(modelFile());
  auto third = runner.capture(photo);
  ASSERT_TRUE(pump([&] { return third.done(); }));
  const auto result = third.get();
  EXPECT_TRUE(runner.ready());
  // The two failed captures did not use up a step number.
  EXPECT_EQ(result.step, 0);
  EXPECT_EQ(result.message.rfind("baseline; ", 0), 0u) << result.message;
  ASSERT_FALSE(result.strokes.empty());
  // Every stroke has 12n + 1 points. An empty one fails as well: 0 − 1 wraps around in `size_t`
  // and leaves a remainder of 3.
  for (const auto& s : result.strokes) EXPECT_EQ((s.points.size() - 1) % 12, 0u);
  const std::string printed = testing::internal::GetCapturedStdout();
  // Reading the output ended the capture, and the destructor needs a running one.
  testing::internal::CaptureStdout();
  auto logged = [&](const std::string& text) {
    int n = 0;
    for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1)) ++n;
    return n;
  };
  // Three captures were made but one line is printed, as the failed ones never get that far.
  EXPECT_EQ(logged("[PhotoVector] step=0 cubic-strokes="), 1);
  EXPECT_EQ(logged("[PhotoVector]   cubics="), 1);
  EXPECT_EQ(logged("(canvas=768x1024)"), 1);
}

}  // namespace
}  // namespace plumo::capture

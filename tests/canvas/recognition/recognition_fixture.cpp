/*
 * Sets up the surroundings of a recognition test: asset and data paths that point into the test's
 * own directory, an open notebook, and small model files copied in only when a test asks for them.
 * The models are generated once and shared, while the copies belong to one test. A test installs
 * what it needs, commits strokes, calls settle() to let the work finish, and then reads the stored
 * record back.
 */
#include "tests/canvas/recognition/recognition_fixture.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/bridge/engine_calls.h"
#include "app/bridge/reply_ports.h"

namespace plumo::canvas::test {
namespace fs = std::filesystem;

// The static initialiser runs the script on the first call only. If the script fails, the test
// that made that call reports it, and later calls return the same path without trying again.
const fs::path& models() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("plumo_recognition_models_" + std::to_string(::getpid()));
    std::string cmd = std::string("/usr/bin/python3 ") + PLUMO_SOURCE_DIR +
                      "/tests/canvas/recognition/make_recognition_models.py " + d.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // atexit takes a plain function pointer, so the lambda cannot capture d and builds the path
    // again from the process id.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("plumo_recognition_models_" + std::to_string(::getpid())), ec);
    });
    return d;
  }();
  return dir;
}

RecognitionTest::RecognitionTest() {
  assets = fs::path(dir) / "assets";
  fs::create_directories(assets / "models");
  ::setenv("PLUMO_ASSETS_DIR", assets.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
  support = fs::path(dir) / "xdg" / "app.plumo.Shell" / "models";
  models();
  // The engine's model slots are process-wide: every test starts with none of the orchestrated
  // models loaded but the segment router, which has no unload.
  app::test::run(app::EngineLib::instance().api().call<bridge::Fn::inkscript_unload>());
  app::test::run(app::EngineLib::instance().api().call<bridge::Fn::inkvision_unload>());
  openLibrary();
}

RecognitionTest::~RecognitionTest() { ::unsetenv("PLUMO_ASSETS_DIR"); }

void RecognitionTest::installCtcAssets() {
  fs::copy_file(models() / "ctc.onnx", assets / "models" / "tessary-text-ctc-v0.1.0.onnx",
                fs::copy_options::overwrite_existing);
  std::ofstream(assets / "models" / "tessary-text-ctc-v0.1.0.charset.txt") << "hi ";
  std::ofstream(assets / "models" / "tessary-charlm-order6-v0.1.0.json") << "";
}

CtcTextRecogniser::Assets RecognitionTest::ctcAssets() const {
  const std::string m = (assets / "models").string() + "/";
  return {m + "tessary-text-ctc-v0.1.0.onnx", m + "tessary-text-ctc-v0.1.0.charset.txt",
          m + "tessary-charlm-order6-v0.1.0.json"};
}

fs::path RecognitionTest::installVisionStore(const std::string& dirName, const std::string& step) {
  fs::path d = support / dirName;
  fs::create_directories(d);
  fs::copy_file(models() / "vision.onnx", d / "vision.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(models() / step, d / "step.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(models() / "vocab.json", d / "vocab.json", fs::copy_options::overwrite_existing);
  return d;
}

void RecognitionTest::installScriptRouter(const std::string& model) {
  fs::path d = support / "tessary-router";
  fs::create_directories(d);
  fs::copy_file(models() / model, d / "router.onnx", fs::copy_options::overwrite_existing);
}

std::optional<bridge::PageRecognitionsDto> RecognitionTest::record(int page) {
  return app::test::run(app::storageLoadRecognitions(static_cast<uint32_t>(page)));
}

// Five evenly spaced points on a level line: x = 20 with length 30 gives 20, 27.5, 35, 42.5 and
// 50.
app::CommittedStroke RecognitionTest::word(double x, double y, double length) {
  std::vector<app::SP> pts;
  for (int i = 0; i <= 4; ++i) pts.push_back({x + length * i / 4, y, 1.0});
  return app::test::penStroke(pts);
}

// One round is not enough, because a reply can resume a coroutine that asks for another. The loop
// ends only after a round in which the main loop had nothing to run, so work that never stops
// asking would keep it here for good.
void RecognitionTest::settle(std::chrono::milliseconds by) {
  clock.advance(by);
  // Until every engine reply has landed and nothing it resumed asks for more.
  for (;;) {
    app::test::runUntil([] { return app::Ports::instance().waitingReplies() == 0; });
    bool ran = false;
    while (g_main_context_iteration(g_main_context_default(), FALSE)) ran = true;
    clock.runDue();
    // No reply is waiting only once each is queued, so nothing queued after that is missed.
    if (!ran && app::Ports::instance().waitingReplies() == 0 && !g_main_context_pending(nullptr)) break;
  }
}

}  // namespace plumo::canvas::test

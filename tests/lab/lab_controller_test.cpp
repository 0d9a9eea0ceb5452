// The lab controller on the real whiteboard engine, with chunks assembled by our assembler
// against the shipped core, and run outputs in a temporary directory.
#include "lab/lab_controller.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/async/main_context.h"
#include "tests/script_vm/hosts/board_chunks.h"

namespace plumo::lab {
namespace {

namespace fs = std::filesystem;
using script::test::boardChunk;
using script::test::BoardOptions;

// Runs a task to its end and hands back its value. An exception thrown inside the task comes out
// here, which the tests for bad ids and failed writes depend on.
template <class T>
T run(async::Task<T>&& t) {
  return async::runUntilDone(t);
}

WbStepRec step(std::vector<uint8_t> wbc) { return WbStepRec{1, 1, "", "", 0, std::move(wbc)}; }

LessonRecording recording(std::vector<WbStepRec> steps, std::string id = "lesson_1712345678901") {
  return LessonRecording{std::move(id), "Fractions", 1712345678905, std::move(steps)};
}

ordered_json readJson(const fs::path& p) {
  std::ifstream in(p);
  return ordered_json::parse(in);
}

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1);
    // mkdtemp replaces the X's in place, so it needs a writable string and not a constant.
    std::string t = (fs::temp_directory_path() / "plumo-lab-XXXXXX").string();
    dir = mkdtemp(t.data());
    // Only the path is set. The directory is left uncreated, so a test can tell whether a run made
    // it.
    out = dir + "/lab/out";
  }
  void TearDown() override {
    unsetenv("PLUMO_ASSETS_DIR");
    fs::remove_all(dir);
  }
  std::string dir, out;
  LabController controller;
};

TEST_F(Controller, TheFinalFrameIsOneSecondPastTheEnd) {
  EXPECT_EQ(run(controller.loadRecording(recording({step(boardChunk({.lengthSeconds = 12.5}))}))), 12.5);
  EXPECT_TRUE(controller.loaded());
  // 12.5 s is 12500 ms, and one second more gives 13500.
  EXPECT_EQ(controller.finalFrameMs(), 13500);
  auto frame = controller.finalFrame();
  ASSERT_EQ(frame.size(), 1u);
  EXPECT_EQ(std::get<tutor::DrawCmd_Circle>(frame[0]).x, 1);  // the board's end
  // 6250 ms is half of 12.5 s, so the circle is halfway, at 0.5. The final frame, taken after the
  // end, holds it at 1 and doesn't carry it further.
  EXPECT_EQ(std::get<tutor::DrawCmd_Circle>(controller.frameAtMs(6250)[0]).x, 0.5);
  controller.unload();
  EXPECT_TRUE(controller.frameAtMs(6250).empty());
  EXPECT_EQ(controller.duration(), 0);
}

TEST_F(Controller, ARecordingWithoutChunksReplaysAnEmptyBoard) {
  // Steps with empty bytes count as no chunks at all: the load gives one error for the whole
  // recording, not one for each step, and a duration of 0.
  EXPECT_EQ(run(controller.loadRecording(recording({step({}), step({})}))), 0);
  EXPECT_EQ(controller.loadErrors(), std::vector<std::string>{kNoChunksError});
  // With no chunks the final frame is not simply one second past a duration of 0, which would be
  // 1000.
  EXPECT_EQ(controller.finalFrameMs(), 11000);
  EXPECT_TRUE(controller.finalFrame().empty());
}

TEST_F(Controller, ABadChunkIsOneLoadErrorAndTheOthersStillPlay) {
  // Chunks of one board are increments: each is assembled against those before it.
  std::vector<WbStepRec> steps;
  script::wasm::AssembleOptions links;
  links.links.push_back(script::test::coreBytes());
  // The -1.0 marks where the broken chunk goes. It is third of five, hence "step 3/5" below.
  for (double s : {1.0, 2.0, -1.0, 4.0, 5.0}) {
    if (s < 0) {
      // The broken bytes are not added to the links, so the fourth and fifth chunks are assembled
      // against the core and the first two only, which are the ones the controller will have
      // managed to load.
      steps.push_back(step({1, 2, 3}));
      continue;
    }
    auto chunk = script::wasm::assemble(script::test::boardChunkText({.lengthSeconds = s}), links);
    links.links.push_back(chunk);
    steps.push_back(step(std::move(chunk)));
  }
  // A failed chunk is reported twice, in loadErrors and on standard output with the recording's
  // id, so the output is captured to check both.
  testing::internal::CaptureStdout();
  double d = run(controller.loadRecording(recording(steps)));
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_GT(d, 0);
  ASSERT_EQ(controller.loadErrors().size(), 1u) << testing::PrintToString(controller.loadErrors());
  EXPECT_EQ(controller.loadErrors()[0].rfind("step 3/5: ", 0), 0u) << controller.loadErrors()[0];
  EXPECT_NE(console.find("[Lab] chunk load failed (lesson_1712345678901) step 3/5: "), std::string::npos);
  EXPECT_EQ(controller.finalFrame().size(), 1u);
}

TEST_F(Controller, ACleanRunWritesTheImageAndTheReport) {
  std::ifstream sample(std::string(PLUMO_WBC_DIR) + "/samples/sentence.wbk", std::ios::binary);
  std::vector<uint8_t> board(std::istreambuf_iterator<char>(sample), {});
  ASSERT_FALSE(board.empty());
  auto result = run(controller.runAndExport(recording({step(std::move(board))}), out));
  ASSERT_TRUE(result.pngPath);
  EXPECT_EQ(*result.pngPath, out + "/lesson_1712345678901.png");
  cairo_surface_t* png = cairo_image_surface_create_from_png(result.pngPath->c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  // The image is one and a half times the 1024 × 768 board: 1024 × 1.5 = 1536 and 768 × 1.5 =
  // 1152.
  EXPECT_EQ(cairo_image_surface_get_width(png), 1536);
  EXPECT_EQ(cairo_image_surface_get_height(png), 1152);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(png)), 0xFFF1EBDDu);
  cairo_surface_destroy(png);
  auto report = readJson(out + "/lesson_1712345678901.json");
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  // ordered_json keeps insertion order, so this pins the order of the keys as well as their names,
  // and shows that a clean run has no paintError or loadErrors.
  EXPECT_EQ(keys, (std::vector<std::string>{"recordingId", "topic", "durationSec", "cmdCount", "paintThrew", "report"}));
  EXPECT_GT(report["cmdCount"].get<int>(), 100);
  EXPECT_EQ(report["report"]["cmdCount"], report["cmdCount"]);
  EXPECT_EQ(report["durationSec"], 6);
  EXPECT_TRUE(controller.loaded());  // the recording stays loaded
}

TEST_F(Controller, AnEmptyOutputDirectoryWritesNothing) {
  // Working inside the temporary directory means that a file written to a relative path would land
  // there and fail the emptiness check below.
  fs::current_path(dir);
  auto result = run(controller.runAndExport(recording({step(boardChunk())}), ""));
  EXPECT_FALSE(result.pngPath);
  EXPECT_FALSE(result.paintThrew);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Controller, APaintOrEncoderFailureIsReportedAndLeavesNoImage) {
  auto rec = recording({step(boardChunk())});
  // A good run first leaves an image in place. The failing runs below must remove it, or an old
  // picture would sit beside a report of a failure.
  run(controller.runAndExport(rec, out));
  ASSERT_TRUE(fs::exists(out + "/lesson_1712345678901.png"));
  // Three ways to fail: the painter throws, the painter leaves Cairo in an error state without
  // throwing, and the encoder returns no bytes.
  struct Case {
    FramePainter painter;
    PngEncoder encoder;
    std::string error;
  } cases[] = {
      {[](cairo_t*, const auto&, int, int) { throw std::runtime_error("brush snapped"); }, LabController::encodePng,
       "brush snapped"},
      {[](cairo_t* cr, const auto&, int, int) { cairo_scale(cr, 0, 0); cairo_move_to(cr, 1, 1); },
       LabController::encodePng, "invalid matrix (not invertible)"},
      {LabController::paintBoard, [](cairo_surface_t*) { return std::vector<uint8_t>{}; }, "PNG encoder produced no data"},
  };
  for (auto& c : cases) {
    // Both hooks are set for every case, so a failing one from the case before is not carried
    // over.
    controller.painter = c.painter;
    controller.encoder = c.encoder;
    auto result = run(controller.runAndExport(rec, out));
    // The flag covers encoder failures too, not just painting, and the report is still written
    // with the error's text.
    EXPECT_TRUE(result.paintThrew);
    EXPECT_EQ(result.paintError, c.error);
    EXPECT_FALSE(result.pngPath);
    EXPECT_FALSE(fs::exists(out + "/lesson_1712345678901.png"));
    EXPECT_EQ(readJson(out + "/lesson_1712345678901.json")["paintError"], c.error);
  }
}

TEST_F(Controller, IdsThatCannotNameAFileTouchNoFile) {
  // Joined to the output directory this id would name lab/escape.json, one level up. It is refused
  // before any directory is made, so even lab is absent.
  EXPECT_THROW(run(controller.runAndExport(recording({step(boardChunk())}, "../escape"), out)), RecordingFormatError);
  EXPECT_FALSE(fs::exists(dir + "/lab"));
  EXPECT_FALSE(fs::exists(dir + "/lab/escape.json"));
}

TEST_F(Controller, AFailedWriteReachesTheCallerAndFreesTheController) {
  // A plain file stands where a parent directory is needed, so the output directory can't be
  // created and the run throws.
  std::ofstream(dir + "/blocker") << "x";
  EXPECT_ANY_THROW(run(controller.runAndExport(recording({step(boardChunk())}), dir + "/blocker/out")));
  // A second load on the same controller shows that the failed run didn't leave it held.
  EXPECT_EQ(run(controller.loadRecording(recording({step(boardChunk({.lengthSeconds = 2}))}))), 2);
}

TEST(LabRunResult, TheReportHoldsPaintErrorAndLoadErrorsOnlyWhenThere) {
  LabRunResult r{"id", "t", 1.5, 0, {}, true, "boom", {"step 1/1: x"}, "p.png"};
  auto j = r.toJson();
  EXPECT_EQ(j["paintError"], "boom");
  EXPECT_EQ(j["loadErrors"], ordered_json::array({"step 1/1: x"}));
  // The image path is set in the result, yet it stays out of the report.
  EXPECT_FALSE(j.contains("pngPath"));
  EXPECT_EQ(LabController::pretty(ordered_json{{"a", 1}}), "{\n  \"a\": 1\n}");
}

}  // namespace
}  // namespace plumo::lab

// The whiteboard lab's logic on the real hub (a temporary data directory), the real controller
// and chunks assembled by our assembler.
#include "lab/whiteboard_lab_model.h"

#include "lab/whiteboard_lab.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/app/state/state_fixture.h"
#include "tests/script_vm/hosts/board_chunks.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;
using lab::LessonRecording;
using lab::WhiteboardLabModel;
using script::test::boardChunk;


// Builds a recording with a single step whose chunk runs for the given number of seconds. The id
// doubles as the file name in the lab folders, so tests can look for lesson_1.json or
// lesson_1.png.
LessonRecording withChunk(std::string id, double seconds, int64_t at = 1) {
  return {std::move(id), "Fractions", at, {{1, 1, "", "", 0, boardChunk({.lengthSeconds = seconds})}}};
}

// Each test gets its own model over the state of StateTest. The environment is process-wide, so
// the constructor sets it up for each test and the destructor takes the assets path away again.
class LabModel : public StateTest {
 protected:
  LabModel() {
    // The model member is already constructed when this body runs, so the data directory, the
    // environment and the callback all reach it afterwards.
    state.dataDir = dir;
    setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1);
    // A key inherited from the shell would make the results depend on the machine that runs the
    // tests.
    unsetenv("GEMINI_API_KEY");
    model.onChange = [this] { ++changes; };
  }
  ~LabModel() override {
    // Members go in reverse order, so the counter that onChange writes ends before the model does.
    // Disposing here shuts the model down while the counter and the state are both still alive.
    model.dispose();
    unsetenv("PLUMO_ASSETS_DIR");
  }
  WhiteboardLabModel model{state};
  int changes = 0;
};

// A short topic stays whole at 27 characters. The long one keeps its first 34 characters and gains
// an ellipsis, written as UTF-8 bytes.
TEST_F(LabModel, ChipsAndTimesReadAsShown) {
  EXPECT_EQ(WhiteboardLabModel::presetTopics().size(), 12u);
  EXPECT_EQ(WhiteboardLabModel::chipLabel("Derive the area of a circle"), "Derive the area of a circle");
  EXPECT_EQ(WhiteboardLabModel::chipLabel(WhiteboardLabModel::presetTopics()[0]),
            "Teach me the quadratic formula wit\xE2\x80\xA6");
  EXPECT_EQ(WhiteboardLabModel::seconds(12500), "12.5s");
  EXPECT_EQ(WhiteboardLabModel::seconds(0), "0.0s");
}

// A chunk of 12.5 s becomes a total of 12500 ms, and the position starts there, not at 0.
// Scrubbing to 6250 is half way, which puts the circle at x 0.5.
TEST_F(LabModel, SelectingPutsTheSliderAtTheEnd) {
  run(model.select(withChunk("lesson_1", 12.5)));
  EXPECT_FALSE(model.busy);
  EXPECT_EQ(model.totalMs, 12500);
  EXPECT_EQ(model.positionMs, 12500);
  EXPECT_EQ(WhiteboardLabModel::seconds(model.positionMs) + " " + WhiteboardLabModel::seconds(model.totalMs),
            "12.5s 12.5s");
  ASSERT_EQ(model.currentFrame.size(), 1u);
  EXPECT_FALSE(model.status);
  model.scrub(6250);
  EXPECT_EQ(std::get<tutor::DrawCmd_Circle>(model.currentFrame[0]).x, 0.5);
  EXPECT_EQ(model.report->cmdCount, 1);

  // A chunk of length 0 gives no usable range for the slider, so the total falls back to 10000 ms.
  run(model.select(withChunk("lesson_2", 0)));
  EXPECT_EQ(model.totalMs, 10000);
}

// A step without a chunk shows up twice: as a compile failure in the status, and as an empty frame
// that the validator reports on its own.
TEST_F(LabModel, ARecordingWithoutChunksWarnsAndShowsTheEmptyFrame) {
  run(model.select({"lesson_old", "", 1, {{1, 1, "", "", 0, {}}}}));
  EXPECT_EQ(model.status, std::string("\xE2\x9A\xA0 1 snippet(s) failed to compile: ") + lab::kNoChunksError);
  EXPECT_TRUE(model.currentFrame.empty());
  EXPECT_EQ(model.issueLines(), std::vector<std::string>{"empty: Frame has no draw commands."});
}

TEST_F(LabModel, ExportWritesIntoTheLabAndAFailureClearsBusy) {
  run(model.select(withChunk("lesson_1", 2)));
  run(model.exportSelected());
  EXPECT_FALSE(model.busy);
  const std::string png = dir + "/lab/out/lesson_1.png";
  EXPECT_EQ(model.status, "Exported \xE2\x86\x92 " + png + "  \xC2\xB7  1 issue(s)");
  EXPECT_TRUE(fs::exists(png));
  EXPECT_TRUE(fs::exists(dir + "/lab/out/lesson_1.json"));
  EXPECT_EQ(model.currentFrame.size(), 1u);  // the board keeps its frame

  // The folder has to go first, because a plain file can't take its name while it exists. With the
  // file in place the export has nowhere to write.
  fs::remove_all(dir + "/lab/out");
  std::ofstream(dir + "/lab/out") << "not a folder";
  run(model.exportSelected());
  EXPECT_FALSE(model.busy);
  ASSERT_TRUE(model.status);
  // Searching backwards from position 0 can only match at the start, so this checks the warning
  // prefix and leaves the rest of the text open.
  EXPECT_EQ(model.status->rfind("\xE2\x9A\xA0 ", 0), 0u) << *model.status;
}

// One recording has a chunk and the other has no steps at all; both are exported and both count as
// having issues. They are saved through the state, so the model has to refresh before it lists
// them.
TEST_F(LabModel, ExportAllCountsRunsWithIssues) {
  run(state.saveLabRecording(withChunk("lesson_1", 2, 1)));
  run(state.saveLabRecording({"lesson_2", "", 2, {}}));
  run(model.refresh());
  ASSERT_EQ(model.recordings.size(), 2u);
  run(model.exportAll());
  EXPECT_EQ(model.status, "Exported 2 to " + dir + "/lab/out \xE2\x80\x94 2 with issues.");
  EXPECT_FALSE(model.busy);
}

TEST_F(LabModel, AFailedBundleLoadClearsBusyAndShowsTheError) {
  // The path changes after the model was built, and the load in select must still see the new
  // value. The fixture's destructor removes it afterwards.
  setenv("PLUMO_ASSETS_DIR", (dir + "/no-assets").c_str(), 1);
  run(model.select(withChunk("lesson_1", 2)));
  EXPECT_FALSE(model.busy);
  ASSERT_TRUE(model.status);
  EXPECT_EQ(model.status->rfind("\xE2\x9A\xA0 wbc bundles missing in ", 0), 0u) << *model.status;
  // A failed load must not leave a recording selected that the player can't show.
  EXPECT_FALSE(model.selected);
}

// Deleting has to clear three places together: the selection, the list and the file on disk.
TEST_F(LabModel, DeletingTheSelectedRecordingEmptiesThePlayer) {
  run(state.saveLabRecording(withChunk("lesson_1", 2)));
  run(model.refresh());
  run(model.select(model.recordings[0]));
  run(model.deleteRecording("lesson_1"));
  EXPECT_FALSE(model.selected);
  EXPECT_TRUE(model.recordings.empty());
  EXPECT_FALSE(fs::exists(dir + "/lab/recordings/lesson_1.json"));
}

TEST_F(LabModel, CaptureNeedsATopicAndATutor) {
  // A marker text tells a status that was left alone from one that was cleared.
  model.status = "before";
  // A topic of spaces counts as empty and returns early, before the status changes or a
  // notification goes out.
  run(model.startCapture("   "));
  EXPECT_EQ(model.status, "before");
  EXPECT_EQ(changes, 0);
  // The topic is valid once its spaces are ignored, so this call gets as far as the tutor and
  // fails there, leaving no recording open.
  run(model.startCapture(" Fractions "));  // no tutor session can start here
  EXPECT_EQ(model.status, lab::kTutorUnavailable);
  EXPECT_FALSE(model.busy);
  EXPECT_FALSE(state.labRecording);
}

// Finishing has two outcomes: without steps it only sets a message, while with steps it saves the
// recording, lists it and selects it.
TEST_F(LabModel, FinishingSavesSelectsOrSaysNothingArrived) {
  state.beginLabRecording("T");
  run(model.finishCapture());
  EXPECT_EQ(model.status, "Nothing captured \xE2\x80\x94 no whiteboard steps arrived.");
  EXPECT_FALSE(model.selected);

  state.beginLabRecording("T");
  state.handleRuvoEvent(bridge::RuvoWbStep{1, 2, "", "", 0, boardChunk({.lengthSeconds = 3})});
  // A step without a chunk still counts in the recording line, though it adds nothing to the 3000
  // ms total checked below.
  state.handleRuvoEvent(bridge::RuvoWbStep{2, 2, "", "", 0, {}});
  EXPECT_EQ(model.recordingLine(), "Recording \xE2\x80\x9CT\xE2\x80\x9D \xE2\x80\x94 2 step(s) so far");
  run(model.finishCapture());
  // The checks below need the selection that follows the save, so wait until the model is no
  // longer busy.
  runUntil([&] { return !model.busy; });
  ASSERT_EQ(model.recordings.size(), 1u);
  // The id is made up when the recording starts, so the test reads it back instead of expecting a
  // fixed one.
  const std::string id = model.recordings[0].id;
  EXPECT_TRUE(fs::exists(dir + "/lab/recordings/" + id + ".json"));
  ASSERT_TRUE(model.selected);
  EXPECT_EQ(model.selected->id, id);
  EXPECT_EQ(model.totalMs, 3000);
  EXPECT_FALSE(model.recordingLine());
}

// Taps the centre of the first semantic node whose label is `label`; false when there is none.
bool tap(ui::UiRoot& root, async::FakeScheduler& clock, const std::string& label) {
  for (const auto& n : root.semantics()) {
    if (n.label != label) continue;
    ui::Point at{n.rect.x + n.rect.width / 2, n.rect.y + n.rect.height / 2};
    root.dispatchPointer({.phase = ui::PointerPhase::down, .position = at});
    root.dispatchPointer({.phase = ui::PointerPhase::up, .position = at});
    // Work started by the tap runs first and the flush comes second, so the next semantic dump
    // shows its result.
    clock.runDue();
    root.flush();
    return true;
  }
  return false;
}

// The screen receives only the state, not the fixture's model, so the two share data through the
// state and the files alone.
TEST_F(LabModel, TheScreenListsSelectsAndExports) {
  ui::UiRoot root(clock);
  root.resize({1400, 900});
  root.setContent(lab::whiteboardLab(&lightPalette, &state));
  root.flush();
  std::string dump = root.semanticDump();
  for (const char* shown : {"No recordings yet \xE2\x80\x94 capture a lesson above.", "Recordings (0)",
                            "Select a recording to replay & validate.", "Teach me the quadratic formula wit\xE2\x80\xA6",
                            "Derive the area of a circle"})
    EXPECT_NE(dump.find(shown), std::string::npos) << shown << "\n" << dump;
  EXPECT_EQ(dump.find("Export all"), std::string::npos);

  // The recording is saved without the screen taking part, so the list shows it only after a tap
  // on Reload.
  run(state.saveLabRecording(withChunk("lesson_1", 12.5)));
  ASSERT_TRUE(tap(root, clock, "Reload")) << dump;
  dump = root.semanticDump();
  EXPECT_NE(dump.find("Recordings (1)"), std::string::npos) << dump;
  ASSERT_TRUE(tap(root, clock, "Fractions")) << dump;
  dump = root.semanticDump();
  // The quotes belong to the search, so that it matches a whole label and not a piece of a longer
  // text.
  EXPECT_NE(dump.find("'12.5s'"), std::string::npos) << dump;
  ASSERT_TRUE(tap(root, clock, "Export")) << dump;
  EXPECT_TRUE(fs::exists(dir + "/lab/out/lesson_1.png"));
  EXPECT_NE(root.semanticDump().find("Exported \xE2\x86\x92 "), std::string::npos);
  // Swapping in an empty box takes the screen down while the state and the clock it uses still
  // exist.
  root.setContent(ui::box({}));
  root.flush();
}

// The hub keeps the recording open when its save fails, so the screen still offers the finish.
TEST_F(LabModel, ASaveThatFailedCanBeRetriedFromTheScreen) {
  const fs::path recordings = fs::path(dir) / "lab" / "recordings";
  fs::create_directories(recordings.parent_path());
  // A plain file at the folder's path makes the save fail. Its parent must exist first, or this
  // file could not be created either.
  std::ofstream(recordings) << "a file where the folder goes";
  ui::UiRoot root(clock);
  root.resize({1400, 900});
  root.setContent(lab::whiteboardLab(&lightPalette, &state));
  state.beginLabRecording("T");
  state.handleRuvoEvent(bridge::RuvoWbStep{1, 1, "", "", 0, boardChunk({.lengthSeconds = 3})});
  root.flush();
  ASSERT_TRUE(tap(root, clock, "Finish & save")) << root.semanticDump();
  std::string dump = root.semanticDump();
  EXPECT_NE(dump.find("\xE2\x9A\xA0 "), std::string::npos) << dump;
  // The captured step survives the failed save, which is what makes a second attempt worthwhile.
  EXPECT_EQ(state.labSteps.size(), 1u);

  // With the obstacle gone, the same button saves the same steps; nothing is captured again.
  fs::remove(recordings);
  ASSERT_TRUE(tap(root, clock, "Finish & save")) << dump;
  // The list may need more than one turn of the scheduler to reload. Flushing inside the condition
  // keeps the dump current on each try.
  runUntil([&] {
    root.flush();
    return root.semanticDump().find("Recordings (1)") != std::string::npos;
  });
  dump = root.semanticDump();
  EXPECT_EQ(dump.find("Finish & save"), std::string::npos) << dump;
  // Counting the directory entries shows that the retry left one file and not a second copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(recordings), fs::directory_iterator()), 1);
  root.setContent(ui::box({}));
  root.flush();
}

}  // namespace
}  // namespace plumo::app::test

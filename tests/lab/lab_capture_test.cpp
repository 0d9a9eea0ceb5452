// A lab capture against the fake tutor through the real engine: the topic goes out as the
// student's typed message, the board steps that follow are recorded, and finishing saves them
// and selects the new recording.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lab/whiteboard_lab_model.h"
#include "tests/app/state/ruvo_fixture.h"
#include "tests/script_vm/hosts/board_chunks.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;

class LabCapture : public RuvoStateTest {
 protected:
  // Set in the constructor so that the assets are in place before the test body starts the engine.
  LabCapture() { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  ~LabCapture() override { unsetenv("PLUMO_ASSETS_DIR"); }
};

TEST_F(LabCapture, TheTopicGoesOutAndTheStepsThatFollowAreSaved) {
  // Without a key no simulated student joins the recording, so the topic is the only text sent for
  // the student.
  unsetenv("GEMINI_API_KEY");
  const Bytes first = script::test::boardChunk({.lengthSeconds = 2});
  script::wasm::AssembleOptions links;
  // The second chunk builds on the first, so it is linked against the core and then the first
  // chunk, in the order they are loaded.
  links.links = {script::test::coreBytes(), first};
  const Bytes second = script::wasm::assemble(script::test::boardChunkText({.lengthSeconds = 3}), links);
  plumo::test::FakeScript script;
  script.push_back(plumo::test::waitForMessages(4));  // the opening packets, then the topic
  script.push_back(plumo::test::sendRaw(wbStep(1, "", 1000, first)));
  script.push_back(plumo::test::sendRaw(wbStep(2, "", 1000, second)));
  // This count can't be reached, so the script doesn't run out while the capture is being
  // finished.
  script.push_back(plumo::test::waitForMessages(SIZE_MAX));
  fake.pushScript(std::move(script));
  start();

  lab::WhiteboardLabModel model(state);
  // The padding spaces check trimming: the packet and the status line below both hold plain
  // "Fractions".
  auto capturing = model.startCapture("  Fractions  ");
  ASSERT_TRUE(pump([&] { return capturing.done(); }));
  EXPECT_EQ(model.status, "Recording \xE2\x80\x94 let the lesson draw, then Finish & save.");
  ASSERT_TRUE(receivedAtLeast(4));
  auto sent = packets();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "txt:{\"text\":\"Fractions\"}"), sent.end()) << testing::PrintToString(sent);
  ASSERT_TRUE(pump([&] { return state.labSteps.size() == 2; }));
  // The literal is split after \x9C because a hex escape takes every hex digit that follows, and
  // the F of "Fractions" is one.
  EXPECT_EQ(model.recordingLine(), "Recording \xE2\x80\x9C" "Fractions\xE2\x80\x9D \xE2\x80\x94 2 step(s) so far");

  auto finishing = model.finishCapture();
  // The task's end alone is not enough: the model must also have stopped being busy before its
  // list and selection are read.
  ASSERT_TRUE(pump([&] { return finishing.done() && !model.busy; }));
  ASSERT_EQ(model.recordings.size(), 1u);
  const auto& saved = model.recordings[0];
  EXPECT_EQ(saved.id.rfind("lesson_", 0), 0u);
  EXPECT_TRUE(fs::exists(state.labRecordingsDir() + "/" + saved.id + ".json"));
  ASSERT_EQ(saved.steps.size(), 2u);
  EXPECT_EQ(saved.steps[0].wbc, first);
  EXPECT_EQ(saved.steps[1].wbc, second);
  ASSERT_TRUE(model.selected);
  EXPECT_EQ(model.selected->id, saved.id);
  model.dispose();
}

}  // namespace
}  // namespace plumo::app::test

/*
 * Plays small assembled boards in a WbcEngine and checks frames, completion and error lines. The
 * runtime must be loaded before a chunk; frame(ms) then turns the time into progress from 0 to 1
 * and returns what the script drew. The test board draws its circle at x equal to that progress,
 * so tests read it back from the command.
 */
#include "script_vm/hosts/wbc_engine.h"

#include <gtest/gtest.h>

#include "tests/script_vm/hosts/board_chunks.h"

namespace plumo::script::test {
namespace {

class Engine : public ::testing::Test {
 protected:
  void loadBoard(const BoardOptions& o = {}) {
    engine.load(coreBytes(), readAsset("runtime.wbc"));
    engine.loadChunkBytes(boardChunk(o));
  }
  // The x of the frame's first circle: the progress the script was given.
  double progressAt(double ms) {
    auto cmds = engine.frame(ms);
    EXPECT_EQ(cmds.size(), 1u) << ms;
    // -1 lies outside the range of progress, so an empty frame fails the caller's comparison too.
    return cmds.empty() ? -1 : std::get<tutor::DrawCmd_Circle>(cmds[0]).x;
  }
  std::string lastError() const { return engine.errors().empty() ? "" : engine.errors().back(); }
  WbcEngine engine;
};

TEST_F(Engine, ProgressFollowsTheBoardClock) {
  loadBoard();
  EXPECT_EQ(engine.duration(), 4);
  EXPECT_EQ(progressAt(0), 0);
  // 2000 ms of 4 s is 0.5; 9000 ms would be 2.25 and is held at 1, and negative time is held at 0.
  EXPECT_EQ(progressAt(2000), 0.5);
  EXPECT_EQ(progressAt(9000), 1);
  EXPECT_EQ(progressAt(-500), 0);
  EXPECT_FALSE(engine.isComplete(3999));
  EXPECT_TRUE(engine.isComplete(4000));
  auto circle = std::get<tutor::DrawCmd_Circle>(engine.frame(0)[0]);
  EXPECT_EQ(circle.color, "rgba(255, 0, 0, 0.3499999940395355)");
  EXPECT_TRUE(circle.filled);
}

TEST_F(Engine, ALengthOfZeroDrawsTheEndAndNeverCompletes) {
  loadBoard({.lengthSeconds = 0});
  // With no length to divide by, progress is fixed at the end.
  EXPECT_EQ(progressAt(0), 1);
  EXPECT_EQ(progressAt(100000), 1);
  EXPECT_FALSE(engine.isComplete(100000));
}

TEST_F(Engine, ABoardWithoutALengthDrawsNothing) {
  loadBoard({.lengthSeconds = std::nullopt});
  EXPECT_TRUE(engine.frame(0).empty());
  EXPECT_FALSE(engine.duration());
}

TEST_F(Engine, ChunksNeedALoadedRuntime) {
  try {
    engine.loadChunkBytes(boardChunk());
    FAIL();
  } catch (const VmStateError& e) {
    EXPECT_STREQ(e.what(), "WbcEngine.loadChunkBytes before load()");
  }
  EXPECT_TRUE(engine.frame(0).empty());
  EXPECT_FALSE(engine.isComplete(1e9));
}

TEST_F(Engine, AFailingChunkReportsItsErrors) {
  engine.load(coreBytes(), readAsset("runtime.wbc"));
  wasm::AssembleOptions a;
  a.links.push_back(coreBytes());
  auto bad = wasm::assemble(mainChunk("LOAD_MODULE_VAR Fiber\nCONSTANT \"boom\"\nCALL_1 \"abort(_)\"\nPOP"), a);
  try {
    engine.loadChunkBytes(bad);
    FAIL();
  } catch (const VmStateError& e) {
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // trace after it open.
    EXPECT_EQ(std::string(e.what()).rfind("wbc chunk failed: :-1: boom", 0), 0u) << e.what();
  }
}

TEST_F(Engine, AnEndlessFrameRunsOutOfBudgetAndTheNextFrameAnswers) {
  loadBoard({.spinBelow = 0.25});
  // At progress 0 the script loops, being below 0.25; at 2000 ms it is past that and draws.
  EXPECT_TRUE(engine.frame(0).empty());
  EXPECT_EQ(engine.errors().front(), ":-1: Script ran too long.");
  EXPECT_EQ(progressAt(2000), 0.5);
}

TEST_F(Engine, ErrorLinesKeepOnlyTheNewest) {
  loadBoard({.failBelow = 0.25});
  // Each failing frame adds the message and then its stack line, so the loop produces far more
  // lines than are kept.
  for (int i = 0; i < 300; ++i) engine.frame(0);
  EXPECT_EQ(engine.errors().size(), WbcEngine::kMaxErrorLines);
  EXPECT_EQ(engine.errors()[engine.errors().size() - 2], ":-1: bad frame");
  EXPECT_NE(lastError().find("animateFrame(_)"), std::string::npos) << lastError();
}

TEST_F(Engine, UnloadDropsTheBoard) {
  engine.addShaping(R"({"w": [{"key": "g1", "dx": 1, "advance": 3}], "empty": [], "bad": 3})");
  // Neither malformed shaping text nor an entry that is no list makes addShaping throw.
  engine.addShaping("not json");
  loadBoard();
  EXPECT_EQ(engine.frame(0).size(), 1u);
  engine.unload();
  EXPECT_FALSE(engine.loaded());
  EXPECT_TRUE(engine.frame(0).empty());
  EXPECT_TRUE(engine.errors().empty());
}

TEST_F(Engine, ABrokenRuntimeKeepsThePreviousBoard) {
  loadBoard();
  std::vector<uint8_t> junk{1, 2, 3};
  // The engine must not give up its current state until the new runtime has loaded.
  EXPECT_ANY_THROW(engine.load(coreBytes(), junk));
  EXPECT_EQ(progressAt(2000), 0.5);
}

}  // namespace
}  // namespace plumo::script::test

// The scratch pad headless on a state that ran init against the real engine (its stroke
// processing) and the fake tutor service, on the fake clock: ink, erasing, clearing, and the
// picture the tutor receives after the last stroke.
#include "desk/exam/scratch_pad.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "tutor/chat/chat_threads.h"
#include "tutor/chat/conversations_page.h"
#include "tests/app/state/ruvo_fixture.h"
#include "tests/desk/semantics.h"
#include "ui/input.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using async::Millis;

// Draws on the pad by sending pointer events through a UI root, then checks the stroke lists
// handed to onChanged and the "ctx:" packets that carry an image. The first fixture mounts the pad
// alone, and its tests call showPad before any pointer call because showPad creates the root. The
// fake clock is moved by hand to reach the send delay, while picturesAfter waits for packets
// without moving it. The second fixture mounts the pad inside the conversations page, where Send
// turns the ink into a stored picture.
class PadTest : public app::test::RuvoStateTest {
 protected:
  // The pad's callback writes to changes and its content points at the state, so the root goes
  // while both are still alive.
  ~PadTest() override { root.reset(); }
  void showPad(bool connected) {
    serve();
    start();
    if (connected) {
      ASSERT_NO_FATAL_FAILURE(connect());
      ASSERT_TRUE(receivedAtLeast(3));
    }
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({768, 500});
    root->setContent(scratchPad({.state = &state,
                                 .contextText = "Q3: find x",
                                 .paper = false,
                                 .onChanged = [this](const app::StrokeList& s) { changes.push_back(s); }}));
    root->render();
  }
  void pointer(ui::PointerPhase phase, ui::Point at) {
    ui::PointerEvent e;
    e.phase = phase;
    e.position = at;
    root->dispatchPointer(e);
  }
  // A horizontal stroke at height y from x0 to x1, in pixels (one pixel is one page unit here).
  void stroke(double y, double x0 = 100, double x1 = 300) {
    // With the default ends the moves run from x = 120 to 300, ten steps of 8 ms, so a stroke
    // takes 80 ms of fake time. No time passes after the last move, so a wait counted from the up
    // starts at the current time.
    pointer(ui::PointerPhase::down, {x0, y});
    for (double x = x0 + 20; x <= x1; x += 20) {
      clock.advance(Millis(8));
      pointer(ui::PointerPhase::move, {x, y});
    }
    pointer(ui::PointerPhase::up, {x1, y});
    root->render();
  }
  std::vector<nlohmann::json> pictures() {
    std::vector<nlohmann::json> out;
    // Other packets are skipped. Dropping the four characters of "ctx:" leaves the JSON to parse.
    for (const auto& p : packets())
      if (p.rfind("ctx:", 0) == 0 && p.find("\"image\"") != std::string::npos) out.push_back(nlohmann::json::parse(p.substr(4)));
    return out;
  }
  // Waits a little for the fake to record what the client sent.
  size_t picturesAfter(Millis wait = Millis(300)) {
    // The condition never holds, so the pump uses the whole wait. That gives an unwanted packet
    // time to arrive before a count of zero is believed.
    pump([] { return false; }, wait);
    return pictures().size();
  }
  bool hasButton(const std::string& label) { return test::find(*root, "button", label).has_value(); }

  std::unique_ptr<ui::UiRoot> root;
  std::vector<app::StrokeList> changes;
};

TEST_F(PadTest, ThreeStrokesMakeOneSend700MsAfterTheLast) {
  ASSERT_NO_FATAL_FAILURE(showPad(true));
  stroke(100);
  // The ups land at 80, 460 and 840 ms. A delay counted from the first stroke would end at 780 ms,
  // before the third is finished, so a single picture shows that a new stroke restarts the wait.
  clock.advance(Millis(300));
  stroke(150);
  clock.advance(Millis(300));
  stroke(200);
  ASSERT_EQ(changes.size(), 3u);
  // One millisecond short of the delay nothing may be sent, and the next single millisecond must
  // send it.
  clock.advance(Millis(699));
  EXPECT_EQ(picturesAfter(), 0u);
  clock.advance(Millis(1));
  ASSERT_TRUE(pump([&] { return pictures().size() == 1; }));
  auto pic = pictures()[0];
  EXPECT_EQ(pic["text"], "Q3: find x");
  // The region is the whole pad as sized in showPad, not the bounds of the ink.
  EXPECT_EQ(pic["regions"], nlohmann::json::parse(R"([{"x": 0, "y": 0, "w": 768, "h": 500}])"));
  EXPECT_FALSE(pic["image"].get<std::string>().empty());
  clock.advance(Millis(2000));
  EXPECT_EQ(picturesAfter(), 1u) << "one send for the three strokes";
}

TEST_F(PadTest, DisconnectedNothingIsSent) {
  ASSERT_NO_FATAL_FAILURE(showPad(false));
  stroke(100);
  // Well past the 700 ms delay, so silence comes from the missing connection. The stroke itself is
  // still reported to onChanged.
  clock.advance(Millis(2000));
  EXPECT_EQ(picturesAfter(), 0u);
  EXPECT_EQ(changes.size(), 1u);
}

// Every finished action reports one list: two strokes, a missed erase, a real erase and a clear
// make five. The counts below depend on that order.
TEST_F(PadTest, InkErasingAndClearing) {
  ASSERT_NO_FATAL_FAILURE(showPad(false));
  EXPECT_FALSE(hasButton("Clear working")) << "absent while the pad is empty";
  // Up without a down changes nothing.
  pointer(ui::PointerPhase::up, {10, 10});
  EXPECT_TRUE(changes.empty());
  stroke(100);
  stroke(200);
  ASSERT_EQ(changes.size(), 2u);
  // A copy, because later reports grow changes and may move its elements. The erasing checks
  // compare against it.
  const app::StrokeList two = changes.back();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]->color, 0xFF0D0D0Du);
  EXPECT_EQ(two[0]->tool, app::BrushTool::pen);
  EXPECT_DOUBLE_EQ(two[0]->opacity, 1.0);
  EXPECT_FALSE(two[0]->id);
  EXPECT_NEAR(two[0]->points.front().y, 100, 1);
  EXPECT_TRUE(hasButton("Clear working"));

  ASSERT_TRUE(test::find(*root, "button", "Erase"));
  test::tap(*root, *test::find(*root, "button", "Erase"));
  // A miss leaves the strokes but still reports them.
  stroke(400, 600, 700);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes.back(), two);
  // Through the middle of the first stroke: its two pieces go to the end.
  pointer(ui::PointerPhase::down, {200, 60});
  // The drag runs down x = 200 from y = 60 to 140. It crosses the first stroke at y = 100 and
  // stops short of the second at y = 200.
  for (double y = 70; y <= 140; y += 10) pointer(ui::PointerPhase::move, {200, y});
  pointer(ui::PointerPhase::up, {200, 140});
  root->render();
  ASSERT_EQ(changes.size(), 4u);
  const app::StrokeList& erased = changes.back();
  // One stroke is replaced by two pieces: 2 - 1 + 2 = 3.
  ASSERT_EQ(erased.size(), 3u);
  EXPECT_EQ(erased[0], two[1]) << "the untouched stroke keeps its place";
  // The strict comparisons on both sides of 200 need a gap where the eraser passed, not two pieces
  // that touch.
  EXPECT_LT(erased[1]->points.back().x, 200);
  EXPECT_GT(erased[2]->points.front().x, 200);

  test::tap(*root, *test::find(*root, "button", "Clear working"));
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_TRUE(changes.back().empty());
  EXPECT_FALSE(hasButton("Clear working"));
  EXPECT_TRUE(test::find(*root, "button", "Write")->states & ui::kSemanticSelected) << "clearing returns to the pen";
}

}  // namespace
}  // namespace plumo::desk

namespace plumo::desk {
namespace {

// The conversations composer's write pad is the scratch pad, as the shell gives it.
class WritePadTest : public app::test::StateTest {
 protected:
  // The threads are loaded to the end before the page is built on them. The connected flag is set
  // by hand, as this fixture makes no connection.
  WritePadTest() : threads(state) {
    app::test::run(threads.load());
    state.ruvoConnected = true;
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({1000, 700});
    root->setContent(app::conversationsPage(
        {.state = &state,
         .threads = &threads,
         .writePad = [this](const app::MockPalette& pal, const std::string& key, std::function<void(size_t)> onStrokes) {
           return scratchPad({.palette = &pal, .state = &state, .paper = false,
                              .onChanged = [onStrokes](const app::StrokeList& s) { onStrokes(s.size()); },
                              .boundaryKey = key});
         }}));
    root->render();
  }
  ~WritePadTest() override { root.reset(); }
  void tapButton(const std::string& label) {
    auto n = test::find(*root, "button", label);
    ASSERT_TRUE(n) << label << "\n" << root->semanticDump();
    test::tap(*root, *n);
    root->render();
  }
  void drawOnPad() {
    auto pad = test::find(*root, "pad", "Rough work");
    ASSERT_TRUE(pad);
    // Kept so the test can compare the picture's size with the pad's. The stroke is placed from
    // the pad's own corner, wherever the page lays it out.
    padRect = pad->rect;
    double y = pad->rect.y + 40;
    test::pointerAt(*root, ui::PointerPhase::down, {pad->rect.x + 200, y});
    for (double x = 220; x <= 400; x += 20) test::pointerAt(*root, ui::PointerPhase::move, {pad->rect.x + x, y});
    test::pointerAt(*root, ui::PointerPhase::up, {pad->rect.x + 400, y});
    root->render();
  }
  app::ChatThreads threads;
  std::unique_ptr<ui::UiRoot> root;
  ui::Rect padRect;
};

TEST_F(WritePadTest, InkOnThePadGoesAsAPictureAtOneAndAHalfAndAClosedPadHoldsNone) {
  ASSERT_NO_FATAL_FAILURE(tapButton("Write instead of typing"));
  ASSERT_NO_FATAL_FAILURE(drawOnPad());
  EXPECT_DOUBLE_EQ(padRect.height, 180);
  ASSERT_NO_FATAL_FAILURE(tapButton("Send"));
  // Waits for two entries: the student's message with its ink, then the reply.
  app::test::runUntil([&] { return state.chat.size() >= 2; });
  ASSERT_EQ(state.chat.size(), 2u);
  EXPECT_EQ(state.chat[0].text, "my working");
  ASSERT_TRUE(state.chat[0].inkFile);
  auto stored = app::test::run(threads.pictureBytes(*state.chat[0].inkFile));
  ASSERT_TRUE(stored);
  const std::vector<uint8_t>& png = *stored;
  ASSERT_GT(png.size(), 24u);
  // A PNG opens with 8 signature bytes and 8 bytes of chunk length and type, so the width is at
  // byte 16 and the height at 20, both big-endian. The size check above keeps these reads in
  // bounds.
  auto be32 = [&](size_t at) { return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) | (uint32_t(png[at + 2]) << 8) | png[at + 3]; };
  EXPECT_EQ(be32(16), static_cast<uint32_t>(std::ceil(padRect.width * 1.5)));
  // The pad is 180 high, and 180 * 1.5 = 270. A fractional width is rounded up.
  EXPECT_EQ(be32(20), 270u);
  EXPECT_EQ(state.chat[1].text, "Here is my working.");

  // Closed and reopened, the pad is empty and nothing goes as the student's working.
  ASSERT_NO_FATAL_FAILURE(tapButton("Close the writepad"));
  ASSERT_NO_FATAL_FAILURE(tapButton("Write instead of typing"));
  ASSERT_NO_FATAL_FAILURE(tapButton("Send"));
  clock.runDue();
  EXPECT_EQ(state.chat.size(), 2u);
}

}  // namespace
}  // namespace plumo::desk

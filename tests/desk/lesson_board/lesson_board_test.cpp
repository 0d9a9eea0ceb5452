/*
 * Runs the lesson board's controller on script chunks and checks the drawing commands it produces,
 * then the pixels its view paints from them. Chunks are loaded first; rendering at a time in
 * milliseconds then replaces the commands and notifies listeners. The fixture counts those
 * notifications and collects log lines, so a test can tell a silent call from one that had an
 * effect. A load has to finish within the call, since the helper does not wait for it.
 */
#include "desk/lesson_board/lesson_board.h"

#include <gtest/gtest.h>

#include "app/log/log.h"
#include "base/async/fake_scheduler.h"
#include "tests/script_vm/hosts/board_chunks.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using script::test::BoardOptions;
using script::test::boardChunk;

class LessonBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1);
    app::Log::setSink([this](const app::LogRecord& r) { logged.push_back(r.toLine()); });
    controller->addListener([this] { ++notified; });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be replaced before the fixture is destroyed.
    app::Log::setSink({});
    unsetenv("PLUMO_ASSETS_DIR");
  }
  void load(std::vector<std::vector<uint8_t>> steps) {
    auto t = controller->load(std::move(steps));
    ASSERT_TRUE(t.done());
    t.get();
  }

  std::shared_ptr<LessonBoardController> controller = std::make_shared<LessonBoardController>();
  int notified = 0;
  std::vector<std::string> logged;
};

TEST_F(LessonBoard, RenderBeforeLoadNotifiesNobody) {
  controller->renderAt(1000);
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(controller->commands().empty());
}

TEST_F(LessonBoard, EmptyStepsNeverStartTheEngine) {
  load({{}, {}});
  EXPECT_FALSE(controller->hasBoard());
  EXPECT_FALSE(controller->loaded());
  EXPECT_FALSE(controller->engine().loaded());
  // The load itself still notifies once, though no step holds any bytes.
  EXPECT_EQ(notified, 1);
}

TEST_F(LessonBoard, ABadChunkIsLoggedAndTheOthersPlay) {
  load({{1, 2, 3}, boardChunk(BoardOptions{.lengthSeconds = 4, .circles = 2})});
  EXPECT_TRUE(controller->hasBoard());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("[LessonBoard] chunk: "), std::string::npos) << logged[0];
  // 2000 ms is halfway through the 4 s chunk, where x reads 0.5. One notice from the load and one
  // from this render make two.
  controller->renderAt(2000);
  ASSERT_EQ(controller->commands().size(), 2u);
  EXPECT_EQ(std::get<tutor::DrawCmd_Circle>(controller->commands()[0]).x, 0.5);
  EXPECT_EQ(notified, 2);
}

TEST_F(LessonBoard, DisposeUnloadsAndSilences) {
  load({boardChunk()});
  controller->dispose();
  controller->renderAt(1000);
  EXPECT_FALSE(controller->engine().loaded());
  EXPECT_EQ(notified, 1);
}

TEST_F(LessonBoard, TheViewIsThreeQuartersAsHighAsItIsWide) {
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({512, 900});
  root.setContent(ui::align(ui::Alignment::topLeft(), ui::box({.width = 512, .child = std::make_shared<LessonBoardView>(controller)})));
  root.flush();
  auto* n = root.content();
  while (n && !n->children.empty() && n->size.height != 384) n = n->children[0].get();
  ASSERT_TRUE(n);
  // 512 × 3 / 4 = 384, the height the search above looks for.
  EXPECT_EQ(n->size.width, 512);
  EXPECT_EQ(n->size.height, 384);
  load({boardChunk()});
  controller->renderAt(4000);
  auto image = root.render();
  // The circle at board (1, 0) with radius 5 reaches board x 6: view x 3 at half scale.
  auto red = [&](int x, int y) { return (image->pixel(x, y) >> 16) & 0xFF; };
  auto green = [&](int x, int y) { return (image->pixel(x, y) >> 8) & 0xFF; };
  // The circle is centred at view (0.5, 0) with radius 2.5, so pixel (1, 1) lies inside and (5, 1)
  // outside.
  EXPECT_GT(red(1, 1), green(1, 1) + 40);
  EXPECT_EQ(image->pixel(5, 1), image->pixel(100, 100));
}

}  // namespace
}  // namespace plumo::desk

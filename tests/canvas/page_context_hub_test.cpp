// The canvas page's lent page capture, the flags a stored slot cannot give, and the whiteboard
// drawing laid onto the pages, on the real state hub and store.
#include <gtest/gtest.h>

#include "app/bridge/engine_calls.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

class PageContextOnHub : public app::test::StateTest {
 protected:
  PageContextOnHub() {
    openLibrary();
    root.resize({768, 800});
    root.setContent(notebookView({notebookModelFor(state), processStrokeThroughEngine, [this] { return now; }}));
    root.flush();
  }

  ui::UiRoot root{clock};
  int64_t now = 1000;
};

TEST_F(PageContextOnHub, TheOpenCanvasLendsItsCaptureAndTakesItBackWhenClosed) {
  ASSERT_TRUE(state.captureCanvas);
  app::test::run(state.addCommittedStroke(0, app::test::lineAt(200)));
  root.flush();
  std::vector<app::CommittedStroke> fresh = {*state.strokesByPage[0][0]};
  app::ContextCaptureInput in;
  in.pageIdx = 0;
  bridge::RecognitionDto row;
  row.text = "hello";
  row.x = 100, row.y = 190, row.width = 120, row.height = 20;
  row.strokeIds = {*state.strokesByPage[0][0]->id};
  in.recognised = {row};
  in.model = "tessary";
  auto bytes = app::test::run(state.captureCanvas(std::move(fresh), std::move(in)));
  ASSERT_TRUE(bytes);
  auto packet = nlohmann::ordered_json::parse(std::string(bytes->begin(), bytes->end()));
  EXPECT_EQ(packet["v"], 2);
  EXPECT_EQ(packet["regions"].size(), 1u);
  EXPECT_EQ(packet["ink_text"][0]["id"], "p0r" + std::to_string(*state.strokesByPage[0][0]->id));
  EXPECT_EQ(packet["crop_x"], 79);  // scale 1 at 768 wide: 100 - 1.04 (the ink's width) - 20, rounded

  root.setContent(ui::box({}));
  root.flush();
  EXPECT_FALSE(state.captureCanvas);
}

TEST_F(PageContextOnHub, AWrongTypedFlagSlotShowsNoFlagsAndIsNotRewritten) {
  for (const char* slot : {R"([{"k": 1.5}])", R"([{"l": 5}])", R"([{"k": 1e300, "l": "x"}])", R"([{"l": "a", "t": 7}])"}) {
    SCOPED_TRACE(slot);
    app::test::run(app::storageSaveOscalScript(0, slot));
    state.flagsByPage.clear();
    app::test::run(state.loadPageFlags(0));
    EXPECT_TRUE(state.currentPageFlags().empty());
    app::AppState& again = reopened();
    app::test::run(again.loadPageFlags(0));
    EXPECT_TRUE(again.currentPageFlags().empty());
    EXPECT_EQ(app::test::run(app::storageLoadOscalScript(0)), slot);
  }
  EXPECT_EQ(app::PageFlag::fromJson(nlohmann::json::parse(R"({"k": 18446744073709551615})")).kind, app::FlagKind::book);
  EXPECT_EQ(app::PageFlag::fromJson(nlohmann::json::parse(R"({"k": -5})")).kind, app::FlagKind::link);
}

TEST_F(PageContextOnHub, AHiddenBoardLiesOnThePagesRightOfTheGutter) {
  state.drawCmds = {tutor::DrawCmd_Rect{0, 0, 1024, 768, "#FF2E7D77", true, 0}};
  state.boardPage = 0;
  state.whiteboardVisible = false;
  state.notifyListeners();
  root.flush();
  auto image = root.render(1);
  // The page starts below the 56 px title band; the gutter is the margin line, 58 px at scale 1.
  EXPECT_EQ(image->pixel(400, 300), 0xFF2E7D77u);
  EXPECT_NE(image->pixel(30, 300), 0xFF2E7D77u);
  // Shown in its panel beside the page (landscape), it is not repeated on the page.
  root.resize({1280, 800});
  state.whiteboardVisible = true;
  state.notifyListeners();
  root.flush();
  image = root.render(1);
  EXPECT_NE(image->pixel(100, 300), 0xFF2E7D77u);
  EXPECT_EQ(image->pixel(1000, 300), 0xFF2E7D77u);
}

}  // namespace
}  // namespace plumo::canvas

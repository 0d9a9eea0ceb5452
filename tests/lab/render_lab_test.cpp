// The render lab: its stroke generators, the zoomable board's limits, the sample boards replayed
// through the real board engine, and the page rendered headless.
#include "experiments/render_lab.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "canvas/page/view_transform.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::experiments {
namespace {

template <class T>
T run(async::Task<T>&& t) {
  return async::runUntilDone(t);
}

// Points the asset lookup at the build's own assets for each test, since the boards are loaded by
// asset name.
class RenderLab : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  void TearDown() override { unsetenv("PLUMO_ASSETS_DIR"); }
};

// 44 samples leave 43 gaps across the 372 from x 14 to 386. Even spacing would make each about
// 8.65; here the first is about 0.29 and the last about 16.3. The stroke stays on y 46, half of
// the height 92.
TEST_F(RenderLab, TheAcceleratingStrokeSpacesItsSamplesEverWider) {
  auto pts = inkAccel(400, 92);
  ASSERT_EQ(pts.size(), 44u);
  EXPECT_DOUBLE_EQ(pts.front().x, 14);
  EXPECT_DOUBLE_EQ(pts.back().x, 386);
  EXPECT_NEAR(pts[1].x - pts[0].x, 0.29, 0.005);
  EXPECT_NEAR(pts[43].x - pts[42].x, 16.3, 0.05);
  EXPECT_EQ(pts[0].w, 4.2);
  for (const auto& p : pts) EXPECT_EQ(p.y, 46);
}

TEST_F(RenderLab, TheOtherStrokesStartAndEndOnTheCentreLine) {
  auto dot = inkDot(400, 92);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(dot[0].x, 200);
  EXPECT_EQ(dot[0].w, 7);
  // The ends are compared with a tolerance, not exactly, so that rounding in the computed
  // coordinates does not matter.
  auto curve = inkCurve(400, 92);
  ASSERT_EQ(curve.size(), 52u);
  EXPECT_NEAR(curve.front().y, 46, 1e-9);
  EXPECT_NEAR(curve.back().y, 46, 1e-9);
  auto loop = inkLoop(400, 92);
  ASSERT_EQ(loop.size(), 96u);
  // First and last sample coincide, so the loop is closed, and it begins at the middle of the
  // width.
  EXPECT_NEAR(loop.front().x, loop.back().x, 1e-9);
  EXPECT_NEAR(loop.front().y, loop.back().y, 1e-9);
  EXPECT_NEAR(loop.front().x, 200, 1e-9);
}

TEST_F(RenderLab, BoardsZoomOneToEightTimesAndPanAtMost120PastAnEdge) {
  const ui::Size box{400, 300};
  // The factor multiplies the current zoom and the result is then clamped: 1 × 20 stops at 8, and
  // 8 × 0.01 = 0.08 is raised to 1.
  auto m = boardZoomedAbout(ui::Matrix::identity(), 20, {0, 0}, box);
  EXPECT_EQ(canvas::zoomOf(m), 8);
  m = boardZoomedAbout(m, 0.01, {0, 0}, box);
  EXPECT_EQ(canvas::zoomOf(m), 1);
  // At zoom 1 the board exactly fills its box, so the 120 of slack is all the movement there is in
  // either direction.
  m = boardPanned(ui::Matrix::identity(), {500, -500}, box);
  EXPECT_EQ(m.m.x0, 120);
  EXPECT_EQ(m.m.y0, -120);
  // The point under the focus must stay put: 200 - 2 × 200 = -200 and 150 - 2 × 150 = -150.
  m = boardZoomedAbout(ui::Matrix::identity(), 2, {200, 150}, box);  // about the centre
  EXPECT_EQ(m.m.x0, -200);
  EXPECT_EQ(m.m.y0, -150);
}

TEST_F(RenderLab, SampleBoardsReplayThroughTheBoardEngine) {
  auto stroke = run(replayBoard(kStrokeSampleAsset));
  EXPECT_GT(stroke.size(), 100u);
  auto tamil = run(replayBoard(kTamilBoardAsset));
  EXPECT_TRUE(std::any_of(tamil.begin(), tamil.end(),
                          [](const auto& c) { return std::holds_alternative<tutor::DrawCmd_NativeText>(c); }));
  // The failure to load surfaces when the task is run to its end, as an exception the caller can
  // catch.
  EXPECT_THROW(run(replayBoard("wbc/samples/missing.wbk")), std::runtime_error);
  auto headings = tamilHeadings();
  ASSERT_EQ(headings.size(), 3u);
  // std::get throws if the command holds another kind, so this line checks the kind of the heading
  // as well as its position.
  EXPECT_EQ(std::get<tutor::DrawCmd_NativeText>(headings[1]).y, 180);
}

TEST_F(RenderLab, ThePageShowsEveryCard) {
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  // Tall enough for the cards to be laid out one below the other without scrolling.
  root.resize({900, 6000});
  root.setContent(renderLabPage({}));
  root.render(1);
  std::string dump = root.semanticDump();
  for (const char* title : {"Ink strokes \xE2\x80\x94 buildInkStrokePath", "Multilingual text",
                            "Whiteboard renderer (real board path)", "Math \xE2\x80\x94 Plumo TeX",
                            "Multilingual + math together", "uniform strokes"})
    EXPECT_NE(dump.find(title), std::string::npos) << title;
  // A card's title can be present although its content failed, so the error texts are looked for
  // separately.
  EXPECT_EQ(dump.find("Board load failed"), std::string::npos);
  EXPECT_EQ(dump.find("render error"), std::string::npos);
}

// The pixels of a rectangle of the rendered page.
std::vector<uint32_t> pixels(ui::UiRoot& root, ui::Rect r) {
  // Renders afresh on each call, so the pixels reflect whatever state the page is in now. The
  // right and bottom edges are excluded, which gives every rectangle of one size the same number
  // of pixels.
  auto image = root.render(1);
  std::vector<uint32_t> out;
  for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y)
    for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) out.push_back(image->pixel(x, y));
  return out;
}

// Gives the first node whose label matches exactly, or nothing, so callers must check before using
// the rectangle.
std::optional<ui::Rect> rectOf(ui::UiRoot& root, const std::string& label) {
  for (const auto& n : root.semantics())
    if (n.label == label) return n.rect;
  return std::nullopt;
}

TEST_F(RenderLab, TheInkSwitchRepaintsTheBoardsInPlaceKeepingTheirZoom) {
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({700, 5000});
  root.setContent(renderLabPage({}));
  root.flush();
  // Both rectangles are read before anything changes; the board is located from the caption and
  // the switch is clicked at its centre.
  auto caption = rectOf(root, "Stroke font \xE2\x80\x94 Latin h1/h2/p (single-line handwriting glyphs)");
  auto toggle = rectOf(root, "Ink strokes");
  ASSERT_TRUE(caption && toggle);
  // The first board lies under its caption, as wide as the card's content.
  ui::Rect board{caption->x, caption->y + caption->height + 12, 300, 150};
  auto plain = pixels(root, board);

  ui::Point inBoard{board.x + 100, board.y + 60};
  // A scroll over the board is taken as a zoom by the board itself. The fake clock runs nothing on
  // its own, so runDue() lets work that is due happen before the pixels are read.
  root.dispatchPointer({.phase = ui::PointerPhase::scroll, .position = inBoard, .scrollDelta = {0, -200}});
  clock.runDue();
  auto zoomed = pixels(root, board);
  EXPECT_NE(zoomed, plain);
  EXPECT_EQ(rectOf(root, "Stroke font \xE2\x80\x94 Latin h1/h2/p (single-line handwriting glyphs)"), caption)
      << "the board zoomed, the page did not scroll";

  // Clicks the switch with a press and a release at the same point, then runs what is due.
  auto flip = [&] {
    ui::Point at{toggle->x + toggle->width / 2, toggle->y + toggle->height / 2};
    root.dispatchPointer({.phase = ui::PointerPhase::down, .position = at});
    root.dispatchPointer({.phase = ui::PointerPhase::up, .position = at});
    clock.runDue();
  };
  flip();
  EXPECT_NE(root.semanticDump().find("pressure-tapered ink"), std::string::npos);
  // Differs from the zoomed picture through the ink style alone; the next flip has to undo exactly
  // that.
  auto inked = pixels(root, board);
  EXPECT_NE(inked, zoomed);
  flip();
  // Pixel equality with the earlier zoomed picture is the proof that the zoom survived both flips:
  // a board rebuilt at zoom 1 would match the plain picture instead.
  EXPECT_EQ(pixels(root, board), zoomed) << "back to uniform strokes at the same zoom";
  // Replaces the page with an empty box, and flush() applies the change while the root and the
  // clock both still exist.
  root.setContent(ui::box({}));
  root.flush();
}

}  // namespace
}  // namespace plumo::experiments

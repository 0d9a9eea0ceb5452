// The lesson page's own controls on a real state: the tutor panel's "Show Ruvo the page" takes a
// photo down the hub's capture path, and the scroll bar beside the page moves it without ink.
#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "tests/desk/lesson/lesson_canvas_fixture.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

constexpr const char* kShowPage = "Show Ruvo the page";

struct LessonPageControls : LessonCanvasTest {
  // The tutor panel opened from the toolkit while the tutor is connected.
  ui::UiRoot& showWithPanel(LessonCanvasProps p) {
    state.ruvoConnected = true;
    auto& r = show(std::move(p));
    test::tap(r, *test::find(r, "button", "Ruvo"));
    clock.advance(async::Millis(300));  // the panel has come in
    r.flush();
    return r;
  }
  // A lesson of `count` paragraphs, far taller than the view.
  static Json longDoc(int count) {
    Json blocks = Json::array();
    for (int i = 0; i < count; ++i)
      blocks.push_back({{"id", "p" + std::to_string(i)}, {"type", "paragraph"}, {"data", {{"text", paragraph(i)}}}});
    return Json{{"blocks", blocks}};
  }
  static std::string paragraph(int i) { return "Paragraph " + std::to_string(i) + " says heat flows from hot to cold."; }
  double topOf(int i) { return test::find(*root, "text", paragraph(i))->rect.y; }
  // How dark the scroll bar's column is at y: the thumb darkens the paper there.
  bool thumbAt(double y) {
    auto img = root->render(1);
    uint32_t px = img->pixel(1000 - 6, static_cast<int>(y));
    return ((px >> 16) & 0xFF) < 0xC0;
  }
};

TEST_F(LessonPageControls, ShowRuvoThePageSendsThePhotoDownTheCapturePath) {
  std::vector<std::vector<uint8_t>> built;
  state.captureHooks.buildPhotoPayload = [&](std::vector<uint8_t> photo, std::optional<app::PhotoBaseline>)
      -> async::Task<std::optional<app::PhotoPayloadResult>> {
    built.push_back(std::move(photo));
    co_return std::nullopt;
  };
  std::optional<std::vector<uint8_t>> photo = std::vector<uint8_t>{0xFF, 0xD8, 0xFF};
  int pagesOpened = 0;
  LessonCanvasProps p = props();
  p.takePhoto = [&](ui::UiRoot&) -> async::Task<std::optional<std::vector<uint8_t>>> {
    ++pagesOpened;
    co_return photo;
  };
  auto& r = showWithPanel(p);
  auto camera = test::find(r, "button", kShowPage);
  ASSERT_TRUE(camera) << r.semanticDump();
  test::tap(r, *camera);
  ASSERT_TRUE(until([&] { return !built.empty(); }));
  EXPECT_EQ(built[0], *photo);

  photo.reset();  // the student closed the camera page: nothing goes
  test::tap(r, *test::find(r, "button", kShowPage));
  ASSERT_TRUE(until([&] { return pagesOpened == 2; }));
  EXPECT_EQ(built.size(), 1u);
}

TEST_F(LessonPageControls, DraggingTheScrollThumbScrollsThePageAndDrawsNoInk) {
  LessonCanvasProps p = props();
  p.document = longDoc(150);
  auto& r = show(p);
  state.brush.tool = app::BrushTool::pen;  // as the toolkit would: the screen rebuilds for ink
  r.setContent(lessonCanvas(p));
  r.flush();
  ASSERT_TRUE(thumbAt(20));
  EXPECT_FALSE(thumbAt(1150));
  const double before = topOf(0);

  penDrag({1000 - 6, 20}, {1000 - 6, 420});
  const double moved = before - topOf(0);
  EXPECT_GT(moved, 400) << "the content moves further than the thumb";
  EXPECT_FALSE(thumbAt(20));
  EXPECT_TRUE(state.loadLessonInk(42).empty());

  // A press on the track below the thumb moves on by most of a page.
  test::pointerAt(r, ui::PointerPhase::down, {1000 - 6, 1150});
  test::pointerAt(r, ui::PointerPhase::up, {1000 - 6, 1150});
  r.flush();
  EXPECT_NEAR(before - topOf(0) - moved, 0.8 * 1200, 1);
}

}  // namespace
}  // namespace plumo::desk

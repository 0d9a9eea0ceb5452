// The lesson in a real GTK window over the real engine, a fresh data directory and the fake
// learning service: pressing play tints the cued sentence; a pen underline under a phrase is
// stored, and after a restart (a new state on the same data, a new window) it is painted under the
// same words again. Skips without a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "app/state/app_state.h"
#include "desk/lesson/lesson_overlay.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/desk/semantics.h"
#include "tests/support/window_app.h"
#include "ui/gtk_host.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

using app::Json;
using ui::El;

const char* kParagraph = "Heat flows from the hot body to the cold one until both are equally warm.";

class LessonWindow : public app::test::DeskTest {
 protected:
  void SetUp() override {
    if (auto why = plumo::test::cannotShowWindows()) GTEST_SKIP() << *why;
    Json item{{"id", 42}, {"title", "Heat"}, {"type", "lesson"},
              {"content", {{"blocks", Json::array({{{"id", "p1"}, {"type", "paragraph"}, {"data", {{"text", kParagraph}}}}})}}}};
    Json track{{"curriculumItemId", 42}, {"lang", "en"}, {"voices", {"en_f"}},
               {"anchors", {{"p1", {{"text", kParagraph}, {"start", 0}, {"section_title", "Heat"}, {"sentences", {{0, 74}}}}}}},
               {"sections", {{{"beats", {{{"beatId", "b1"}, {"say", "Heat flows from hot to cold."},
                                           {"cues", {{{"do", "highlight"}, {"anchor", "p1"}, {"sentence", 1}}}}},
                                          {{"beatId", "b2"}, {"say", "Until both are equally warm."}}}}}}}};
    for (int i = 0; i < 2; ++i) fake.on("GET /api/v1/courses/7/items/42", 200, item.dump());
    fake.on("GET /api/v1/courses/7/items/42/lesson", 200, track.dump());
  }
  ~LessonWindow() override { closeWindow(); }

  ui::UiRoot& openWindow(app::AppState& s) {
    s.resolvedCourseId = 7;
    s.setLessonTarget(42);
    root_ = std::make_unique<ui::UiRoot>(clock);
    host_ = std::make_unique<ui::GtkHost>(*root_);
    window_.emplace(host_->widget(), 1000, 800);
    state_ = &s;
    root_->setContent(content());
    pumpUntil([&] { return root_->viewSize().width >= 1000 && root_->viewSize().height >= 800; });
    return *root_;
  }
  El content() {
    return lessonOverlay({.state = state_, .onBack = [] {}, .media = [] { return std::unique_ptr<LessonMediaPlayer>(); }});
  }
  // The host lets go of its widget before the window goes; the root, which both painted from, last.
  void closeWindow() {
    host_.reset();
    window_.reset();
    root_.reset();
  }
  bool until(const std::function<bool()>& f) {
    return pumpUntil([&] {
      clock.runDue();
      root_->flush();
      return f();
    });
  }
  // Dark pixels along the row y between x0 and x1 of a fresh rendering.
  int darkAlong(double y, double x0, double x1) {
    auto img = root_->render(1);
    int n = 0;
    for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
      uint32_t p = img->pixel(x, static_cast<int>(y));
      if (((p >> 16) & 0xFF) < 90 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) < 90) ++n;
    }
    return n;
  }
  void penLine(double x0, double x1, double y) {
    ui::PointerEvent e;
    e.kind = ui::PointerKind::pen;
    e.position = {x0, y};
    root_->dispatchPointer(e);
    for (int i = 1; i <= 20; ++i) {
      clock.advance(async::Millis(8));
      e.phase = ui::PointerPhase::move;
      e.position = {x0 + (x1 - x0) * i / 20.0, y};
      root_->dispatchPointer(e);
    }
    e.phase = ui::PointerPhase::up;
    root_->dispatchPointer(e);
    root_->flush();
  }

  std::unique_ptr<ui::UiRoot> root_;
  std::unique_ptr<ui::GtkHost> host_;
  std::optional<plumo::test::TestWindow> window_;
  app::AppState* state_ = nullptr;
};

TEST_F(LessonWindow, PlayTintsTheSentenceAndAnUnderlineSurvivesARestart) {
  auto& r = openWindow(state);
  ASSERT_TRUE(until([&] { return test::find(r, "text", kParagraph).has_value(); })) << r.semanticDump();
  ASSERT_EQ(r.viewSize().width, 1000);
  auto para = *test::find(r, "text", kParagraph);
  auto img = r.render(1);
  uint32_t paper = img->pixel(static_cast<int>(para.rect.x) + 1, static_cast<int>(para.rect.y) + 4);

  test::tap(r, *test::find(r, "button", "Play"));
  ASSERT_TRUE(until([&] { return test::find(r, "button", "Pause").has_value(); }));
  clock.advance(async::Millis(100));
  r.flush();
  img = r.render(1);
  EXPECT_NE(img->pixel(static_cast<int>(para.rect.x) + 1, static_cast<int>(para.rect.y) + 4), paper);
  test::tap(r, *test::find(r, "button", "Pause"));

  // The pen, as the toolkit sets it; then an underline under "Heat flows".
  state.brush.tool = app::BrushTool::pen;
  r.setContent(content());
  r.flush();
  double y = para.rect.y + 21;
  int before = darkAlong(y, para.rect.x + 4, para.rect.x + 100);
  penLine(para.rect.x + 2, para.rect.x + 104, y);
  auto stored = state.loadLessonInk(42);
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].blockId);
  int with = darkAlong(y, para.rect.x + 4, para.rect.x + 100);
  EXPECT_GT(with, before + 40);
  closeWindow();

  // Restart: a new state on the same data directory, a new window.
  auto& restarted = fresh();
  auto& r2 = openWindow(restarted);
  ASSERT_TRUE(until([&] { return test::find(r2, "text", kParagraph).has_value(); })) << r2.semanticDump();
  clock.runDue();
  r2.flush();
  EXPECT_EQ(test::find(r2, "text", kParagraph)->rect, para.rect);
  auto back = restarted.loadLessonInk(42);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].charStart, stored[0].charStart);
  EXPECT_EQ(back[0].charEnd, stored[0].charEnd);
  EXPECT_GT(darkAlong(y, para.rect.x + 4, para.rect.x + 100), before + 40);  // painted under the same words
}

}  // namespace
}  // namespace plumo::desk

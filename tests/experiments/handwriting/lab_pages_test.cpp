// The two lab pages built and laid out headless on the fake clock: what each shows, writing in
// the handwriting lab's capture area with pointer events, and the writing lab on a scripted engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/async/fake_scheduler.h"
#include "experiments/handwriting_lab.h"
#include "experiments/writing_lab.h"
#include "ui/input.h"
#include "ui/root.h"

namespace plumo::experiments {
namespace {

namespace fs = std::filesystem;

// Holds one page at a time in a headless root on a fake clock. Tests set PLUMO_ASSETS_DIR before
// calling show, act through pointer events, and check the semantic tree rather than pixels.
class Pages : public ::testing::Test {
 protected:
  Pages() : scoped(clock) {}
  ~Pages() override {
    // The page goes first, while the clock and the scheduler scope are still alive; the variable
    // is then cleared so that it does not leak into the next test.
    root.reset();
    ::unsetenv("PLUMO_ASSETS_DIR");
  }
  void show(ui::El page) {
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({900, 900});
    root->setContent(std::move(page));
    root->flush();
  }
  // A substring search over the whole dump, so part of a label is enough to match.
  bool shows(const std::string& text) { return root->semanticDump().find(text) != std::string::npos; }
  // Returns the first node with the role; an empty label accepts any. Nothing found gives nullopt,
  // which tests also use to check that a button is absent.
  std::optional<ui::Rect> rectOf(const std::string& role, const std::string& label = "") {
    for (const auto& s : root->semantics())
      if (s.role == role && (label.empty() || s.label == label)) return s.rect;
    return std::nullopt;
  }
  void pointer(ui::PointerPhase phase, double x, double y) {
    // Each event is flushed on its own, so the next one meets a page that has already reacted.
    root->dispatchPointer({.phase = phase, .kind = ui::PointerKind::mouse, .position = {x, y}});
    root->flush();
  }
  void tap(const std::string& label) {
    auto r = rectOf("button", label);
    // A missing button fails the test but returns only from this helper, so the caller carries on.
    ASSERT_TRUE(r) << root->semanticDump();
    pointer(ui::PointerPhase::down, r->x + r->width / 2, r->y + r->height / 2);
    pointer(ui::PointerPhase::up, r->x + r->width / 2, r->y + r->height / 2);
    // Fake time, so whatever the tap set going on this clock gets 400 ms without a real wait.
    clock.advance(std::chrono::milliseconds(400));
    root->flush();
  }

  // Declared before the scope and the root, which are both built on it, and so destroyed after
  // them.
  async::FakeScheduler clock;
  async::ScopedScheduler scoped;
  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(Pages, TheHandwritingLabShowsTheSentenceAndTheCaptureCardsAppearOnceWritten) {
  ::setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1);
  show(handwritingLabPage({}));
  for (const char* t : {"HANDWRITING-PARITY LAB", "Human-like stroke writing", "Linear", "Curvature \u00b7 v\u221dR^\u2153", "4.0s",
                        "Capture \u2014 write here (multiple strokes ok)"})
    EXPECT_TRUE(shows(t)) << t << "\n" << root->semanticDump();
  // The sentence has loaded by the first flush, while the replay cards wait for a finished stroke.
  EXPECT_FALSE(shows("loading board"));
  EXPECT_FALSE(shows("Replay \u2014 same geometry"));
  auto area = rectOf("capture area");
  ASSERT_TRUE(area);
  pointer(ui::PointerPhase::down, area->x + 40, area->y + 40);
  // The moves run 120 px to the right and end at x + 160, where the wheel event then lands.
  for (int i = 1; i <= 20; ++i) pointer(ui::PointerPhase::move, area->x + 40 + 6 * i, area->y + 40 + (i % 4));
  // A wheel turned while the pen is down does not move the page.
  root->dispatchPointer({.phase = ui::PointerPhase::scroll, .kind = ui::PointerKind::mouse,
                         .position = {area->x + 160, area->y + 40}, .scrollDelta = {0, 300}});
  // Two 50 ms steps with a move between them give a scroll time to show before the position is
  // compared.
  clock.advance(std::chrono::milliseconds(50));
  root->flush();
  pointer(ui::PointerPhase::move, area->x + 180, area->y + 42);
  clock.advance(std::chrono::milliseconds(50));
  root->flush();
  EXPECT_EQ(rectOf("capture area")->y, area->y);
  pointer(ui::PointerPhase::up, area->x + 180, area->y + 42);
  root->resize({900, 3000});  // every card in view
  root->flush();
  for (const char* t : {"Replay \u2014 same geometry, same duration, three easings", "Speed profile of the last stroke (normalized)",
                        "Last stroke", "peak / mean", "Power-law"})
    EXPECT_TRUE(shows(t)) << t << "\n" << root->semanticDump();
  tap("Clear");
  EXPECT_FALSE(shows("Last stroke"));
}

TEST_F(Pages, WithoutItsAssetTheSentenceCardStaysLoading) {
  ::setenv("PLUMO_ASSETS_DIR", "/nonexistent/assets", 1);
  // The load failure is printed while the page is being built, so capture has to start before
  // show.
  testing::internal::CaptureStdout();
  show(handwritingLabPage({}));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(shows("loading board\u2026"));
  EXPECT_EQ(out.rfind("[HandwritingLab] sentence board: ", 0), 0u) << out;
}

TEST_F(Pages, TheWritingLabShowsItsBannerCardAndButtons) {
  // The test keeps the resolving end of the task, so it decides when the recognizer finishes
  // loading and can look at the page before and after.
  auto [loaded, load] = async::makePending<void>();
  // Shared ownership lets the engine's callable be copied while every copy refers to the same
  // task. The task is moved out when awaited, so it serves a single load.
  auto shared = std::make_shared<async::Task<void>>(std::move(loaded));
  handwriting::WritingLabEngine engine;
  engine.inkwriteLoad = [shared](std::vector<uint8_t>, std::string, std::string) -> async::Task<void> {
    co_await std::move(*shared);
  };
  // The process id keeps test runs going at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("plumo_wl_page_" + std::to_string(::getpid()));
  fs::create_directories(dir / "models");
  // One byte per file is enough, as the scripted load ignores the contents.
  for (const char* f : {"tessary-text-ctc-v0.1.0.onnx", "tessary-text-ctc-v0.1.0.charset.txt", "tessary-charlm-order6-v0.1.0.json"})
    std::ofstream(dir / "models" / f) << "x";
  handwriting::WritingLabSettings settings{dir.string(), (dir / "support").string()};
  // Both stores point at places without models, so the vision card offers a download whatever the
  // machine has.
  settings.routerStore = settings.latinStore = [] { return std::make_shared<canvas::ModelStore>("none", "none"); };
  testing::internal::CaptureStdout();
  show(writingLabPage({.engine = engine, .settings = settings}));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(shows("Loading recognizer\u2026"));
  load.resolve();
  // Resolving alone does not update the page; the flush brings the new banner in.
  root->flush();
  EXPECT_TRUE(shows("Write a line \u2014 recognition runs on pen-up.")) << root->semanticDump();
  EXPECT_TRUE(shows("Vision model not downloaded (27 MB)"));
  EXPECT_TRUE(rectOf("button", "Fetch"));
  EXPECT_TRUE(rectOf("button", "Clear"));
  EXPECT_FALSE(rectOf("button", "Accept"));
  EXPECT_TRUE(rectOf("writing surface"));
  // The page is torn down before the folder it was given is removed.
  root.reset();
  fs::remove_all(dir);
}

// A pane keeping its finished strokes paints exactly what painting every stroke gives, frame after
// frame, also when the time goes back or the strokes change.
TEST(ReplayPaneImage, PaintsWhatAFullRepaintPaints) {
  std::vector<handwriting::LabStroke> strokes;
  for (int s = 0; s < 12; ++s) {
    handwriting::LabStroke st;
    for (int i = 0; i < 30; ++i) {
      double u = i / 29.0;
      st.points.push_back({s * 20 + 15 * u, 10 * std::sin(6 * u + s)});
      // Times grow with the square of the position, so the pen speeds up along the stroke instead
      // of moving evenly.
      st.times.push_back(300 * u * u);
    }
    strokes.push_back(std::move(st));
  }
  // Paints onto a fresh 200 by 120 image and returns its raw bytes. Cairo needs the flush before
  // its memory is read directly, and the bytes are copied out before the surface is destroyed.
  auto pixels = [](const std::function<void(cairo_t*)>& paint) {
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 120);
    cairo_t* cr = cairo_create(img);
    paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(img);
    const unsigned char* d = cairo_image_surface_get_data(img);
    std::string out(reinterpret_cast<const char*>(d), static_cast<size_t>(cairo_image_surface_get_stride(img)) * 120);
    cairo_surface_destroy(img);
    return out;
  };
  // One pane serves every frame, so strokes kept from earlier paints can affect later ones, which
  // is what the comparison is after.
  ReplayPane pane;
  auto timeline = handwriting::captureTimeline(strokes);
  int frames = 0;
  // 1500 and 1510 are nearly the same frame, 2600 to 900 goes backwards, and 1e9 lies beyond every
  // stroke. The timing model also alternates on the same pane.
  for (double t : {0.0, 150.0, 700.0, 1500.0, 1510.0, 2600.0, 900.0, 5200.0, 1e9}) {
    for (auto m : {handwriting::TimingModel::human, handwriting::TimingModel::power}) {
      auto cached = pixels([&](cairo_t* cr) { pane.paint(cr, {200, 120}, timeline, m, t, 0xFFF1EBDD, 0xFF1C1C1E); });
      auto full = pixels([&](cairo_t* cr) { paintReplay(cr, {200, 120}, timeline, m, t, 0xFFF1EBDD, 0xFF1C1C1E); });
      // Compared as a bool, so a failure prints the time and not the whole image.
      EXPECT_TRUE(cached == full) << "t " << t;
      ++frames;
    }
  }
  // The pane last painted all twelve strokes, so one kept from the old timeline would show up
  // here.
  strokes.pop_back();  // a new timeline
  timeline = handwriting::captureTimeline(strokes);
  auto cached = pixels([&](cairo_t* cr) { pane.paint(cr, {200, 120}, timeline, handwriting::TimingModel::human, 1e9, 0xFFF1EBDD, 0xFF1C1C1E); });
  auto full = pixels([&](cairo_t* cr) { paintReplay(cr, {200, 120}, timeline, handwriting::TimingModel::human, 1e9, 0xFFF1EBDD, 0xFF1C1C1E); });
  EXPECT_TRUE(cached == full);
  // Nine times with two models each, which confirms that both loops ran in full.
  EXPECT_EQ(frames, 18);
}

}  // namespace
}  // namespace plumo::experiments

/*
 * Drives the page state through its life: construct, start with a host, lay out, ask for a page's
 * layers, stop. Ink shaping and the clock are replaced by fixed functions, and the host by
 * callbacks that may record what they receive. Layers are painted onto Cairo image surfaces and
 * single pixels are read back, which shows what was really drawn. The later tests change or
 * destroy the sources after the layers are built, to prove that the layers keep what they need.
 */
#include "canvas/page/canvas_page_state.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "app/log/log.h"
#include "tests/canvas/main_loop.h"

namespace plumo::canvas {
namespace {

using app::BrushConfig;
using app::BrushSize;
using app::BrushTool;

// Stands in for ink shaping: one point out for each sample in, at the largest radius, so a test
// can predict exactly how many points a live stroke has.
std::vector<app::SP> echo(const std::vector<RawSample>& raw, double maxR, double) {
  std::vector<app::SP> out;
  for (const auto& s : raw) out.push_back({s.x, s.y, maxR});
  return out;
}

struct HostLog {
  std::vector<bool> lent;
  std::vector<std::string> surfaces;
  int rebuilds = 0;
  // The callbacks keep a pointer to this log, so it must outlive the state given the host. Tests
  // declare the log before the state for that reason.
  CanvasHost host(std::optional<std::string> notebook) {
    CanvasHost h;
    h.lendHooks = [this](bool on, app::PageCapture) { lent.push_back(on); };
    h.ruvoSurfaceQuietly = [this](const std::string& s) { surfaces.push_back(s); };
    h.openNotebookId = [notebook] { return notebook; };
    h.touchDrawDefault = [] { return true; };
    h.rebuild = [this] { ++rebuilds; };
    return h;
  }
};

// Whether the loader succeeds or throws, start must end the progress display, report the surface
// and ask for one rebuild. A throw costs only the program and one warning.
TEST(CanvasPageState, StartsWithOrWithoutTheInkProgramAndNeverSpinsForEver) {
  std::vector<app::LogRecord> records;
  app::Log::setSink([&](const app::LogRecord& r) { records.push_back(r); });
  struct Case {
    const char* name;
    CanvasPageState::InkLoader loader;
    std::optional<std::string> notebook;
    bool program;
    const char* surface;
  } cases[] = {
      {"prepared", prepareInkProgram, "nb-1", true, "notebook:nb-1"},
      {"cannot prepare", []() -> std::shared_ptr<const InkProgram> { throw std::runtime_error("no asset"); },
       std::nullopt, false, "notebook:?"},
  };
  for (auto& c : cases) {
    // The sink is shared by both cases, so the earlier case's records must not count here.
    records.clear();
    HostLog log;
    CanvasPageState state(echo, [] { return int64_t{0}; }, c.loader);
    EXPECT_TRUE(state.showsProgress()) << c.name;
    state.start(log.host(c.notebook));
    EXPECT_FALSE(state.showsProgress()) << c.name;
    EXPECT_EQ(state.inkProgram() != nullptr, c.program) << c.name;
    EXPECT_EQ(log.surfaces, std::vector<std::string>{c.surface}) << c.name;
    EXPECT_TRUE(state.touchDraws());
    EXPECT_EQ(log.rebuilds, 1);
    EXPECT_EQ(records.size(), c.program ? 0u : 1u) << c.name;
    if (!c.program) {
      EXPECT_EQ(records[0].level, app::LogLevel::warn);
    }
    state.stop();
    state.stop();  // a second stop withdraws nothing more
    // The hooks are lent once by start and withdrawn once, though stop ran twice.
    EXPECT_EQ(log.lent, (std::vector<bool>{true, false})) << c.name;
  }
  // The sink refers to the local records vector, so it has to be removed before the test returns.
  app::Log::resetSink();
}

TEST(CanvasPageState, WithoutAProgramCommittedInkStillShows) {
  CanvasPageState state(echo, [] { return int64_t{0}; },
                        []() -> std::shared_ptr<const InkProgram> { throw std::runtime_error("x"); });
  // Swallows the warning that the failing loader causes during start.
  app::Log::setSink([](const app::LogRecord&) {});
  state.start({});
  app::Log::resetSink();
  state.layout(768, 1024, 0, 0);
  app::CommittedStroke s;
  // Points run from x = 100 to 195 at y = 300, so the pixel read below at (150, 300) lies on the
  // middle of the line.
  for (int i = 0; i < 20; ++i) s.points.push_back({100.0 + i * 5, 300, 3});
  app::StrokeList strokes{app::makeStroke(s)}, marks;
  PageLayers layers = state.pageLayers(0, strokes, marks, BrushConfig{}, 1, {});
  SurfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 768, 1024));
  cairo_t* cr = cairo_create(img.get());
  layers.background.paint(cr, 768, 1024);
  cairo_destroy(cr);
  // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
  cairo_surface_flush(img.get());
  // Rows are a stride apart in bytes, which can exceed width times four, and a pixel takes four
  // bytes.
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(img.get()) +
                                         300 * cairo_image_surface_get_stride(img.get()) + 150 * 4);
  EXPECT_EQ(*px & 0xFFFFFF, 0x0D0D0Du);
}

TEST(CanvasPageState, PageLayersFollowTheLiveStrokeAndTheEraser) {
  CanvasPageState state(echo, [] { return int64_t{0}; });
  state.start({});
  state.layout(768, 1000, 0, 0);
  BrushConfig pen, eraser{BrushTool::eraser, BrushSize::small, 0};
  app::StrokeList strokes, marks;
  // Pages stack at a fixed pitch counted from zero, so this is the top of page index 2 and the
  // stroke starts 100 below it.
  double pageTwo = 2 * state.geometry().pitch;
  state.input().drawStart(100, pageTwo + 100, state.geometry(), 3, pen);

  PageLayers live = state.pageLayers(2, strokes, marks, pen, 1, {});
  ASSERT_TRUE(live.foreground);
  // With a pen the live stroke belongs to the foreground. A neighbouring page also gets a
  // foreground, but with nothing in it.
  EXPECT_EQ(live.foreground->live->size(), 1u);
  EXPECT_TRUE(live.background.live == nullptr || live.background.live->empty());
  EXPECT_EQ(live.background.raster, &state.raster());
  EXPECT_EQ(live.background.rasterKey, 2);
  EXPECT_TRUE(state.pageLayers(1, strokes, marks, pen, 1, {}).foreground->live->empty());

  // The brush passed here decides the layering, not the one the stroke began with: for an eraser
  // the live stroke moves into the background, alongside the committed ink, and the foreground
  // goes away.
  PageLayers erasing = state.pageLayers(2, strokes, marks, eraser, 1, {});
  EXPECT_FALSE(erasing.foreground);
  EXPECT_EQ(erasing.background.live->size(), 1u);
}

TEST(CanvasPageState, OverlaysComposeDebugBelowLasso) {
  CanvasPageState state(echo, [] { return int64_t{0}; });
  state.start({});
  std::vector<std::string> order;
  // One row with a real size gives the debug overlay something to outline.
  std::vector<bridge::RecognitionDto> rows(1);
  rows[0].width = 10;
  rows[0].height = 10;
  OverlayPainter lasso = [&](cairo_t*, double, double) { order.push_back("lasso"); };
  app::StrokeList none;
  SurfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50));
  cairo_t* cr = cairo_create(img.get());
  struct Case {
    bool debug;
    bool withLasso;
    bool overlay;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  // An overlay exists when debug or a lasso is on, and one painter covers both. The lasso must run
  // exactly once per paint when present and not at all otherwise.
  for (auto c : cases) {
    order.clear();
    PageOverlayInputs in{c.debug, &rows, "set-a", c.withLasso ? std::optional(lasso) : std::nullopt};
    PageLayers l = state.pageLayers(0, none, none, BrushConfig{}, 1, in);
    ASSERT_EQ(l.overlay.has_value(), c.overlay);
    if (l.overlay) (*l.overlay)(cr, 50, 50);
    EXPECT_EQ(order.size(), c.withLasso ? 1u : 0u);
  }
  // The lasso belongs to the live page only.
  PageOverlayInputs onlyLasso{false, nullptr, std::nullopt, lasso};
  EXPECT_FALSE(state.pageLayers(1, none, none, BrushConfig{}, 1, onlyLasso).overlay);
  cairo_destroy(cr);
}


// A horizontal pen line at height y, `points` long, 3 units thick.
app::StrokeRef lineAt(double y, int points = 20) {
  app::CommittedStroke s;
  for (int i = 0; i < points; ++i) s.points.push_back({100.0 + i * 5.0 / (points / 20.0), y, 3});
  return app::makeStroke(std::move(s));
}

struct Painted {
  SurfacePtr img{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 768, 1024)};
  // Background first, then foreground, so the live stroke lies over the committed ink.
  explicit Painted(const PageLayers& l) {
    cairo_t* cr = cairo_create(img.get());
    l.background.paint(cr, 768, 1024);
    if (l.foreground) l.foreground->paint(cr, 768, 1024);
    cairo_destroy(cr);
    cairo_surface_flush(img.get());
  }
  // The colour must match exactly, so a blended edge pixel counts as no ink. Sample the middle of
  // a stroke.
  bool inkAt(int x, int y) const {
    auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(img.get()) +
                                                 y * cairo_image_surface_get_stride(img.get()) + x * 4);
    return (*px & 0xFFFFFF) == 0x0D0D0Du;
  }
};

TEST(CanvasPageState, LayersPaintWhatTheyWereBuiltWithWhateverHappenedToItSince) {
  enum class Then { listReplaced, listDropped, screenGone };
  for (Then then : {Then::listReplaced, Then::listDropped, Then::screenGone}) {
    SCOPED_TRACE(static_cast<int>(then));
    auto state = std::make_unique<CanvasPageState>(echo, [] { return int64_t{0}; });
    state->start({});
    state->layout(768, 1024, 0, 0);
    // The half offsets put the point at the centre of pixel (100, 500), the one read below.
    state->input().drawStart(100.5, 500.5, state->geometry(), 1, BrushConfig{});
    std::map<int, app::StrokeList> byPage;  // as the hub keeps a notebook's pages
    byPage[0] = {lineAt(300)};
    auto marks = std::make_unique<app::StrokeList>(app::StrokeList{lineAt(400)});
    PageLayers layers = state->pageLayers(0, byPage[0], *marks, BrushConfig{}, 1, {});
    // Freed before painting in every case, so the layers cannot rely on the caller's list staying
    // alive.
    marks.reset();
    // The new list takes the same map slot, so layers that reread it would show the line at 600
    // and lose the one at 300.
    if (then == Then::listReplaced) byPage[0] = {lineAt(600), lineAt(700)};
    if (then == Then::listDropped) byPage.clear();  // a notebook switch
    // Destroys the raster and live input too, yet all three strokes must still paint.
    if (then == Then::screenGone) state.reset();

    Painted p(layers);
    EXPECT_TRUE(p.inkAt(150, 300));
    EXPECT_TRUE(p.inkAt(150, 400)) << "the tutor's marks";
    EXPECT_TRUE(p.inkAt(100, 500)) << "the live stroke";
    EXPECT_FALSE(p.inkAt(150, 600));
  }
}

TEST(CanvasPageState, AHeavyPageDrawnOnAWorkerOutlivesTheListAndTheLayersItCameFrom) {
  HostLog log;
  CanvasPageState state(echo, [] { return int64_t{0}; });
  state.start(log.host("nb-1"));
  state.layout(768, 1024, 0, 0);
  std::map<int, app::StrokeList> byPage;
  // 24 lines of 1000 points make 24,000 points, enough to send the drawing to a worker. They lie
  // at heights 100 to 790.
  for (int k = 0; k < 24; ++k) byPage[0].push_back(lineAt(100 + 30 * k, 1000));
  // Keeps the same strokes for the final check, since the map's list is cleared and later
  // replaced.
  const app::StrokeList shown = byPage[0];
  auto layers = std::make_unique<PageLayers>(state.pageLayers(0, byPage[0], {}, BrushConfig{}, 1, {}));
  byPage.clear();
  { Painted meanwhile(*layers); }
  ASSERT_TRUE(state.raster().drawing(0)) << "the page is drawn in bands on a worker";
  layers.reset();  // the screen rebuilt while the worker runs
  byPage[0] = {lineAt(900)};
  // The count is taken before waiting, because the rebuild request is the signal that the worker's
  // result has arrived.
  const int before = log.rebuilds;
  ASSERT_TRUE(testing::settle([&] { return log.rebuilds > before; }));

  EXPECT_FALSE(state.raster().drawing(0));
  Painted after(state.pageLayers(0, shown, {}, BrushConfig{}, 1, {}));
  // The last line, at y = 790, shows that the drawing reached the end of the list.
  EXPECT_TRUE(after.inkAt(150, 100 + 30 * 23));
  state.stop();
}

}  // namespace
}  // namespace plumo::canvas

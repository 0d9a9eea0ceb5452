/*
 * Turns a page's strokes and tutor marks into the painters the notebook screen shows, and ties the
 * screen's start and stop to its host. start() settles the ink program, lends the screen's hooks
 * and gives the raster cache its background painter; stop() takes these back. layout() sets the
 * geometry whose scale pageLayers() and paintAhead() use, so it must run before them. Both name
 * the open notebook to the raster cache before using it. TutorMarkStrokes works apart from the
 * page state: its list is handed to pageLayers() as the tutor marks.
 */
#include "canvas/page/canvas_page_state.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "app/log/log.h"
#include "tutor/marks/mark_resolution.h"
#include "canvas/page/tutor_page_context.h"

namespace plumo::canvas {

// Picks the page's marks by anchor, finds each one's row and draws the mark over the phrase's
// rectangle. There is one cached list, so a result for another page replaces it; the early returns
// leave it alone.
TutorMarkStrokes::List TutorMarkStrokes::forPage(int page, const std::vector<app::TutorMark>& marks,
                                                 const std::vector<bridge::RecognitionDto>* rows,
                                                 const RowsLoader& loadRows) {
  static const List kNone = std::make_shared<const app::StrokeList>();
  // The closing "r" keeps page 1 from taking page 12's marks: "p1r" is no prefix of "p12r3".
  const std::string prefix = "p" + std::to_string(page) + "r";
  std::vector<const app::TutorMark*> onPage;
  std::string markKey;
  for (const auto& m : marks) {
    if (!m.anchor.starts_with(prefix)) continue;
    if (!onPage.empty()) markKey += ";";
    markKey += m.anchor + "/" + app::name(m.mark) + "/" + m.phrase;
    onPage.push_back(&m);
  }
  if (onPage.empty()) return kNone;
  if (!rows || rows->empty()) {
    // The first request for a page inserts its key and loads. A later one with the same marks does
    // nothing, and changed marks ask again.
    auto [asked, first] = askedWith_.try_emplace(page, markKey);
    if ((first || asked->second != markKey) && loadRows) {
      // Stored before the call, so a rebuild set off by the loader already finds the key and does
      // not ask twice.
      asked->second = markKey;
      loadRows(page);
    }
    return kNone;
  }
  // Rows have arrived. Forgetting the request lets the page ask again should its rows be dropped
  // later.
  askedWith_.erase(page);

  // For page 2 with 5 rows the key starts "2|5|p2r", so a new row count or any changed mark misses
  // the cache.
  std::string key = std::to_string(page) + "|" + std::to_string(rows->size()) + "|" + markKey;
  if (key == key_) return cache_;
  app::StrokeList strokes;
  for (const app::TutorMark* m : onPage) {
    auto row = std::find_if(rows->begin(), rows->end(), [&](const bridge::RecognitionDto& r) {
      std::optional<std::string> id = rowIdFor(r, page);
      return id && *id == m->anchor;
    });
    // A mark without a matching row, or whose phrase yields no rectangle, is left out and the
    // others are still drawn.
    if (row == rows->end()) continue;
    std::optional<app::Rect> rect = app::rectForMark(*row, m->phrase);
    if (!rect) continue;
    bool highlight = m->mark == app::TutorMarkKind::highlight;
    for (auto& points : app::strokesForMark(m->mark, *rect)) {
      app::CommittedStroke s;
      s.points = std::move(points);
      s.color = highlight ? kTutorHighlightColor : kTutorLineColor;
      s.tool = highlight ? app::BrushTool::highlighter : app::BrushTool::pen;
      s.opacity = 1;
      strokes.push_back(app::makeStroke(std::move(s)));
    }
  }
  key_ = std::move(key);
  cache_ = std::make_shared<const app::StrokeList>(std::move(strokes));
  return cache_;
}

namespace {

// The standard lets the thread count be 0 when it is unknown, which becomes one band; 16 threads
// are held to 8.
int backgroundBands() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n == 0 ? 1u : n, 1u, 8u));
}

}  // namespace

CanvasPageState::CanvasPageState(StrokeInput::ProcessStroke process, StrokeInput::Clock nowMs, InkLoader loader)
    : input_(std::move(process), std::move(nowMs)), loader_(std::move(loader)) {}

void CanvasPageState::start(CanvasHost host) {
  host_ = std::move(host);
  started_ = true;
  try {
    inkProgram_ = loader_ ? loader_() : nullptr;
  } catch (const std::exception& e) {
    app::Log::w("Canvas", "ink program could not be prepared; drawing ink with the outline route", e.what());
    inkProgram_.reset();
  }
  // Settled either way: without a program the pages show with outline ink, never a spinner for good.
  inkSettled_ = true;
  if (host_.lendHooks) host_.lendHooks(true, host_.capture);
  if (host_.lendEscape) host_.lendEscape(host_.escape);
  if (host_.ruvoSurfaceQuietly) {
    std::optional<std::string> id = host_.openNotebookId ? host_.openNotebookId() : std::nullopt;
    host_.ruvoSurfaceQuietly("notebook:" + (id ? *id : std::string("?")));
  }
  touchDraws_ = host_.touchDrawDefault && host_.touchDrawDefault();
  // Heavy pages without an image are drawn off the UI thread, in bands over the processors.
  raster_->drawInBackground(
      [program = inkProgram_](cairo_surface_t* image, double atScale, std::span<const app::StrokeRef> list) {
        // The painter is made anew for each job, and the captured shared pointer keeps the program
        // alive for as long as the cache holds this function.
        PagePainter painter;
        painter.inkProgram = program.get();
        painter.drawCommittedInBands(image, atScale, list, backgroundBands());
      },
      host_.rebuild);
  if (host_.rebuild) host_.rebuild();
}

void CanvasPageState::paintAhead(int page, const std::function<const app::StrokeList&(int)>& strokesOf, int pageCount,
                                 double pageWidth, double pixelRatio) {
  raster_->setScope(notebookScope());
  // The following page is asked for before the previous one. On page 0 of 3 only page 1 is drawn
  // ahead.
  for (int next : {page + 1, page - 1}) {
    if (next < 0 || next >= pageCount) continue;
    raster_->paintAhead(strokesOf(next), next, pageWidth, geometry_.pageHeight, pixelRatio, geometry_.scale);
  }
}

std::string CanvasPageState::notebookScope() const {
  std::optional<std::string> id = host_.openNotebookId ? host_.openNotebookId() : std::nullopt;
  return id ? *id : std::string();
}

// Does nothing unless start() ran, so a second call is harmless. The host is cleared last because
// the hooks are withdrawn through it.
void CanvasPageState::stop() {
  if (!started_) return;
  started_ = false;
  raster_->drawInBackground({}, {});
  raster_->clear();
  if (host_.lendEscape) host_.lendEscape({});
  if (host_.lendHooks) host_.lendHooks(false, {});
  host_ = {};
}

void CanvasPageState::layout(double screenWidth, double screenHeight, double topSafe, double whiteboardInset) {
  geometry_ = PageGeometry::compute(screenWidth, screenHeight, topSafe, whiteboardInset);
}

PageLayers CanvasPageState::pageLayers(int page, const app::StrokeList& strokes, const app::StrokeList& tutorMarks,
                                       const app::BrushConfig& brush, double pixelRatio,
                                       const PageOverlayInputs& overlay) const {
  const bool livePage = page == input_.livePage();
  // The copies are made before any painter, since the painters hold plain pointers into them;
  // `held` must travel with the layers.
  auto held = std::make_shared<PageLayers::Held>(PageLayers::Held{
      strokes, tutorMarks, livePage ? input_.live() : std::vector<app::SP>{}, inkProgram_, raster_});
  const std::vector<app::SP>* live = &held->live;
  static const std::vector<app::SP> kNone;
  // An eraser's path goes to the background painter together with the committed ink, not to a
  // foreground above it.
  bool erasing = !live->empty() && brush.tool == app::BrushTool::eraser;
  const double s = geometry_.scale;

  raster_->setScope(notebookScope());  // another notebook's images never show
  PageLayers layers{held,
                    PagePainter{&held->strokes, erasing ? live : &kNone, held->program.get(), s, brush, true,
                                held->raster.get(), page, pixelRatio},
                    std::nullopt, std::nullopt};
  layers.background.rasterRevision = raster_->revision();
  if (!erasing)
    layers.foreground = PagePainter{&held->marks, live, held->program.get(), s, brush, false, nullptr, 0, 1};

  std::vector<OverlayPainter> painters;
  if (overlay.recognitionDebug && overlay.rows && !overlay.rows->empty()) {
    // Its own copy of the rows, for the same reason as the strokes.
    auto rows = std::make_shared<const std::vector<bridge::RecognitionDto>>(*overlay.rows);
    RecognitionDebugPainter debug{rows.get(), s, overlay.rowsLabel};
    painters.push_back([debug, rows](cairo_t* cr, double w, double h) { debug.paint(cr, w, h); });
  }
  if (overlay.whiteboard) painters.push_back(*overlay.whiteboard);
  if (overlay.lasso && page == input_.livePage()) painters.push_back(*overlay.lasso);
  // A single painter is used as it is, several are combined in the order they were added, and with
  // none the overlay stays empty.
  if (painters.size() == 1) {
    layers.overlay = painters.front();
  } else if (!painters.empty()) {
    layers.overlay = compoundPainter(std::move(painters));
  }
  return layers;
}

}  // namespace plumo::canvas

// What the notebook screen keeps between rebuilds: the stroke being drawn, the page geometry, the
// raster cache and the ink program, with the screen's start-up and shut-down. Toolkit-free: the
// hosting view feeds it geometry and pointer positions and asks it for each page's painters.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/canvas_fields.h"
#include "app/model/stroke_model.h"
#include "tutor/marks/tutor_marks.h"
#include "canvas/page/page_geometry.h"
#include "canvas/page/stroke_input.h"
#include "canvas/painting/ink_raster.h"
#include "canvas/painting/page_painter.h"
#include "canvas/painting/recognition_debug_painter.h"

namespace plumo::canvas {

// The state hub's side, as the screen needs it.
struct CanvasHost {
  // Lends the page capture (filled in by the screen) while the screen is shown; false withdraws it.
  std::function<void(bool lent, app::PageCapture capture)> lendHooks;
  std::function<void(const std::string& surface)> ruvoSurfaceQuietly;
  std::function<std::optional<std::string>()> openNotebookId;
  std::function<bool()> touchDrawDefault;
  std::function<void()> rebuild;
  // The screen's Escape handler, lent while it is shown; an empty function withdraws it.
  std::function<void(std::function<bool()> escape)> lendEscape;
  std::function<bool()> escape;  // filled in by the screen
  app::PageCapture capture;    // filled in by the screen
};

// The painters of one page, bottom to top. They read only what `held` keeps: the hub replaces or
// drops a page's list at any time (a notebook switch empties them all), and a paint may come
// after that, or after the screen's own state went.
struct PageLayers {
  struct Held {
    app::StrokeList strokes;
    app::StrokeList marks;
    std::vector<app::SP> live;
    std::shared_ptr<const InkProgram> program;
    std::shared_ptr<InkRaster> raster;
  };
  std::shared_ptr<const Held> held;
  PagePainter background;                 // paper and committed ink, from the raster cache
  std::optional<PagePainter> foreground;  // tutor marks and the live stroke; absent while erasing
  std::optional<OverlayPainter> overlay;
};

struct PageOverlayInputs {
  bool recognitionDebug = false;
  const std::vector<bridge::RecognitionDto>* rows = nullptr;
  std::optional<std::string> rowsLabel;
  std::optional<OverlayPainter> lasso;  // on the live page when a lasso or selection shows
  // The whiteboard's drawing laid onto the page while its panel is hidden, painted between the
  // two; none while the board has drawn nothing.
  std::optional<OverlayPainter> whiteboard = std::nullopt;
};

inline constexpr uint32_t kTutorHighlightColor = 0x66F6C445;
inline constexpr uint32_t kTutorLineColor = 0xCCE2606A;

// The tutor's marks on a page as ink. Rebuilt only when the page's marks or its number of
// recognised rows change; otherwise the same list object, so the foreground does not repaint.
class TutorMarkStrokes {
 public:
  using List = std::shared_ptr<const app::StrokeList>;
  using RowsLoader = std::function<void(int page)>;  // not awaited; the hub notifies on arrival

  // rows: the page's recognised rows, null when none are loaded.
  List forPage(int page, const std::vector<app::TutorMark>& marks, const std::vector<bridge::RecognitionDto>* rows,
               const RowsLoader& loadRows);

 private:
  std::string key_;
  List cache_;
  // The marks a page's rows were last asked for with: every load notifies, and the rebuild that
  // follows must not ask again for a page that simply has none.
  std::map<int, std::string> askedWith_;
};

class CanvasPageState {
 public:
  using InkLoader = std::function<std::shared_ptr<const InkProgram>()>;

  CanvasPageState(StrokeInput::ProcessStroke process, StrokeInput::Clock nowMs,
                  InkLoader loader = prepareInkProgram);

  void start(CanvasHost host);
  void stop();

  // Progress indicator instead of pages. Ends once the program is ready or has failed.
  bool showsProgress() const { return !inkSettled_; }
  const InkProgram* inkProgram() const { return inkProgram_.get(); }

  // Called on every build.
  void layout(double screenWidth, double screenHeight, double topSafe, double whiteboardInset);
  const PageGeometry& geometry() const { return geometry_; }

  StrokeInput& input() { return input_; }
  InkRaster& raster() { return *raster_; }
  bool touchDraws() const { return touchDraws_; }
  void setTouchDraws(bool on) { touchDraws_ = on; }

  // The layers keep their own copy of the lists (references to the same strokes), so a list the
  // caller replaces or drops afterwards is never read.
  PageLayers pageLayers(int page, const app::StrokeList& strokes, const app::StrokeList& tutorMarks,
                        const app::BrushConfig& brush, double pixelRatio, const PageOverlayInputs& overlay) const;
  // The current page's neighbours drawn ahead in the background, within the cache's bound.
  void paintAhead(int page, const std::function<const app::StrokeList&(int)>& strokesOf, int pageCount,
                  double pageWidth, double pixelRatio);

 private:
  StrokeInput input_;
  InkLoader loader_;
  std::shared_ptr<const InkProgram> inkProgram_;
  bool inkSettled_ = false;
  bool started_ = false;
  CanvasHost host_;
  PageGeometry geometry_;
  // Shared with the layers built from it, which may be painted after this state is gone.
  std::shared_ptr<InkRaster> raster_ = std::make_shared<InkRaster>();
  bool touchDraws_ = false;
  std::string notebookScope() const;
};

}  // namespace plumo::canvas

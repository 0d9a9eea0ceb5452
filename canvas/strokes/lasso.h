// Lasso selection on one page: the free-hand path, which strokes it takes, dragging, copying and
// deleting them, and the painter of the path and the selection boxes. The selection lives here
// only; every change to strokes is handed back as a request for the state hub, which records it.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/stroke_model.h"
#include "canvas/page/page_geometry.h"

namespace plumo::canvas {

struct LassoPoint {
  double x = 0, y = 0;
  bool operator==(const LassoPoint&) const = default;
};
using LassoPath = std::vector<LassoPoint>;

// Even-odd crossing rule over the polygon closed from its last point back to its first.
bool pointInPolygon(LassoPoint p, const LassoPath& polygon);
// At least one of the stroke's points inside a lasso of more than 2 points.
bool strokeInLasso(const app::CommittedStroke& stroke, const LassoPath& path);

inline constexpr uint32_t kLassoFillColor = 0x201E78FF;
inline constexpr uint32_t kLassoLineColor = 0xB41E78FF;
inline constexpr uint32_t kSelectionBoxLineColor = 0xDC1E78FF;
inline constexpr uint32_t kSelectionBoxFillColor = 0x181E78FF;

struct LassoPainter {
  std::shared_ptr<const LassoPath> path;            // compared by identity
  bool closed = false;
  std::shared_ptr<const app::StrokeList> selected;  // compared by identity
  LassoPoint dragOffset;
  double scale = 1;

  void paint(cairo_t* cr, double width, double height) const;
  bool shouldRepaint(const LassoPainter& old) const;
};

// What the hub is asked to do after a selection gesture.
struct MoveSelection {
  int page = 0;
  std::vector<int> indices;
  double dx = 0, dy = 0;
  int moving = 0;  // distinct indices that lie within the page's list: the strokes that move
};
struct CopySelection {
  int page = 0;
  app::StrokeList copies;
};
struct DeleteSelection {
  int page = 0;
  std::vector<int> indices;
};

class LassoSelection {
 public:
  using StrokesOf = std::function<const app::StrokeList&(int page)>;
  static constexpr double kGrabDistance = 30;
  static constexpr double kCopyOffset = 20;

  explicit LassoSelection(StrokesOf strokesOf) : strokesOf_(std::move(strokesOf)) {}

  void start(std::optional<PageHit> p);
  void update(std::optional<PageHit> p);
  // A selection drag that moved hands back its move; the caller waits for the hub, then calls
  // `moved` while the canvas is still shown.
  std::optional<MoveSelection> end();
  void moved(const MoveSelection& m);
  std::optional<CopySelection> copySelected();
  std::optional<DeleteSelection> deleteSelected();
  void clear();

  int livePage() const { return livePage_; }
  const LassoPath& path() const { return *path_; }
  bool closed() const { return closed_; }
  const std::vector<int>& selection() const { return selection_; }
  bool dragging() const { return dragging_; }
  LassoPoint dragOffset() const { return dragOffset_; }
  // The strokes at the selected indices that lie within the page's list, in selection order.
  app::StrokeList selectedStrokes() const;
  // On the live page while a lasso of 2 points or more, or a selection, shows.
  std::optional<LassoPainter> painter(double scale) const;

 private:
  void setPath(LassoPath p) { path_ = std::make_shared<const LassoPath>(std::move(p)); }
  void setSelection(std::vector<int> s);

  StrokesOf strokesOf_;
  int livePage_ = 0;
  std::shared_ptr<const LassoPath> path_ = std::make_shared<const LassoPath>();
  bool closed_ = false;
  std::vector<int> selection_;
  bool dragging_ = false;
  LassoPoint dragFrom_;
  LassoPoint dragOffset_;
  // The painter's selected list: the same object while the selected strokes stay the same.
  mutable std::shared_ptr<const app::StrokeList> selectedCache_ = std::make_shared<const app::StrokeList>();
};

}  // namespace plumo::canvas

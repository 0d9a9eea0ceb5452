// The student's ink on a lesson: each finished stroke tied to the characters under it, or at least
// to its block, so it moves with the text when the page reflows; undo and redo; the stored form.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/state/anchored_ink.h"
#include "app/model/stroke_model.h"
#include "desk/lesson/lesson_geometry.h"

namespace plumo::desk {

struct AnchoredStroke {
  app::CommittedStroke stroke;  // as drawn
  std::optional<std::string> blockId;
  int charStart = 0;
  int charEnd = 0;
  std::optional<app::Rect> spanAtAnchor;
  std::optional<app::Rect> spanNow;
  double blockTopAtAnchor = 0;

  static AnchoredStroke fromInk(const app::AnchoredInk& ink);
  app::AnchoredInk toInk() const;
  bool spanAnchored() const { return blockId && spanAtAnchor; }
};

inline bool isInkTool(app::BrushTool t) {
  return t == app::BrushTool::pencil || t == app::BrushTool::pen || t == app::BrushTool::highlighter ||
         t == app::BrushTool::eraser;
}

// A straight band of 21 points exactly as long as the box, 0.7 × its height thick (4…64).
std::vector<app::SP> highlightBand(const app::Rect& box);
app::CommittedStroke shiftY(const app::CommittedStroke& s, double dy);
// Moves (and, for a span at least 8 wide, scales within 0.5…2) the stroke from one span box to another.
app::CommittedStroke transformSpan(const app::CommittedStroke& s, const app::Rect& from, const app::Rect& to);

struct ResolvedSpan {
  std::string blockId;
  int start = 0;
  int end = 0;
  app::Rect box;
};
// The characters under a stroke, when it lies believably over one line of a block's text.
std::optional<ResolvedSpan> resolveSpan(const LessonGeometry& g, const std::vector<app::SP>& points);

// The annotations of one lesson screen, oldest first.
class LessonInk {
 public:
  // Stores the list; may throw. A failure is logged and the ink stays on screen.
  using Store = std::function<void(const std::vector<app::AnchoredInk>&)>;
  using Snap = std::function<std::optional<std::vector<app::SP>>(const std::vector<app::SP>&)>;

  explicit LessonInk(Store store = {}, Snap snap = {}) : store_(std::move(store)), snap_(std::move(snap)) {}

  void load(const std::vector<app::AnchoredInk>& stored);
  // A finished stroke of `tool`: a highlighter over text becomes a band on its span; a pen or pencil
  // shape is snapped; the rest is anchored by position. Empties redo and stores.
  void commit(std::vector<app::SP> points, const app::BrushConfig& brush, const LessonGeometry* g);
  void anchorStroke(AnchoredStroke& a, const LessonGeometry& g);
  void anchorPending(const LessonGeometry& g);
  // Measures every anchored stroke again; true when any moved.
  bool refreshAnchors(const LessonGeometry& g);
  std::vector<app::CommittedStroke> displayStrokes() const;
  bool undo();
  bool redo();

  const std::vector<AnchoredStroke>& strokes() const { return strokes_; }
  // Grows with every call that may change the strokes or where they show.
  uint64_t revision() const { return revision_; }
  const std::vector<AnchoredStroke>& redoList() const { return redo_; }
  const std::map<std::string, double>& blockTops() const { return blockTops_; }
  std::vector<app::AnchoredInk> stored() const;
  // The block of the newest annotation that has one.
  std::optional<std::string> lastDrawnAnchor() const;

 private:
  void persist();
  std::vector<AnchoredStroke> strokes_;
  std::vector<AnchoredStroke> redo_;
  std::map<std::string, double> blockTops_;
  uint64_t revision_ = 0;
  Store store_;
  Snap snap_;
};

}  // namespace plumo::desk

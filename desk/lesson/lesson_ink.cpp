/*
 * Keeps strokes with the points they were committed with and works out their present place only
 * for display. A stroke is tied to a character span if resolveSpan finds one, else to the top of a
 * block, else to nothing until anchorPending. After a reflow refreshAnchors measures those anchors
 * again, and displayStrokes applies the difference between then and now. Commit, undo and redo
 * store the list; loading and measuring do not. The revision also rises for calls that turn out to
 * change nothing.
 */
#include "desk/lesson/lesson_ink.h"

#include <algorithm>
#include <cmath>

#include "app/log/log.h"

namespace plumo::desk {

AnchoredStroke AnchoredStroke::fromInk(const app::AnchoredInk& ink) {
  AnchoredStroke a;
  a.stroke = ink.stroke;
  a.blockId = ink.blockId;
  a.charStart = ink.charStart;
  a.charEnd = ink.charEnd;
  a.spanAtAnchor = ink.spanRect;
  // Starts equal to the stored box, so the ink shows where it was saved until refreshAnchors has
  // measured the text.
  a.spanNow = ink.spanRect;
  return a;
}

app::AnchoredInk AnchoredStroke::toInk() const {
  app::AnchoredInk ink;
  ink.stroke = stroke;
  // Block-anchored ink is attached again by position when it is read back.
  if (spanAnchored()) {
    ink.blockId = blockId;
    ink.charStart = charStart;
    ink.charEnd = charEnd;
    // The box from the time of anchoring, not the current one: the points are stored unmoved and
    // fit only this box.
    ink.spanRect = spanAtAnchor;
  }
  return ink;
}

// A box from 100 to 300 gives points 10 apart with both ends on its edges. A height of 20 gives a
// thickness of 14, while 100 would give 70 and is held at 64.
std::vector<app::SP> highlightBand(const app::Rect& r) {
  double cy = (r.top + r.bottom) / 2;
  double thick = std::clamp(0.7 * (r.bottom - r.top), 4.0, 64.0);
  std::vector<app::SP> pts;
  for (int i = 0; i <= 20; ++i) pts.push_back({r.left + i * (r.right - r.left) / 20, cy, thick});
  return pts;
}

app::CommittedStroke shiftY(const app::CommittedStroke& s, double dy) {
  if (dy == 0) return s;
  return s.shiftedBy(0, dy);
}

// One factor, taken from the widths, scales x, y and stroke thickness alike, so the ink keeps its
// shape; the heights play no part. A span going from 100 to 150 wide scales by 1.5, while one
// going to 300 stops at 2 and the ink ends short of the new right edge.
app::CommittedStroke transformSpan(const app::CommittedStroke& s, const app::Rect& from, const app::Rect& to) {
  if (from.left == to.left && from.top == to.top && from.right == to.right && from.bottom == to.bottom) return s;
  double fw = from.right - from.left;
  // On a very narrow span a few units of change would be a large factor: 4 to 8 would already
  // double the ink. Such spans are only moved.
  double sc = fw >= 8 ? std::clamp((to.right - to.left) / fw, 0.5, 2.0) : 1.0;
  if (sc == 1.0) {
    double dx = to.left - from.left, dy = to.top - from.top;
    return dx == 0 && dy == 0 ? s : s.shiftedBy(dx, dy);
  }
  std::vector<app::SP> pts;
  pts.reserve(s.points.size());
  for (const auto& p : s.points)
    pts.push_back({(p.x - from.left) * sc + to.left, (p.y - from.top) * sc + to.top, p.w * sc});
  app::CommittedStroke out = s;
  out.points = std::move(pts);
  return out;
}

// Tests the text at the stroke's left and right ends along its middle height, and takes the
// characters between as the span. Any miss, such as no block there, no paragraph or an implausible
// box, gives nothing, and the caller falls back.
std::optional<ResolvedSpan> resolveSpan(const LessonGeometry& g, const std::vector<app::SP>& points) {
  if (points.empty()) return std::nullopt;
  app::Rect b = strokeBounds(points);
  double cy = (b.top + b.bottom) / 2;
  auto block = g.blockAtPageY(cy);
  if (!block) return std::nullopt;
  auto para = g.paragraphOf(*block);
  if (!para || !para->paragraph) return std::nullopt;
  int a = para->paragraph->positionAt(g.pageToParagraph({b.left, cy}, *para));
  int c = para->paragraph->positionAt(g.pageToParagraph({b.right, cy}, *para));
  // The left end can hit the later character, as in right-to-left text, so the two are put in
  // order.
  int start = std::min(a, c), end = std::max(a, c);
  // A stroke within one character hits the same position twice; 12 and 12 become 12 to 13, since
  // an empty range has no box.
  if (start == end) end = start + 1;
  auto box = g.spanRect(*block, start, end);
  // Gets the optional itself and has to refuse an empty one, because the next line dereferences
  // the box.
  if (!spanIsPlausible(box, b.right - b.left)) return std::nullopt;
  return ResolvedSpan{*block, start, end, *box};
}

// Appends to the strokes already held and does not store. Ink that was saved without a span
// arrives with no block and needs anchorPending once there is a layout.
void LessonInk::load(const std::vector<app::AnchoredInk>& stored) {
  ++revision_;
  for (const auto& ink : stored) strokes_.push_back(AnchoredStroke::fromInk(ink));
}

// Takes one finished stroke through placing, snapping and anchoring, then stores the list. An
// empty stroke is dropped and leaves redo as it was. Without geometry the stroke is kept
// unanchored.
void LessonInk::commit(std::vector<app::SP> points, const app::BrushConfig& brush, const LessonGeometry* g) {
  ++revision_;
  if (points.empty()) return;
  AnchoredStroke a;
  a.stroke.points = std::move(points);
  a.stroke.color = brush.tool == app::BrushTool::eraser ? 0xFFFFFFFFu : brush.color;
  a.stroke.tool = brush.tool;
  a.stroke.baseRadius = brush.preset().radius;
  a.stroke.opacity = brush.preset().opacity;
  bool placed = false;
  if (brush.tool == app::BrushTool::highlighter && g) {
    if (auto span = resolveSpan(*g, a.stroke.points)) {
      // The freehand points are replaced by a band drawn on the span's box, so points and
      // spanAtAnchor match from the start. A highlighter stroke that is not over text keeps its
      // own points.
      a.stroke.points = highlightBand(span->box);
      a.blockId = span->blockId;
      a.charStart = span->start;
      a.charEnd = span->end;
      a.spanAtAnchor = a.spanNow = span->box;
      placed = true;
    }
  }
  if (!placed && (brush.tool == app::BrushTool::pen || brush.tool == app::BrushTool::pencil) && snap_) {
    // Snapping comes before anchoring, so that the anchor is found from the points that are kept.
    if (auto snapped = snap_(a.stroke.points)) a.stroke.points = std::move(*snapped);
  }
  if (!placed && g) anchorStroke(a, *g);
  strokes_.push_back(std::move(a));
  redo_.clear();
  persist();
}

// Tries the characters under the stroke first and the block at its middle height second. If
// neither is found the stroke is left untouched and shows where it was drawn.
void LessonInk::anchorStroke(AnchoredStroke& a, const LessonGeometry& g) {
  ++revision_;
  if (auto span = resolveSpan(g, a.stroke.points)) {
    a.blockId = span->blockId;
    a.charStart = span->start;
    a.charEnd = span->end;
    a.spanAtAnchor = a.spanNow = span->box;
    return;
  }
  if (a.stroke.points.empty()) return;
  app::Rect b = strokeBounds(a.stroke.points);
  auto block = g.blockAtPageY((b.top + b.bottom) / 2);
  if (!block) return;
  auto top = g.blockContentTop(*block);
  if (!top) return;
  a.blockId = block;
  a.blockTopAtAnchor = *top * g.k();
  // The map holds one current top per block, shared by its strokes, while each stroke keeps the
  // top it was anchored at. A stroke anchored at 300 whose block is now at 360 shows 60 lower.
  blockTops_[*block] = a.blockTopAtAnchor;
}

void LessonInk::anchorPending(const LessonGeometry& g) {
  ++revision_;
  for (auto& a : strokes_)
    if (!a.blockId) anchorStroke(a, g);
}

// Updates only the current positions, never the anchors themselves, so repeated reflows do not add
// up errors. Text or a block that cannot be measured now keeps its last known place.
bool LessonInk::refreshAnchors(const LessonGeometry& g) {
  ++revision_;
  bool changed = false;
  auto same = [](const app::Rect& x, const app::Rect& y) {
    return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
  };
  for (auto& a : strokes_) {
    if (!a.blockId) continue;
    if (a.spanAtAnchor) {
      auto now = g.spanRect(*a.blockId, a.charStart, a.charEnd);
      if (now && (!a.spanNow || !same(*now, *a.spanNow))) {
        a.spanNow = now;
        changed = true;
      }
    } else if (auto top = g.blockContentTop(*a.blockId)) {
      double pageTop = *top * g.k();
      auto it = blockTops_.find(*a.blockId);
      // A block not yet in the map counts as moved. The comparison is exact, so any difference in
      // the measured top asks for a redraw.
      if (it == blockTops_.end() || it->second != pageTop) {
        blockTops_[*a.blockId] = pageTop;
        changed = true;
      }
    }
  }
  return changed;
}

std::vector<app::CommittedStroke> LessonInk::displayStrokes() const {
  std::vector<app::CommittedStroke> out;
  out.reserve(strokes_.size());
  for (const auto& a : strokes_) {
    if (a.spanAtAnchor && a.blockId && a.spanNow) {
      out.push_back(transformSpan(a.stroke, *a.spanAtAnchor, *a.spanNow));
    } else if (a.blockId && !a.spanAtAnchor && blockTops_.count(*a.blockId)) {
      out.push_back(shiftY(a.stroke, blockTops_.at(*a.blockId) - a.blockTopAtAnchor));
    } else {
      out.push_back(a.stroke);
    }
  }
  return out;
}

bool LessonInk::undo() {
  ++revision_;
  if (strokes_.empty()) return false;
  // The stroke takes its anchor along. refreshAnchors does not visit the redo list, so a span
  // stroke that is redone after a reflow needs another refresh to show in its new place.
  redo_.push_back(std::move(strokes_.back()));
  strokes_.pop_back();
  persist();
  return true;
}

bool LessonInk::redo() {
  ++revision_;
  if (redo_.empty()) return false;
  strokes_.push_back(std::move(redo_.back()));
  redo_.pop_back();
  persist();
  return true;
}

std::vector<app::AnchoredInk> LessonInk::stored() const {
  std::vector<app::AnchoredInk> out;
  out.reserve(strokes_.size());
  for (const auto& a : strokes_) out.push_back(a.toInk());
  return out;
}

std::optional<std::string> LessonInk::lastDrawnAnchor() const {
  // Searched from the newest end; strokes with no block, or an empty id, are passed over.
  for (auto it = strokes_.rbegin(); it != strokes_.rend(); ++it)
    if (it->blockId && !it->blockId->empty()) return it->blockId;
  return std::nullopt;
}

// Hands over the whole list each time, not just the change. Without a store the ink lives only in
// memory.
void LessonInk::persist() {
  if (!store_) return;
  try {
    store_(stored());
  } catch (const std::exception& e) {
    app::printLine(std::string("[lesson] could not store annotations: ") + e.what());
  }
}

}  // namespace plumo::desk

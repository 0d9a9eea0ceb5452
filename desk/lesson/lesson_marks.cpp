/*
 * Works in two directions between marks and ink. Marks given as a block and a phrase are looked up
 * in the laid-out text and turned into strokes in page units, so the strokes fit only the layout
 * they were measured from and must be made again after a reflow. The other way, the student's
 * strokes become the phrases they cover, or groups by the side of the block they stand on, which
 * is what the tutor is told.
 */
#include "desk/lesson/lesson_marks.h"

#include <algorithm>
#include <cmath>

#include "desk/text/span_anchors.h"

namespace plumo::desk {
namespace {

bool isBlank16(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

}  // namespace

// An empty phrase marks the whole paragraph. A phrase that is not found in the text, or a block
// without a paragraph, gives no strokes.
std::vector<app::CommittedStroke> oneMarkStrokes(const LessonGeometry& g, const std::string& blockId,
                                                 MarkColours colours, app::TutorMarkKind kind,
                                                 const std::string& phrase) {
  std::vector<app::CommittedStroke> out;
  auto para = g.paragraphOf(blockId);
  if (!para || !para->paragraph) return out;
  std::u16string text = para->paragraph->plainText();
  std::optional<TextRange> range;
  if (phrase.empty()) {
    range = TextRange{0, static_cast<int>(text.size())};
  } else {
    range = rangeOfPhrase(text, app::utf16(phrase));
  }
  if (!range || range->end <= range->start) return out;
  std::vector<app::Rect> boxes = g.spanLineRects(blockId, range->start, range->end);
  if (boxes.empty()) return out;
  // These kinds are drawn once for the whole phrase, the others once per line. Line boxes of 100
  // to 700 by 40 to 60 and 100 to 300 by 60 to 80 join into 100 to 700 by 40 to 80.
  if (kind == app::TutorMarkKind::circle || kind == app::TutorMarkKind::tick || kind == app::TutorMarkKind::cross) {
    app::Rect u = boxes.front();
    for (const auto& b : boxes) {
      u.left = std::min(u.left, b.left);
      u.top = std::min(u.top, b.top);
      u.right = std::max(u.right, b.right);
      u.bottom = std::max(u.bottom, b.bottom);
    }
    boxes = {u};
  }
  bool highlight = kind == app::TutorMarkKind::highlight;
  for (const auto& b : boxes) {
    for (auto& pts : app::strokesForMark(kind, b)) {
      app::CommittedStroke s;
      s.points = std::move(pts);
      s.color = highlight ? colours.highlight : colours.ink;
      s.tool = highlight ? app::BrushTool::highlighter : app::BrushTool::pen;
      s.baseRadius = 1;
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<app::CommittedStroke> tutorMarkStrokes(const LessonGeometry& g, const std::vector<app::TutorMark>& marks) {
  std::vector<app::CommittedStroke> out;
  for (const auto& m : marks)
    for (auto& s : oneMarkStrokes(g, m.anchor, kTutorMarkColours, m.mark, m.phrase)) out.push_back(std::move(s));
  return out;
}

std::vector<app::CommittedStroke> studentMarkStrokes(const LessonGeometry& g,
                                                     const std::vector<app::StudentMark>& marks) {
  std::vector<app::CommittedStroke> out;
  for (const auto& m : marks)
    for (auto& s : oneMarkStrokes(g, m.anchor, kStudentMarkColours, m.mark, m.phrase)) out.push_back(std::move(s));
  return out;
}

// Reports the words under each stroke tied to this block. The kind is underline whichever tool was
// used, so a caller cannot tell highlighter from pen here.
std::vector<app::StudentMark> drawnMarks(const std::vector<AnchoredStroke>& strokes, const std::string& blockId,
                                         const std::u16string& text) {
  std::vector<app::StudentMark> out;
  for (const auto& a : strokes) {
    // Ink tied only to the block has both offsets at 0, so this test leaves it out.
    if (a.blockId != blockId || !(a.charStart < a.charEnd)) continue;
    TextRange r = snapSpanToWords(text, a.charStart, a.charEnd);
    // The text comes from the caller and may be shorter than when the stroke was anchored, and
    // substr throws if the start lies past the end. With 10 characters, 8 to 14 becomes 8 to 10,
    // and 14 to 20 becomes an empty range that is skipped below.
    r.start = std::clamp(r.start, 0, static_cast<int>(text.size()));
    r.end = std::clamp(r.end, r.start, static_cast<int>(text.size()));
    std::u16string_view part = std::u16string_view(text).substr(static_cast<size_t>(r.start),
                                                                 static_cast<size_t>(r.end - r.start));
    while (!part.empty() && isBlank16(part.front())) part.remove_prefix(1);
    while (!part.empty() && isBlank16(part.back())) part.remove_suffix(1);
    if (part.empty()) continue;
    out.push_back({blockId, app::TutorMarkKind::underline, utf8Of(part)});
  }
  return out;
}

// A point exactly on an edge counts as over the block.
std::string marginSide(double x, const app::Rect& block) {
  if (x < block.left) return "left";
  if (x > block.right) return "right";
  return "over";
}

// Sorts a block's strokes by the middle of their bounds: with the block's left edge at 100, a
// stroke from 80 to 140 has its middle at 110 and counts as over. Eraser strokes are left out
// because they are not writing. The strokes are copied, so the groups stay valid if the ink
// changes.
std::vector<SideStrokes> marginGroups(const std::vector<AnchoredStroke>& strokes, const std::string& blockId,
                                      const app::Rect& blockRect) {
  // This fixes the order of the result, whatever order the strokes were drawn in.
  std::vector<SideStrokes> groups{{"left", {}}, {"over", {}}, {"right", {}}};
  for (const auto& a : strokes) {
    if (a.blockId != blockId || a.stroke.tool == app::BrushTool::eraser || a.stroke.points.empty()) continue;
    app::Rect b = strokeBounds(a.stroke.points);
    std::string side = marginSide((b.left + b.right) / 2, blockRect);
    for (auto& g : groups)
      if (g.side == side) g.strokes.push_back(a.stroke);
  }
  // Sides without ink are dropped, so each group returned has at least one stroke to read.
  std::vector<SideStrokes> out;
  for (auto& g : groups)
    if (!g.strokes.empty()) out.push_back(std::move(g));
  return out;
}

}  // namespace plumo::desk

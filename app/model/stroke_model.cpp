/*
 * Looks up brush presets and carries out the list edits behind undo and redo. The list functions
 * read the caller's list and build new ones, so it stays as it was and the strokes are shared
 * rather than copied. removedPairs notes what leaves and from where, withRestored puts such pairs
 * back and reports where they landed, and inverseEdit packs positions and pairs into the edit for
 * the opposite step.
 */
#include "app/model/stroke_model.h"

#include <algorithm>
#include <set>

namespace plumo::app {

int toolIndex(BrushTool tool) { return static_cast<int>(tool); }

BrushTool toolFromIndex(int64_t index) { return static_cast<BrushTool>(std::clamp<int64_t>(index, 0, 5)); }

BrushPreset BrushConfig::preset() const {
  static constexpr BrushPreset kPencil[] = {{0.7, "2H", 1.0}, {1.3, "HB", 1.0}, {2.4, "2B", 1.0}};
  static constexpr BrushPreset kPen[] = {{0.5, "Fine", 1.0}, {0.8, "Medium", 1.0}, {1.3, "Bold", 1.0}};
  static constexpr BrushPreset kHighlighter[] = {{5.0, "Narrow", 0.18}, {9.0, "Wide", 0.18}, {16.0, "Broad", 0.18}};
  static constexpr BrushPreset kEraser[] = {{8.0, "Small", 1.0}, {14.0, "Medium", 1.0}, {24.0, "Large", 1.0}};
  // The enum value of the size is the column in each table, so BrushSize and the table entries
  // must keep the same order. Select and pan have no table of their own and get the pen's.
  auto row = static_cast<size_t>(size);
  switch (tool) {
    case BrushTool::pencil:
      return kPencil[row];
    case BrushTool::highlighter:
      return kHighlighter[row];
    case BrushTool::eraser:
      return kEraser[row];
    default:
      return kPen[row];
  }
}

// The highlighter keeps one width, since both limits equal its radius. The other tools range from
// 0.7 to 1.3 times theirs: a medium pen of 0.8 runs from 0.56 to 1.04.
double BrushConfig::maxR() const { return preset().radius * (tool == BrushTool::highlighter ? 1.0 : 1.3); }
double BrushConfig::minR() const { return preset().radius * (tool == BrushTool::highlighter ? 1.0 : 0.7); }

CommittedStroke CommittedStroke::withId(int32_t newId) const {
  CommittedStroke s = *this;
  s.id = newId;
  return s;
}

CommittedStroke CommittedStroke::withPoints(std::vector<SP> newPoints) const {
  CommittedStroke s = *this;
  s.points = std::move(newPoints);
  s.id.reset();
  return s;
}

CommittedStroke CommittedStroke::shiftedBy(double dx, double dy) const {
  std::vector<SP> moved;
  moved.reserve(points.size());
  for (const SP& p : points) moved.push_back({p.x + dx, p.y + dy, p.w});
  return withPoints(std::move(moved));
}

CommittedStroke CommittedStroke::withoutId() const {
  CommittedStroke s = *this;
  s.id.reset();
  return s;
}

std::vector<StrokePair> removedPairs(const StrokeList& list, const std::vector<int>& indices) {
  // The set drops duplicates and sorts: indices {3, 1, 3, 9} on a list of five give positions 1
  // and 3.
  std::set<int> valid;
  for (int i : indices)
    if (i >= 0 && i < static_cast<int>(list.size())) valid.insert(i);
  std::vector<StrokePair> out;
  for (int i : valid) out.emplace_back(i, list[static_cast<size_t>(i)]);
  return out;
}

Partition partitionForRemoval(const StrokeList& list, const std::vector<int>& indices) {
  std::set<int> drop;
  for (int i : indices)
    if (i >= 0 && i < static_cast<int>(list.size())) drop.insert(i);
  Partition p;
  for (size_t i = 0; i < list.size(); ++i) {
    if (drop.count(static_cast<int>(i)) == 0) {
      p.kept.push_back(list[i]);
    } else if (list[i]->id) {
      // A stroke without an id still leaves the list but adds nothing here, so removedIds can be
      // shorter than the number of strokes removed.
      p.removedIds.push_back(*list[i]->id);
    }
  }
  return p;
}

std::vector<StrokePair> addedPairs(const StrokeList& list, const StrokeEdit& edit) {
  if (edit.restoredAt) return removedPairs(list, *edit.restoredAt);
  if (edit.appended < 1) return {};
  int len = static_cast<int>(list.size());
  std::vector<StrokePair> out;
  // Appended strokes are the tail: 2 appended in a list of 5 are positions 3 and 4. The clamp
  // makes a count above the list's length mean the whole list.
  for (int i = std::clamp(len - edit.appended, 0, len); i < len; ++i) out.emplace_back(i, list[static_cast<size_t>(i)]);
  return out;
}

Restored withRestored(const StrokeList& list, std::vector<StrokePair> pairs) {
  // Positions refer to the full list, so the lower ones go in first: B at 1 and C at 2 into {A, D}
  // gives A, B, C, D, while C first would give A, B, D, C.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Restored r{{}, list};
  for (auto& [index, stroke] : pairs) {
    int at = std::clamp(index, 0, static_cast<int>(r.list.size()));
    r.list.insert(r.list.begin() + at, stroke);
    r.positions.push_back(at);
  }
  return r;
}

StrokeEdit inverseEdit(const StrokeEdit& edit, std::vector<int> positions, std::vector<StrokePair> pairs) {
  return StrokeEdit{edit.page, std::move(pairs), 0, std::move(positions)};
}

int indexOfStroke(const StrokeList& list, const StrokeRef& stroke) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == stroke) return static_cast<int>(i);
  return -1;
}

}  // namespace plumo::app

// Ink values the state hub keeps: points, finished strokes, the brush, and the edit algebra that
// undo and redo rest on. Strokes are immutable and shared by pointer: "the same stroke" means the
// same object, which is how ids returned by storage find their stroke again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plumo::app {

// Stored tool index = position in this order.
enum class BrushTool { pencil, pen, highlighter, eraser, select, pan };
enum class BrushSize { small, medium, large };

int toolIndex(BrushTool tool);
// Out-of-range stored indices are clamped into 0..5.
BrushTool toolFromIndex(int64_t index);

struct BrushPreset {
  double radius;
  const char* label;
  double opacity;
};

struct BrushConfig {
  BrushTool tool = BrushTool::pen;
  BrushSize size = BrushSize::medium;
  uint32_t color = 0xFF0D0D0D;

  BrushPreset preset() const;
  double maxR() const;
  double minR() const;
};

struct SP {
  double x = 0;
  double y = 0;
  double w = 0;
};

struct CommittedStroke {
  std::vector<SP> points;
  uint32_t color = 0xFF0D0D0D;
  BrushTool tool = BrushTool::pen;
  double opacity = 1.0;
  double baseRadius = 1.0;
  std::optional<int32_t> id;

  CommittedStroke withId(int32_t newId) const;
  // Same look, new points, no id.
  CommittedStroke withPoints(std::vector<SP> newPoints) const;
  CommittedStroke shiftedBy(double dx, double dy) const;
  CommittedStroke withoutId() const;
};

using StrokeRef = std::shared_ptr<const CommittedStroke>;
using StrokeList = std::vector<StrokeRef>;
using StrokePair = std::pair<int, StrokeRef>;

inline StrokeRef makeStroke(CommittedStroke s) { return std::make_shared<const CommittedStroke>(std::move(s)); }

struct StrokeEdit {
  int page = 0;
  std::vector<StrokePair> removed;  // ascending positions in the list before the change
  int appended = 0;
  std::optional<std::vector<int>> restoredAt;

  bool isEmpty() const { return removed.empty() && appended == 0 && !restoredAt; }
};

// Distinct in-range indices, ascending, paired with their strokes.
std::vector<StrokePair> removedPairs(const StrokeList& list, const std::vector<int>& indices);

struct Partition {
  StrokeList kept;
  std::vector<int32_t> removedIds;
};
Partition partitionForRemoval(const StrokeList& list, const std::vector<int>& indices);

std::vector<StrokePair> addedPairs(const StrokeList& list, const StrokeEdit& edit);

struct Restored {
  std::vector<int> positions;
  StrokeList list;
};
Restored withRestored(const StrokeList& list, std::vector<StrokePair> pairs);

StrokeEdit inverseEdit(const StrokeEdit& edit, std::vector<int> positions, std::vector<StrokePair> pairs);

// Position of the stroke object in the list, or -1.
int indexOfStroke(const StrokeList& list, const StrokeRef& stroke);

}  // namespace plumo::app

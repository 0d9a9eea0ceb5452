// The whiteboard validator: what a reviewer of one board frame would flag. Content off the
// 1024 × 768 board, text boxes covering each other, frames that show nothing and commands whose
// values cannot be drawn. Pure: reads only its argument and returns a new report each call.
// Text boxes come from a measurer, the painter's own Pango layout by default, so tests can pin
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::lab {

using nlohmann::ordered_json;

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool operator==(const Box&) const = default;
};

// The order is the order of the counts in a report's JSON form.
enum class IssueKind { offCanvas, overlap, empty, badValue };
enum class IssueSeverity { error, warning };
std::string_view issueKindName(IssueKind kind);
std::string_view issueSeverityName(IssueSeverity severity);

struct ValidationIssue {
  IssueKind kind = IssueKind::empty;
  IssueSeverity severity = IssueSeverity::error;
  std::string message;
  std::optional<Box> rect;
  std::optional<Box> rect2;  // the second box of an overlap
  bool operator==(const ValidationIssue&) const = default;
};

struct ValidationReport {
  std::vector<ValidationIssue> issues;  // in the order found
  int cmdCount = 0;

  int errorCount() const;
  int countOf(IssueKind kind) const;
  ordered_json toJson() const;
};

// The laid-out size of a text in board units; `wrapWidth` 0 lays it out without a limit.
struct TextSize {
  double width = 0, height = 0;
};
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual TextSize measure(const std::string& text, const std::string& font, int weight, bool italic, double size,
                           double wrapWidth) const = 0;
};

// The board painter's layout of a text (its fonts, mark-up and wrapping). UI thread only.
const TextMeasurer& boardTextMeasurer();

// Sizes are measured clamped to this, so Pango's fixed-point units never overflow.
inline constexpr double kMaxMeasuredSize = 100'000;

struct WhiteboardValidator {
  double boardWidth = 1024;
  double boardHeight = 768;
  double overlapThreshold = 0.18;
  double tolerance = 1.0;
  const TextMeasurer* measurer = nullptr;  // none: the board painter's

  ValidationReport validate(const std::vector<tutor::DrawCmd>& frame) const;
};

}  // namespace plumo::lab

// The marks the tutor puts on the student's handwriting: the record, the "annotate" control texts
// that carry it, and the ink strokes that draw a mark around a rectangle of page units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_state_flags.h"
#include "app/model/stroke_model.h"

namespace plumo::app {

// Declaration order is the order of the kinds.
enum class TutorMarkKind { underline, highlight, circle, strike, tick, cross };

const char* name(TutorMarkKind kind);

// The kind whose name equals the text exactly.
std::optional<TutorMarkKind> parseTutorMarkKind(std::string_view text);

struct TutorMark {
  std::string anchor;  // recognised row id "p<page>r<n>"; marks fade and clear by anchor
  TutorMarkKind mark = TutorMarkKind::underline;
  std::string phrase;  // empty: the whole row

  // A mark from {"type": "annotate", "anchor", "mark", "phrase"?, "note"?}; none for anything else.
  static std::optional<TutorMark> tryParse(std::string_view text);
  // The anchor of {"type": "annotate", "clear": true, "anchor"}; none for anything else.
  static std::optional<std::string> clearedAnchor(std::string_view text);

  std::string toString() const;
  bool operator==(const TutorMark&) const = default;
};

using MarkStroke = std::vector<SP>;

// The strokes drawing the mark over or beside the rectangle (page units); none for a rectangle
// not more than 1 wide or not taller than 0. Each point's width is the stroke's width.
std::vector<MarkStroke> strokesForMark(TutorMarkKind kind, const Rect& rect);

}  // namespace plumo::app

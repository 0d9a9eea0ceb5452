// One stroke of lesson ink, anchored to a span of the lesson text when the lesson canvas could
// place it, and the compact JSON object it is stored as:
//   {"c": ARGB, "t": tool index, "o": opacity, "p": [x, y, w, ...],
//    "b": block id, "cs": first char, "ce": end char, "sp": [left, top, right, bottom]}
// "b", "cs" and "ce" are written only for anchored ink, "sp" only when it also has a rectangle.
// Stroke ids are never stored.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/app_state_flags.h"
#include "app/model/stroke_model.h"

namespace plumo::app {

// A stored value of the wrong JSON type (or a number that is not finite).
struct AnchoredInkTypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct AnchoredInk {
  CommittedStroke stroke;
  std::optional<std::string> blockId;
  int charStart = 0;
  int charEnd = 0;
  std::optional<Rect> spanRect;

  nlohmann::ordered_json toJson() const;
  // None when "p" holds fewer than three numbers; throws AnchoredInkTypeError for a wrong type.
  static std::optional<AnchoredInk> fromJson(const nlohmann::json& j);
  static std::optional<AnchoredInk> fromJson(const nlohmann::ordered_json& j);
};

// A stored list of a lesson's ink. Entries that are not objects, hold a wrong type or too few
// points are skipped and the rest kept; text that is not a JSON list reads as no ink.
std::vector<AnchoredInk> decodeAnchoredInkList(const std::string& text);
std::string encodeAnchoredInkList(const std::vector<AnchoredInk>& ink);

}  // namespace plumo::app

/*
 * Turns control texts into marks or cleared anchors, and marks into ink points. Both parsers pass
 * through one gate that accepts only an annotate object, and a required member that is missing or
 * of the wrong type rejects the whole text. Drawing is separate and needs only a kind and a
 * rectangle: sizes follow the rectangle's height, and the strokes come from a line and an ellipse
 * generator.
 */
#include "base/text/trim.h"
#include "tutor/marks/tutor_marks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

namespace plumo::app {
namespace {

using nlohmann::json;

// Must stay in the order of TutorMarkKind: name() indexes it by the enum value and
// parseTutorMarkKind casts the index back.
constexpr std::array<const char*, 6> kKindNames = {"underline", "highlight", "circle", "strike", "tick", "cross"};

// The object of an "annotate" control text; none without parsing when the text cannot be one.
std::optional<json> annotateObject(std::string_view text) {
  if (!text.starts_with('{') || text.find("annotate") == std::string_view::npos) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so fails the next test.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto type = j.find("type");
  if (type == j.end() || *type != "annotate") return std::nullopt;
  return j;
}

// A member that must be a text when present: "" when absent or null, none when of another type.
std::optional<std::string> optionalText(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> anchorOf(const json& j) {
  std::optional<std::string> anchor = optionalText(j, "anchor");
  if (!anchor) return std::nullopt;
  std::string t = plumo::trimmed(*anchor);
  if (t.empty()) return std::nullopt;
  return t;
}

struct Pt {
  double x, y;
};

// Straight (or, with an amplitude, wavering) line of 17 points that returns to the line at both ends.
MarkStroke line(Pt p, Pt q, double width, double amplitude = 0) {
  // Equal ends have length 0, which the normal below would divide by.
  if (p.x == q.x && p.y == q.y) return {{p.x, p.y, width}};
  double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
  double nx = -dy / len, ny = dx / len;
  // The phase depends on position, so the same line wavers alike at every redraw while lines
  // elsewhere differ.
  double phase = 0.37 * (p.x + q.y);
  MarkStroke out;
  out.reserve(17);
  for (int i = 0; i <= 16; ++i) {
    double t = i / 16.0;
    // The last sine is the envelope: it vanishes at t = 0 and t = 1 and keeps the offset within
    // the amplitude.
    double c = amplitude == 0 ? 0 : amplitude * std::sin(phase + 3 * std::numbers::pi * t) * std::sin(std::numbers::pi * t);
    out.push_back({p.x + dx * t + nx * c, p.y + dy * t + ny * c, width});
  }
  return out;
}

MarkStroke ellipse(double left, double top, double right, double bottom, double width) {
  double cx = (left + right) / 2, cy = (top + bottom) / 2, rx = (right - left) / 2, ry = (bottom - top) / 2;
  MarkStroke out;
  out.reserve(41);
  for (int i = 0; i < 40; ++i) {
    double a = i / 40.0 * 2 * std::numbers::pi;
    out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a), width});
  }
  out.push_back(out.front());  // closed exactly
  return out;
}

}  // namespace

const char* name(TutorMarkKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

std::optional<TutorMarkKind> parseTutorMarkKind(std::string_view text) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (text == kKindNames[i]) return static_cast<TutorMarkKind>(i);
  }
  return std::nullopt;
}

std::optional<TutorMark> TutorMark::tryParse(std::string_view text) {
  std::optional<json> j = annotateObject(text);
  if (!j) return std::nullopt;
  std::optional<std::string> anchor = anchorOf(*j);
  if (!anchor) return std::nullopt;
  std::optional<std::string> kindName = optionalText(*j, "mark");
  // An absent "mark" arrives here as "", which names no kind, so the member is required.
  std::optional<TutorMarkKind> kind = kindName ? parseTutorMarkKind(*kindName) : std::nullopt;
  if (!kind) return std::nullopt;
  std::optional<std::string> phrase = optionalText(*j, "phrase");
  // The note is checked for its type but not kept.
  if (!phrase || !optionalText(*j, "note")) return std::nullopt;
  return TutorMark{std::move(*anchor), *kind, std::move(*phrase)};
}

std::optional<std::string> TutorMark::clearedAnchor(std::string_view text) {
  std::optional<json> j = annotateObject(text);
  if (!j) return std::nullopt;
  auto clear = j->find("clear");
  // Only the boolean true clears; 1 or "true" does not.
  if (clear == j->end() || !clear->is_boolean() || !clear->get<bool>()) return std::nullopt;
  return anchorOf(*j);
}

std::string TutorMark::toString() const {
  return std::string("TutorMark(") + name(mark) + " " + anchor + " " + (phrase.empty() ? "*" : "\"" + phrase + "\"") +
         ")";
}

std::vector<MarkStroke> strokesForMark(TutorMarkKind kind, const Rect& r) {
  const double h = r.bottom - r.top;
  if (!(r.right - r.left > 1) || !(h > 0)) return {};  // NaN too
  // Pen width is 6% of the height within limits: height 10 gives 0.9, 30 gives 1.8 and 50 gives
  // 2.6.
  const double w = std::clamp(0.06 * h, 0.9, 2.6);
  const double d = 0.35 * h;
  const double cy = (r.top + r.bottom) / 2;
  switch (kind) {
    case TutorMarkKind::underline:
      return {line({r.left, r.bottom + 0.08 * h}, {r.right, r.bottom + 0.08 * h}, w)};
    case TutorMarkKind::highlight:
      return {line({r.left, cy}, {r.right, cy}, std::clamp(0.7 * h, 4.0, 64.0))};
    case TutorMarkKind::circle:
      // The ellipse fills the rectangle grown by d on each side: 100 by 20 becomes 114 by 34.
      return {ellipse(r.left - d, r.top - d, r.right + d, r.bottom + d, w)};
    case TutorMarkKind::strike:
      return {line({r.left, cy}, {r.right, cy}, w, 1)};
    case TutorMarkKind::tick: {
      // Y grows downwards. At height 20 the tick starts 7 right of the rectangle, dips 7 below the
      // middle and ends 22 right and 9 above it.
      Pt start{r.right + d, cy}, corner{r.right + d + 0.25 * h, cy + d}, end{r.right + d + 0.75 * h, cy - 0.45 * h};
      MarkStroke stroke = line(start, corner, w);
      MarkStroke up = line(corner, end, w);
      // Joined into one stroke so the pen does not lift; the corner point occurs twice.
      stroke.insert(stroke.end(), up.begin(), up.end());
      return {std::move(stroke)};
    }
    case TutorMarkKind::cross: {
      const double a = 0.3 * h, e = r.right + d;
      // The centre lies 0.35 h from the edge and the arms reach 0.3 h, which leaves 0.05 h clear
      // of the writing.
      return {line({e - a, cy - a}, {e + a, cy + a}, w), line({e + a, cy - a}, {e - a, cy + a}, w)};
    }
  }
  return {};
}

}  // namespace plumo::app

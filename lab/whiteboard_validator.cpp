/*
 * Turns one frame of draw commands into a list of issues. Each command passes a check of its
 * numbers and colours first; only one that passes gets a bounding box, since the box arithmetic
 * expects finite input. That box is held against the board's edges, and text boxes are also kept
 * with their frame position for a comparison of each pair afterwards. Text is sized by a
 * TextMeasurer, which is a shared Pango layout unless the validator was given another. A last step
 * asks whether some box is large enough to be seen.
 */
#include "lab/whiteboard_validator.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "base/text/trim.h"
#include "canvas/painting/oscal_painter.h"

namespace plumo::lab {

using namespace tutor;

namespace {

bool ok(double v) { return std::isfinite(v); }
// Peels off one value per call until the single-argument overload ends the recursion, so one NaN
// or infinity anywhere makes the whole result false.
template <class... D>
bool ok(double v, D... rest) {
  return ok(v) && ok(rest...);
}
bool nf(double v) { return !ok(v); }

bool parsesAsDouble(std::string_view part) {
  std::string t = plumo::trimmed(part);
  if (t.empty()) return false;
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so the text counts only if nothing is left
  // over: " 12 " is trimmed and passes, "12px" stops at the p and fails.
  return end == t.c_str() + t.size();
}

// The colour forms the board painter reads.
bool colorParses(std::string_view c) {
  if (c.starts_with("rgba(") && c.ends_with(")") && c.size() >= 6) {
    // The prefix takes 5 characters and the closing bracket 1, hence size − 6 for the inside.
    std::string_view inner = c.substr(5, c.size() - 6);
    int parts = 0;
    size_t from = 0;
    // Walks from comma to comma; the last part is the one with no comma after it. A trailing
    // comma, as in "1,2,3,", leaves an empty part, which parsesAsDouble rejects.
    while (true) {
      size_t comma = inner.find(',', from);
      if (!parsesAsDouble(inner.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)))
        return false;
      ++parts;
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    // Alpha is required, so three parts fail. The values' ranges are not looked at:
    // "rgba(300,0,0,2)" passes.
    return parts == 4;
  }
  if (c.starts_with("#")) {
    // The hash and six or eight digits; the short form "#fff" is refused.
    if (c.size() != 7 && c.size() != 9) return false;
    // The cast is needed because isxdigit is undefined for a negative char, which a byte of
    // non-ASCII text can be.
    return std::all_of(c.begin() + 1, c.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
  }
  return false;
}

// Like the other checks ending in Bad, returns nothing for a good value and the reason text
// otherwise, so callers can pass the result straight on.
std::optional<std::string> colorBad(const std::string& c) {
  if (colorParses(c)) return std::nullopt;
  return "unparseable colour \"" + c + "\"";
}

std::optional<std::string> segsBad(const std::vector<PathSeg>& segs) {
  for (const auto& s : segs)
    for (double v : s.p)
      if (nf(v)) return "non-finite path point";
  return std::nullopt;
}

// Reports only the first fault: the number of stops, then each stop in turn, then the end points.
// Offsets have to be finite, but neither their range nor their order is checked.
std::optional<std::string> gradBad(const GradDto& g) {
  if (g.stops.size() < 2) return "gradient needs \xE2\x89\xA5" "2 stops (has " + std::to_string(g.stops.size()) + ")";
  for (const auto& s : g.stops) {
    if (nf(s.o)) return "non-finite gradient stop offset";
    if (!colorParses(s.c)) return "unparseable gradient colour \"" + s.c + "\"";
  }
  if (!ok(g.x1, g.y1, g.x2, g.y2)) return "non-finite gradient geometry";
  return std::nullopt;
}

// Already an optional, so the branches of badValue can return it as it is.
const std::optional<std::string> kNonFinite = "non-finite coordinate";

// The first reason why a command cannot be drawn.
std::optional<std::string> badValue(const DrawCmd& cmd) {
  // Numbers are tested before colours in each branch, so a command with both faults is reported
  // for its numbers alone.
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, DrawCmd_HatchRect> || std::is_same_v<T, DrawCmd_Rect>) {
          if (!ok(c.x, c.y, c.w, c.h)) return kNonFinite;
          return colorBad(c.color);
        } else if constexpr (std::is_same_v<T, DrawCmd_Image>) {
          if (!ok(c.x, c.y, c.w, c.h)) return kNonFinite;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, DrawCmd_GradientPath>) {
          if (!ok(c.x, c.y)) return kNonFinite;
          if (auto r = segsBad(c.segs)) return r;
          if (auto r = gradBad(c.grad)) return r;
          // A non-finite scale factor would make the whole box non-finite: reported like a coordinate.
          if (!ok(c.sx, c.sy)) return kNonFinite;
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, DrawCmd_FilledPath>) {
          if (!ok(c.x, c.y)) return kNonFinite;
          if (auto r = segsBad(c.segs)) return r;
          return colorBad(c.color);
        } else if constexpr (std::is_same_v<T, DrawCmd_Polygon>) {
          // A polygon without points passes here; bounds then gives it no box.
          for (const auto& p : c.pts)
            if (nf(p.x) || nf(p.y)) return "non-finite polygon point";
          return colorBad(c.color);
        } else if constexpr (std::is_same_v<T, DrawCmd_NativeText>) {
          if (!ok(c.x, c.y, c.size, c.maxW)) return kNonFinite;
          return colorBad(c.color);
        } else if constexpr (std::is_same_v<T, DrawCmd_SimpleText>) {
          if (!ok(c.x, c.y, c.size)) return kNonFinite;
          return colorBad(c.color);
        } else if constexpr (std::is_same_v<T, DrawCmd_QuadBezier>) {
          if (!ok(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2)) return kNonFinite;
          return colorBad(c.color);
        } else if constexpr (std::is_same_v<T, DrawCmd_CubicBezier>) {
          if (!ok(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3)) return kNonFinite;
          return colorBad(c.color);
        } else if constexpr (std::is_same_v<T, DrawCmd_Line>) {
          if (!ok(c.x1, c.y1, c.x2, c.y2)) return kNonFinite;
          return colorBad(c.color);
        } else {
          // A command type added to the variant without a branch of its own lands here and stops
          // the build, instead of being checked as a circle.
          static_assert(std::is_same_v<T, DrawCmd_Circle>);
          if (!ok(c.x, c.y, c.r)) return kNonFinite;
          return colorBad(c.color);
        }
      },
      cmd);
}

const char* kindLabel(const DrawCmd& cmd) {
  // Indexed by the variant's alternative number, so the labels must follow the order in which
  // DrawCmd lists its types. The assertion below catches a wrong count, not a wrong order.
  static constexpr const char* labels[] = {"HatchRect", "Image", "GradientPath", "FilledPath", "Polygon", "Text",
                                           "Text",      "QuadBezier", "CubicBezier", "Line",   "Rect",    "Circle"};
  static_assert(std::variant_size_v<DrawCmd> == std::size(labels));
  return labels[cmd.index()];
}

bool isText(const DrawCmd& cmd) {
  return std::holds_alternative<DrawCmd_NativeText>(cmd) || std::holds_alternative<DrawCmd_SimpleText>(cmd);
}

// A negative size means the box extends to the left or upwards: x 100 with w −30 becomes left 70,
// right 100. Later checks rely on left ≤ right and top ≤ bottom.
Box norm(double x, double y, double w, double h) {
  double left = w < 0 ? x + w : x;
  double top = h < 0 ? y + h : y;
  return {left, top, left + std::abs(w), top + std::abs(h)};
}

// Needs at least one point, because the first one seeds the box. Callers with lists that may be
// empty check before calling.
Box fromPts(const std::vector<Pt2>& pts) {
  Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const auto& p : pts) {
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  return b;
}

std::optional<Box> segBounds(const std::vector<PathSeg>& segs, double x, double y, double sx = 1, double sy = 1) {
  std::vector<Pt2> pts;
  // The numbers are read as x, y pairs, scaled first and moved afterwards: x 10 with sx 2 and an
  // offset of 5 lands at 25. Writing the test as i + 1 < size skips an odd last number and avoids
  // wrapping below zero on an empty segment.
  for (const auto& s : segs)
    for (size_t i = 0; i + 1 < s.p.size(); i += 2) pts.push_back({s.p[i] * sx + x, s.p[i + 1] * sy + y});
  if (pts.empty()) return std::nullopt;
  return fromPts(pts);
}

Box textBounds(const TextMeasurer& m, const std::string& text, const std::string& font, int weight, bool italic,
               double x, double y, double size, double wrapWidth) {
  // x and y are the text's top left corner. A negative wrap width is clamped to 0, which means no
  // wrapping, and huge sizes stop at the limit that Pango's units can hold.
  TextSize s = m.measure(text, font, weight, italic, std::clamp(size, 0.0, kMaxMeasuredSize),
                         std::clamp(wrapWidth, 0.0, kMaxMeasuredSize));
  return {x, y, x + s.width, y + s.height};
}

std::optional<Box> bounds(const TextMeasurer& m, const DrawCmd& cmd) {
  return std::visit(
      [&](const auto& c) -> std::optional<Box> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, DrawCmd_HatchRect> || std::is_same_v<T, DrawCmd_Rect> ||
                      std::is_same_v<T, DrawCmd_Image>) {
          return norm(c.x, c.y, c.w, c.h);
        } else if constexpr (std::is_same_v<T, DrawCmd_Circle>) {
          return Box{c.x - c.r, c.y - c.r, c.x + c.r, c.y + c.r};
        } else if constexpr (std::is_same_v<T, DrawCmd_Line>) {
          return fromPts({{c.x1, c.y1}, {c.x2, c.y2}});
        } else if constexpr (std::is_same_v<T, DrawCmd_QuadBezier>) {
          // A Bézier curve stays within the hull of its control points, so their box encloses it
          // but can be larger: (0,0), (50,100), (100,0) gives a height of 100 although the curve
          // only reaches 50.
          return fromPts({{c.x0, c.y0}, {c.x1, c.y1}, {c.x2, c.y2}});
        } else if constexpr (std::is_same_v<T, DrawCmd_CubicBezier>) {
          return fromPts({{c.x0, c.y0}, {c.x1, c.y1}, {c.x2, c.y2}, {c.x3, c.y3}});
        } else if constexpr (std::is_same_v<T, DrawCmd_Polygon>) {
          if (c.pts.empty()) return std::nullopt;
          return fromPts(c.pts);
        } else if constexpr (std::is_same_v<T, DrawCmd_FilledPath>) {
          return segBounds(c.segs, c.x, c.y);
        } else if constexpr (std::is_same_v<T, DrawCmd_GradientPath>) {
          return segBounds(c.segs, c.x, c.y, c.sx, c.sy);
        } else if constexpr (std::is_same_v<T, DrawCmd_SimpleText>) {
          // This command is measured with an empty font name, regular weight and no wrap limit.
          return textBounds(m, c.text, "", 400, false, c.x, c.y, c.size, 0);
        } else {
          static_assert(std::is_same_v<T, DrawCmd_NativeText>);
          return textBounds(m, c.text, c.font, c.weight, c.italic, c.x, c.y, c.size, c.maxW);
        }
      },
      cmd);
}

// A finite coordinate can lie far past what a long long holds, so it is bounded before the
// conversion; the message only has to say that it is far off.
std::string rounded(double v) {
  constexpr double kFar = 1e15;
  // std::clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(v)) v = 0;
  return std::to_string(static_cast<long long>(std::round(std::clamp(v, -kFar, kFar))));
}

// Names each side that passes the edge by more than the tolerance. Left and top give the
// coordinate itself, right and bottom the excess: with the default board, a right edge of 1025 is
// accepted and 1030 reads "right 6px over".
std::optional<std::string> offCanvas(const WhiteboardValidator& v, const Box& b) {
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
  if (b.left < -v.tolerance) add("left " + rounded(b.left));
  if (b.top < -v.tolerance) add("top " + rounded(b.top));
  if (b.right > v.boardWidth + v.tolerance) add("right " + rounded(b.right - v.boardWidth) + "px over");
  if (b.bottom > v.boardHeight + v.tolerance) add("bottom " + rounded(b.bottom - v.boardHeight) + "px over");
  if (out.empty()) return std::nullopt;
  return out;
}

ordered_json boxJson(const Box& b) {
  return ordered_json{{"x", b.left}, {"y", b.top}, {"w", b.width()}, {"h", b.height()}};
}

// Keeps one Pango context for all measurements, made on the first one that needs it. The field is
// mutable because measure is const; nothing locks it, so calls must stay on one thread.
class PangoMeasurer : public TextMeasurer {
 public:
  ~PangoMeasurer() override {
    if (context_) g_object_unref(context_);
  }
  TextSize measure(const std::string& text, const std::string& font, int weight, bool italic, double size,
                   double wrapWidth) const override {
    // Written as a negation so that NaN is caught along with zero and negative sizes; such text
    // measures 0 × 0.
    if (!(size > 0)) return {};
    if (!context_) {
      context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
      pango_context_set_base_dir(context_, PANGO_DIRECTION_LTR);
    }
    PangoLayout* layout = canvas::boardTextLayout(context_, text, font, size, weight, italic, wrapWidth, "left");
    PangoRectangle logical;
    // Asks for the logical rectangle, which covers the full line height and spacing, not just the
    // inked pixels.
    pango_layout_get_extents(layout, nullptr, &logical);
    // The layout belongs to this call and is released here, while the context stays for the next
    // one.
    g_object_unref(layout);
    // Pango counts in 1/1024 of a unit, so a logical width of 20480 is 20.0.
    return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
  }

 private:
  mutable PangoContext* context_ = nullptr;
};

}  // namespace

std::string_view issueKindName(IssueKind kind) {
  switch (kind) {
    case IssueKind::offCanvas: return "offCanvas";
    case IssueKind::overlap: return "overlap";
    case IssueKind::empty: return "empty";
    case IssueKind::badValue: return "badValue";
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return "";
}

std::string_view issueSeverityName(IssueSeverity severity) {
  return severity == IssueSeverity::error ? "error" : "warning";
}

int ValidationReport::errorCount() const {
  return static_cast<int>(
      std::count_if(issues.begin(), issues.end(), [](const auto& i) { return i.severity == IssueSeverity::error; }));
}

int ValidationReport::countOf(IssueKind kind) const {
  return static_cast<int>(std::count_if(issues.begin(), issues.end(), [&](const auto& i) { return i.kind == kind; }));
}

ordered_json ValidationReport::toJson() const {
  ordered_json byKind = ordered_json::object();
  // All four kinds are written, those with a count of 0 too, so readers can rely on the keys. The
  // two rectangles further down appear only where an issue has them.
  for (IssueKind k : {IssueKind::offCanvas, IssueKind::overlap, IssueKind::empty, IssueKind::badValue})
    byKind[std::string(issueKindName(k))] = countOf(k);
  ordered_json list = ordered_json::array();
  for (const auto& i : issues) {
    ordered_json j{{"kind", issueKindName(i.kind)}, {"severity", issueSeverityName(i.severity)}, {"message", i.message}};
    if (i.rect) j["rect"] = boxJson(*i.rect);
    if (i.rect2) j["rect2"] = boxJson(*i.rect2);
    list.push_back(std::move(j));
  }
  return ordered_json{{"cmdCount", cmdCount},
                      {"issueCount", issues.size()},
                      {"errorCount", errorCount()},
                      {"byKind", std::move(byKind)},
                      {"issues", std::move(list)}};
}

const TextMeasurer& boardTextMeasurer() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const PangoMeasurer measurer;
  return measurer;
}

ValidationReport WhiteboardValidator::validate(const std::vector<DrawCmd>& frame) const {
  ValidationReport report;
  report.cmdCount = static_cast<int>(frame.size());
  // Returns at once, so an empty frame yields this one issue and not the zero-size one as well.
  if (frame.empty()) {
    report.issues.push_back({IssueKind::empty, IssueSeverity::error, "Frame has no draw commands.", {}, {}});
    return report;
  }
  const TextMeasurer& m = measurer ? *measurer : boardTextMeasurer();
  std::vector<Box> boxes;
  std::vector<std::pair<size_t, Box>> texts;
  bool anyBad = false;
  for (size_t i = 0; i < frame.size(); ++i) {
    const DrawCmd& cmd = frame[i];
    const std::string head = "#" + std::to_string(i) + " " + kindLabel(cmd);
    if (auto reason = badValue(cmd)) {
      report.issues.push_back({IssueKind::badValue, IssueSeverity::error, head + ": " + *reason, {}, {}});
      anyBad = true;
      // A bad command gets no box, so it causes no further off-canvas or overlap issue.
      continue;
    }
    auto box = bounds(m, cmd);
    // A path or polygon without points has nothing to place: no issue is raised, but it does not
    // count as visible either.
    if (!box) continue;
    boxes.push_back(*box);
    // The frame position travels with the box because positions in this list differ from those in
    // the frame, and the overlap message quotes the latter.
    if (isText(cmd)) texts.emplace_back(i, *box);
    if (auto off = offCanvas(*this, *box))
      report.issues.push_back({IssueKind::offCanvas, IssueSeverity::warning, head + " extends off-canvas (" + *off + ").",
                               *box, {}});
  }
  for (size_t ai = 0; ai < texts.size(); ++ai) {
    // Starting after ai compares each pair once and never a text with itself.
    for (size_t bi = ai + 1; bi < texts.size(); ++bi) {
      const Box& a = texts[ai].second;
      const Box& b = texts[bi].second;
      Box common{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
      // Disjoint boxes give a negative width or height here and touching ones give 0; neither
      // counts as an overlap.
      if (!(common.width() > 0) || !(common.height() > 0)) continue;
      // The floor of 1 keeps the division below from dividing by zero when a text has no area.
      double areaA = std::max(a.width() * a.height(), 1.0);
      double areaB = std::max(b.width() * b.height(), 1.0);
      // Measured against the smaller box, so a small label hidden under a large heading still
      // counts. Boxes of 8000 and 1000 sharing 20 × 10 give 200 / 1000 = 0.2, above the default
      // 0.18, and read "20%".
      double covered = common.width() * common.height() / std::min(areaA, areaB);
      if (covered >= overlapThreshold)
        report.issues.push_back({IssueKind::overlap, IssueSeverity::warning,
                                 "Text #" + std::to_string(texts[ai].first) + " and #" + std::to_string(texts[bi].first) +
                                     " overlap (" + rounded(covered * 100) + "%).",
                                 a, b});
    }
  }
  // One box more than half a unit in both directions is enough for the frame to count as showing
  // something.
  bool visible = std::any_of(boxes.begin(), boxes.end(), [](const Box& b) { return b.width() > 0.5 && b.height() > 0.5; });
  // Skipped commands leave no boxes, so after a bad value the lack of visible content may only
  // follow from that error and is not reported again.
  if (!visible && !anyBad)
    report.issues.push_back({IssueKind::empty, IssueSeverity::error, "Frame renders only zero-size content.", {}, {}});
  return report;
}

}  // namespace plumo::lab

/*
 * Turns colour text into Color values and back, and writes draw commands as JSON. Parsing either
 * yields a complete colour or nothing, and parseOrBlack replaces nothing with opaque black. Red,
 * green and blue are clamped to 0 to 255, while alpha passes through as a single-precision value.
 * toJson dispatches on the command's variant type, wraps the fields under the type's name and
 * leaves colours and text specs to their own toJson.
 */
#include "base/text/trim.h"
#include "script_vm/drawing/draw_command.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plumo::script {
namespace {

std::optional<double> readReal(std::string_view s) {
  // Copied into a string because strtod needs a terminating zero, which a view does not promise.
  std::string text(plumo::trimmedView(s));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The number must use up the whole trimmed text, so "12px" gives none instead of 12.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

int channel(double v) {
  // NaN is handled before the cast, where it would be undefined; strtod accepts "nan", so it can
  // get here. Fractions are cut, not rounded: 127.9 gives 127.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<int>(v);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shortest decimal that reads back to the same single-precision value, as a double text.
std::string f32String(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Tries growing precision until the text reads back to the same float; nine significant digits
  // are enough for any float. For 0.35f one digit gives 0.3, which differs, and two give 0.35,
  // which matches. Widening straight to double would print 0.3499999940395355.
  for (int p = 1; p <= 9; ++p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(value));
    double back = std::strtod(buf, nullptr);
    if (static_cast<float>(back) == value) return shortestDouble(back);
  }
  return shortestDouble(value);
}

}  // namespace

std::string shortestDouble(double v) {
  if (std::isnan(v)) return "NaN";
  // Must come before the formatting below: to_chars writes "inf", which would then gain a ".0".
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  // An exponent also marks the text as a real number, so 1 becomes "1.0" but 1e+30 stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::optional<Color> Color::parse(std::string_view text) {
  if (text.starts_with("rgba(") && text.ends_with(")")) {
    // Prefix and closing bracket together take six characters, so the length cannot wrap; "rgba()"
    // leaves an empty inner part, which fails as a number.
    std::string_view inner = text.substr(5, text.size() - 6);
    std::vector<double> items;
    while (true) {
      size_t comma = inner.find(',');
      // With no comma left, substr(0, npos) takes the whole remainder as the last item. An empty
      // item, as after a trailing comma, rejects the colour.
      auto v = readReal(inner.substr(0, comma));
      if (!v) return std::nullopt;
      items.push_back(*v);
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
    if (items.size() != 4) return std::nullopt;
    return Color{channel(items[0]), channel(items[1]), channel(items[2]), static_cast<float>(items[3])};
  }
  // Only the six-digit form is accepted; "#fff" fails the length test.
  if (text.size() == 7 && text[0] == '#') {
    int v[6];
    for (int i = 0; i < 6; ++i)
      if ((v[i] = hexDigit(text[1 + i])) < 0) return std::nullopt;
    // Each pair of digits makes one channel: "#1a2b3c" gives 1 * 16 + 10 = 26, then 43 and 60.
    return Color{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5], 1.0f};
  }
  return std::nullopt;
}

const Color& Color::black() {
  static const Color black{0, 0, 0, 1.0f};
  return black;
}

Color Color::parseOrBlack(std::string_view text) { return parse(text).value_or(black()); }

ordered_json Color::toJson() const {
  // Alpha is widened as it stands, so 0.35 appears here as 0.3499999940395355, whereas toString
  // shortens it.
  return ordered_json{{"r", r}, {"g", g}, {"b", b}, {"a", static_cast<double>(a)}};
}

std::string Color::toString() const {
  // Full alpha prints as "1", where f32String would give "1.0". Color::parse accepts the result.
  return "rgba(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ", " +
         (a == 1.0f ? std::string("1") : f32String(a)) + ")";
}

ordered_json NativeTextSpec::toJson() const {
  return ordered_json{{"text", text},         {"color", color.toJson()}, {"font_family", fontFamily},
                      {"font_size", fontSize}, {"font_weight", fontWeight}, {"italic", italic},
                      {"max_width", maxWidth}, {"alignment", alignment},  {"draw_progress", drawProgress}};
}

ordered_json CodeBlockSpec::toJson() const {
  return ordered_json{{"text", text},
                      {"language", language},
                      {"theme", theme},
                      {"font_family", fontFamily},
                      {"font_size", fontSize},
                      {"max_width", maxWidth},
                      {"tab_size", tabSize},
                      {"draw_progress", drawProgress},
                      {"show_line_numbers", showLineNumbers},
                      {"line_progress", lineProgress},
                      {"line_reveal_active", lineRevealActive},
                      {"highlights", ordered_json::array()}};
}

ordered_json toJson(const DrawCommand& command) {
  // One overload per alternative of DrawCommand: std::visit does not compile if one is missing, so
  // a new command type needs its writer here.
  struct Writer {
    ordered_json operator()(const CircleCommand& c) const {
      return {{"Circle", {{"x", c.x}, {"y", c.y}, {"radius", c.radius}, {"color", c.color.toJson()},
                          {"draw_type", c.drawType}, {"stroke_width", c.strokeWidth}}}};
    }
    ordered_json operator()(const RectCommand& c) const {
      return {{"Rect", {{"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height}, {"color", c.color.toJson()},
                        {"style", c.style}, {"stroke_width", c.strokeWidth}}}};
    }
    ordered_json operator()(const QuadraticBezierCommand& c) const {
      return {{"QuadraticBezier", {{"x0", c.x0}, {"y0", c.y0}, {"x1", c.x1}, {"y1", c.y1}, {"x2", c.x2}, {"y2", c.y2},
                                   {"color", c.color.toJson()}, {"stroke_width", c.strokeWidth},
                                   {"dash_on", c.dashOn}, {"dash_off", c.dashOff}}}};
    }
    ordered_json operator()(const CubicBezierCommand& c) const {
      return {{"CubicBezier", {{"x0", c.x0}, {"y0", c.y0}, {"x1", c.x1}, {"y1", c.y1}, {"x2", c.x2}, {"y2", c.y2},
                               {"x3", c.x3}, {"y3", c.y3}, {"color", c.color.toJson()},
                               {"stroke_width", c.strokeWidth}, {"dash_on", c.dashOn}, {"dash_off", c.dashOff}}}};
    }
    ordered_json operator()(const PolygonCommand& c) const {
      // Created as an array explicitly so that a polygon without points still writes [] and not
      // null.
      ordered_json pts = ordered_json::array();
      for (const auto& p : c.points) pts.push_back({p[0], p[1]});
      return {{"Polygon", {{"points", pts}, {"color", c.color.toJson()}, {"style", c.style}}}};
    }
    ordered_json operator()(const GradientPathCommand& c) const {
      // Both JSON texts are written as plain strings, not parsed and nested, so a reader has to
      // parse them itself.
      return {{"GradientPath", {{"segments_json", c.segmentsJson}, {"x", c.x}, {"y", c.y}, {"scale_x", c.scaleX},
                                {"scale_y", c.scaleY}, {"gradient_json", c.gradientJson}}}};
    }
    ordered_json operator()(const ImageCommand& c) const {
      return {{"Image", {{"path", c.path}, {"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height},
                         {"draw_progress", c.drawProgress}}}};
    }
    ordered_json operator()(const VideoCommand& c) const {
      return {{"Video", {{"path", c.path}, {"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height},
                         {"frame_idx", c.frameIdx}}}};
    }
    ordered_json operator()(const HatchRectCommand& c) const {
      return {{"HatchRect", {{"x", c.x}, {"y", c.y}, {"width", c.width}, {"height", c.height},
                             {"color", c.color.toJson()}, {"draw_progress", c.drawProgress}}}};
    }
    ordered_json operator()(const NativeTextCommand& c) const {
      // The position stays beside the spec, and the spec's fields sit one level deeper than those
      // of the other commands.
      return {{"NativeText", {{"x", c.x}, {"y", c.y}, {"spec", c.spec.toJson()}}}};
    }
    ordered_json operator()(const CodeBlockCommand& c) const {
      return {{"CodeBlock", {{"x", c.x}, {"y", c.y}, {"spec", c.spec.toJson()}}}};
    }
  };
  return std::visit(Writer{}, command);
}

}  // namespace plumo::script

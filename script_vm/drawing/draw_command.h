// What a script draws: one immutable command per Drawing call, the script-side colour, and the
// commands' own self-describing JSON form (not the whiteboard's JSON; the hosts adapt commands
// into the whiteboard's DrawCmd in memory).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace plumo::script {

using nlohmann::ordered_json;

struct Color {
  int r = 0, g = 0, b = 0;
  float a = 1;  // single precision, not clamped

  // "rgba(r, g, b, a)" or "#rrggbb"; anything else gives none.
  static std::optional<Color> parse(std::string_view text);
  static Color parseOrBlack(std::string_view text);
  static const Color& black();
  ordered_json toJson() const;
  std::string toString() const;
  bool operator==(const Color&) const = default;
};

struct CircleCommand {
  double x = 0, y = 0, radius = 0;
  Color color;
  std::string drawType;
  double strokeWidth = 0;
};
struct RectCommand {
  double x = 0, y = 0, width = 0, height = 0;
  Color color;
  std::string style;
  double strokeWidth = 0;
};
struct QuadraticBezierCommand {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  Color color;
  double strokeWidth = 0, dashOn = 0, dashOff = 0;
};
struct CubicBezierCommand {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  Color color;
  double strokeWidth = 0, dashOn = 0, dashOff = 0;
};
struct PolygonCommand {
  std::vector<std::array<double, 2>> points;
  Color color;
  std::string style;
};
struct GradientPathCommand {
  std::string segmentsJson, gradientJson;  // as the script gave them
  double x = 0, y = 0, scaleX = 0, scaleY = 0;
};
struct ImageCommand {
  std::string path;
  double x = 0, y = 0, width = 0, height = 0, drawProgress = 0;
};
struct VideoCommand {
  std::string path;
  double x = 0, y = 0, width = 0, height = 0, frameIdx = 0;
};
struct HatchRectCommand {
  double x = 0, y = 0, width = 0, height = 0;
  Color color;
  double drawProgress = 0;
};
struct NativeTextSpec {
  std::string text;
  Color color;
  std::string fontFamily;
  double fontSize = 24;
  int fontWeight = 400;
  bool italic = false;
  double maxWidth = 0;
  std::string alignment = "left";
  double drawProgress = 1;
  ordered_json toJson() const;
};
struct NativeTextCommand {
  double x = 0, y = 0;
  NativeTextSpec spec;
};
struct CodeBlockSpec {
  std::string text, language, theme = "InspiredGitHub", fontFamily = "JetBrains Mono";
  double fontSize = 14, maxWidth = 0;
  int tabSize = 4;
  double drawProgress = 1;
  bool showLineNumbers = false;
  double lineProgress = 0;
  bool lineRevealActive = false;
  ordered_json toJson() const;
};
struct CodeBlockCommand {
  double x = 0, y = 0;
  CodeBlockSpec spec;
};

using DrawCommand = std::variant<CircleCommand, RectCommand, QuadraticBezierCommand, CubicBezierCommand, PolygonCommand,
                                 GradientPathCommand, ImageCommand, VideoCommand, HatchRectCommand, NativeTextCommand,
                                 CodeBlockCommand>;

// {"Circle": {...fields}} and so on.
ordered_json toJson(const DrawCommand& command);

// The shortest round-trip text of a double, with ".0" on whole numbers ("1.0", "0.35").
std::string shortestDouble(double v);

}  // namespace plumo::script

// The whiteboard's draw commands: one figure each, in board units (1024 wide, standard height
// 768, y downward), and their JSON form. Every producer (board scripts, machines, stored
// sessions) and every reader keeps to this one definition. Readers give absent keys their
// defaults, leave out commands of unknown "type", and fail the whole read on a value of the wrong
// kind (DrawCmdFormatError).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace plumo::tutor {

using nlohmann::ordered_json;

struct Pt2 {
  double x = 0;
  double y = 0;
  bool operator==(const Pt2&) const = default;
};

// Kinds "M", "L" (one point), "Q" (two), "C" (three), "Z"; `p` holds x, y pairs.
struct PathSeg {
  std::string k{};
  std::vector<double> p{};
  bool operator==(const PathSeg&) const = default;
};

struct GradStop {
  double o = 0;
  std::string c{};
  bool operator==(const GradStop&) const = default;
};

// "radial": centre (x1, y1), radius |x2 - x1| (at least 1); anything else runs linearly from
// (x1, y1) to (x2, y2). Board coordinates, not moved with the path.
struct GradDto {
  std::string k{};
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::vector<GradStop> stops{};
  bool operator==(const GradDto&) const = default;
};

// Fields in declaration order; `prog` is the revealed fraction 0..1. A stroke is dashed only
// when both `on` and `off` are above 0; width 0 is a one-device-pixel hairline.
struct DrawCmd_HatchRect {
  double x = 0, y = 0, w = 0, h = 0;
  std::string color{};
  double prog = 0;
  bool operator==(const DrawCmd_HatchRect&) const = default;
};
struct DrawCmd_Image {
  std::string path{};
  double x = 0, y = 0, w = 0, h = 0, prog = 0;
  bool operator==(const DrawCmd_Image&) const = default;
};
struct DrawCmd_GradientPath {
  std::vector<PathSeg> segs{};
  double x = 0, y = 0, sx = 0, sy = 0;
  GradDto grad{};
  bool operator==(const DrawCmd_GradientPath&) const = default;
};
struct DrawCmd_FilledPath {
  double x = 0, y = 0;
  std::string color{};
  std::vector<PathSeg> segs{};
  bool operator==(const DrawCmd_FilledPath&) const = default;
};
struct DrawCmd_Polygon {
  std::vector<Pt2> pts{};
  std::string color{};
  bool filled = false;
  bool operator==(const DrawCmd_Polygon&) const = default;
};
struct DrawCmd_NativeText {
  double x = 0, y = 0;
  std::string text{}, color{}, font{};
  double size = 0;
  int weight = 0;
  bool italic = false;
  double maxW = 0;
  std::string align{};
  double prog = 0;
  bool operator==(const DrawCmd_NativeText&) const = default;
};
struct DrawCmd_SimpleText {
  double x = 0, y = 0;
  std::string text{}, color{};
  double size = 0;
  bool operator==(const DrawCmd_SimpleText&) const = default;
};
struct DrawCmd_QuadBezier {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string color{};
  double sw = 0, on = 0, off = 0;
  bool operator==(const DrawCmd_QuadBezier&) const = default;
};
struct DrawCmd_CubicBezier {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  std::string color{};
  double sw = 0, on = 0, off = 0;
  bool operator==(const DrawCmd_CubicBezier&) const = default;
};
struct DrawCmd_Line {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string color{};
  double sw = 0, on = 0, off = 0;
  bool operator==(const DrawCmd_Line&) const = default;
};
struct DrawCmd_Rect {
  double x = 0, y = 0, w = 0, h = 0;
  std::string color{};
  bool filled = false;
  double sw = 0;
  bool operator==(const DrawCmd_Rect&) const = default;
};
struct DrawCmd_Circle {
  double x = 0, y = 0, r = 0;
  std::string color{};
  bool filled = false;
  double sw = 0;
  bool operator==(const DrawCmd_Circle&) const = default;
};

using DrawCmd = std::variant<DrawCmd_HatchRect, DrawCmd_Image, DrawCmd_GradientPath, DrawCmd_FilledPath,
                             DrawCmd_Polygon, DrawCmd_NativeText, DrawCmd_SimpleText, DrawCmd_QuadBezier,
                             DrawCmd_CubicBezier, DrawCmd_Line, DrawCmd_Rect, DrawCmd_Circle>;

// A key holding a value of the wrong kind.
struct DrawCmdFormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "type" first, then the fields in declaration order ("gpath": x, y, sx, sy, segs, grad).
// Non-finite numbers have no JSON form and are written as null (read back as 0).
ordered_json drawCmdToJson(const DrawCmd& cmd);
// None when "type" is missing or unknown; throws DrawCmdFormatError on a value of the wrong kind.
std::optional<DrawCmd> drawCmdFromJson(const ordered_json& j);
std::optional<DrawCmd> drawCmdFromJson(const nlohmann::json& j);

// One command of a recording and the board time (ms from the recording's start) it appeared at.
struct TimedCmd {
  int t = 0;
  DrawCmd c{};

  ordered_json toJson() const;
  // None for a command of unknown type; "c" must be an object (else DrawCmdFormatError).
  static std::optional<TimedCmd> fromJson(const ordered_json& j);
  bool operator==(const TimedCmd&) const = default;
};

// One time per command, in order: the timing at the same index, else the last timing, else 0.
std::vector<TimedCmd> pairCommandsWithTimings(const std::vector<DrawCmd>& commands, const std::vector<int>& timings);

// ARGB of a colour text: "rgba(r, g, b, a)" (0..255, alpha 0..1), "#RRGGBB" or "#AARRGGBB";
// anything else is opaque black.
uint32_t parseColor(std::string_view text);

// A JSON number truncated toward zero into the 32-bit range (NaN gives 0).
int truncatedInt(double v);

}  // namespace plumo::tutor

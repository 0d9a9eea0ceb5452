/*
 * Translates one script draw command into the whiteboard's form and measures text with Pango. A
 * command variant is dispatched by std::visit to the overload for its type, which copies the
 * fields across and turns the colour into CSS-like rgba text. Gradient paths take a longer way,
 * because their segments and gradient arrive as JSON text that has to be parsed and checked first.
 * A result of none tells the caller to leave that command out and go on with the next. Nothing is
 * kept between calls.
 */
#include "script_vm/hosts/adapt_command.h"

#include <pango/pangocairo.h>

#include <cmath>

#include "canvas/painting/oscal_painter.h"

namespace plumo::script {
namespace {

using nlohmann::json;

// The alpha in full double form: a stored 0.35 is 0.3499999940395355, 1 is 1.0.
std::string rgba(const Color& c) {
  return "rgba(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         shortestDouble(static_cast<double>(c.a)) + ")";
}

// A missing key and an explicit null both read as 0.
double numberAt(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return 0;
  return it->get<double>();  // a non-number throws; the caller drops the command
}

// The alternative key is tried only when the first is absent. Unlike in numberAt, a null value
// throws here, as does anything else that is not text; with neither key present the result is
// empty.
std::string textAt(const json& o, const char* key, const char* alt = nullptr) {
  auto it = o.find(key);
  if (it == o.end() && alt) it = o.find(alt);
  return it == o.end() ? std::string() : it->get<std::string>();
}

// Ill-shaped JSON (valid, but not the expected lists, objects, numbers and texts) drops only
// this command instead of the frame.
std::optional<tutor::DrawCmd> adaptGradientPath(const GradientPathCommand& c) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which is tested
  // below together with the outer shapes.
  json segments = json::parse(c.segmentsJson, nullptr, false);
  json gradient = json::parse(c.gradientJson, nullptr, false);
  if (segments.is_discarded() || gradient.is_discarded() || !segments.is_array() || !gradient.is_object())
    return std::nullopt;
  try {
    tutor::DrawCmd_GradientPath out{{}, c.x, c.y, c.scaleX, c.scaleY, {}};
    for (const json& s : segments) {
      if (!s.is_object()) return std::nullopt;
      // An object with neither type key is skipped on its own, while an element that is no object
      // drops the whole command.
      if (!s.contains("type") && !s.contains("segment_type")) continue;
      tutor::PathSeg seg{textAt(s, "type", "segment_type"), {}};
      if (auto p = s.find("points"); p != s.end())
        for (const json& v : *p) seg.p.push_back(v.get<double>());
      out.segs.push_back(std::move(seg));
    }
    auto stops = gradient.find("stops");
    // A gradient needs at least one stop, so an empty list counts the same as a missing one.
    if (stops == gradient.end() || !stops->is_array() || stops->empty()) return std::nullopt;
    for (const json& s : *stops) {
      if (!s.is_object()) return std::nullopt;
      out.grad.stops.push_back({numberAt(s, "offset"), textAt(s, "color")});
    }
    // The keys are tested first because textAt would give empty text for a missing type.
    // {"gradient_type": "radial"} gives "radial"; a gradient with neither key gives "linear".
    out.grad.k = gradient.contains("type") || gradient.contains("gradient_type")
                     ? textAt(gradient, "type", "gradient_type")
                     : std::string("linear");
    out.grad.x1 = numberAt(gradient, "x1");
    out.grad.y1 = numberAt(gradient, "y1");
    out.grad.x2 = numberAt(gradient, "x2");
    out.grad.y2 = numberAt(gradient, "y2");
    return out;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The visitor for DrawCommand: std::visit compiles only if each alternative is accepted by some
// overload, so a new command type needs one here. The results are filled by position, so
// reordering the fields of a DrawCmd struct can silently swap values of the same type.
struct Adapter {
  std::optional<tutor::DrawCmd> operator()(const CircleCommand& c) const {
    // Only the exact text "fill" sets the flag; any other drawType gives false.
    return tutor::DrawCmd_Circle{c.x, c.y, c.radius, rgba(c.color), c.drawType == "fill", c.strokeWidth};
  }
  std::optional<tutor::DrawCmd> operator()(const RectCommand& c) const {
    return tutor::DrawCmd_Rect{c.x, c.y, c.width, c.height, rgba(c.color), c.style == "fill", c.strokeWidth};
  }
  std::optional<tutor::DrawCmd> operator()(const QuadraticBezierCommand& c) const {
    return tutor::DrawCmd_QuadBezier{c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, rgba(c.color), c.strokeWidth, c.dashOn, c.dashOff};
  }
  std::optional<tutor::DrawCmd> operator()(const CubicBezierCommand& c) const {
    return tutor::DrawCmd_CubicBezier{c.x0, c.y0, c.x1, c.y1, c.x2,          c.y2,     c.x3,
                                      c.y3, rgba(c.color), c.strokeWidth, c.dashOn, c.dashOff};
  }
  std::optional<tutor::DrawCmd> operator()(const PolygonCommand& c) const {
    tutor::DrawCmd_Polygon p{{}, rgba(c.color), c.style == "fill"};
    for (const auto& pt : c.points) p.pts.push_back({pt[0], pt[1]});
    return p;
  }
  std::optional<tutor::DrawCmd> operator()(const GradientPathCommand& c) const { return adaptGradientPath(c); }
  std::optional<tutor::DrawCmd> operator()(const ImageCommand& c) const {
    return tutor::DrawCmd_Image{c.path, c.x, c.y, c.width, c.height, c.drawProgress};
  }
  std::optional<tutor::DrawCmd> operator()(const VideoCommand&) const { return std::nullopt; }
  std::optional<tutor::DrawCmd> operator()(const HatchRectCommand& c) const {
    return tutor::DrawCmd_HatchRect{c.x, c.y, c.width, c.height, rgba(c.color), c.drawProgress};
  }
  std::optional<tutor::DrawCmd> operator()(const NativeTextCommand& c) const {
    const NativeTextSpec& s = c.spec;
    return tutor::DrawCmd_NativeText{c.x,          c.y,      s.text,     rgba(s.color), s.fontFamily, s.fontSize,
                                     s.fontWeight, s.italic, s.maxWidth, s.alignment,   s.drawProgress};
  }
  std::optional<tutor::DrawCmd> operator()(const CodeBlockCommand&) const { return std::nullopt; }
};

}  // namespace

std::optional<tutor::DrawCmd> adaptCommand(const DrawCommand& command) { return std::visit(Adapter{}, command); }

std::array<double, 2> measureNativeText(const std::string& text, const std::string&, double size, int weight,
                                        bool italic, double maxWidth) {
  // NaN, infinite, zero and negative sizes measure as nothing, before any Pango object is made.
  if (!std::isfinite(size) || size <= 0) return {0, 0};
  // The default font map belongs to Pango and must not be released here; the context and layout
  // are ours and are unreferenced below.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = canvas::boardFontDescription(text, "", size, weight, italic);
  pango_layout_set_font_description(layout, font);
  // The layout keeps its own copy of the description, so this one can be freed at once.
  pango_font_description_free(font);
  const char* end = nullptr;
  // Pango expects UTF-8, so the text is cut at the first invalid byte, where g_utf8_validate
  // leaves end. For "ab", a stray 0xFF and "cd", end is 2 bytes in and "ab" is measured.
  std::string valid = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)
                          ? text
                          : text.substr(0, static_cast<size_t>(end - text.data()));
  pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
  if (std::isfinite(maxWidth) && maxWidth > 0) {
    // Pango counts in 1/1024 units, so a width of 200 becomes 204800. The cap at 1e6 gives
    // 1,024,000,000 at most, which still fits an int.
    pango_layout_set_width(layout, static_cast<int>(std::min(maxWidth, 1e6) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  g_object_unref(layout);
  g_object_unref(context);
  return {static_cast<double>(w) / PANGO_SCALE, static_cast<double>(h) / PANGO_SCALE};
}

}  // namespace plumo::script

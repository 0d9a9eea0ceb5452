/*
 * Paints a list of whiteboard commands onto a cairo context, scaled from board units to the given
 * size. The painter checks sizes, sets up the transform and hands each command to a helper that
 * lives for one paint. That helper refuses numbers cairo cannot take, isolates the graphics state,
 * builds a path and strokes or fills it; in inked mode, commands are first baked into point runs
 * and filled as pen ribbons. Dashes and hatching are generated by hand, limited to the visible
 * area. Text layout, font choice and the colour change for paper are separate functions the helper
 * calls.
 */
#include "canvas/painting/oscal_painter.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "canvas/painting/board_fonts.h"
#include "canvas/painting/ink_stroke.h"
#include "canvas/painting/page_painter.h"
#include "tutor/whiteboard/board_markdown.h"
#include "tutor/whiteboard/ink_bake.h"
#include "ui/paint.h"

namespace plumo::canvas {
namespace {

using namespace tutor;

// Beyond these Cairo and FreeType stall or fail (round caps and arcs of 1e12 device pixels take
// minutes, glyphs of 1e5 pixels fail), and nothing of such a figure could show on a board anyway.
constexpr double kMaxStrokeOrRadius = 1e6;
constexpr double kMaxTextSize = 1e4;
// A wider wrap is cut to this rather than refused. In Pango units it is 1.024e9, which still fits
// an int.
constexpr double kMaxWrapWidth = 1e6;
constexpr double kHatchSpacing = 8;
constexpr double kHatchWidth = 1.5;
constexpr uint32_t kHatchAlpha = 0xB4;

bool finite(double v) { return std::isfinite(v); }
template <class... D>
bool finite(double v, D... rest) {
  return std::isfinite(v) && finite(rest...);
}
bool finiteSegs(const std::vector<PathSeg>& segs) {
  for (const auto& s : segs)
    for (double v : s.p)
      if (!std::isfinite(v)) return false;
  return true;
}
// The sign is ignored here, since the drawing code handles zero and negative widths and radii
// itself.
bool sizeOk(double v) { return std::abs(v) <= kMaxStrokeOrRadius; }

// Whether Cairo can take every number of the command. A text's reveal never reaches Cairo
// unless it is below 1, so a NaN reveal shows the text whole.
bool paintable(const DrawCmd& cmd) {
  // One overload per command type: a new type in the variant needs its own here and a matching
  // drawOne. Integer and string fields need no check.
  struct Visit {
    bool operator()(const DrawCmd_HatchRect& c) const { return finite(c.x, c.y, c.w, c.h, c.prog); }
    bool operator()(const DrawCmd_Image& c) const { return finite(c.x, c.y, c.w, c.h, c.prog); }
    bool operator()(const DrawCmd_GradientPath& c) const {
      if (!finite(c.x, c.y, c.sx, c.sy, c.grad.x1, c.grad.y1, c.grad.x2, c.grad.y2) || !finiteSegs(c.segs)) return false;
      for (const auto& s : c.grad.stops)
        if (!std::isfinite(s.o)) return false;
      // This distance becomes the radius of a radial gradient, so it has the same limit as a
      // circle's radius.
      return sizeOk(std::abs(c.grad.x2 - c.grad.x1));
    }
    bool operator()(const DrawCmd_FilledPath& c) const { return finite(c.x, c.y) && finiteSegs(c.segs); }
    bool operator()(const DrawCmd_Polygon& c) const {
      for (const auto& p : c.pts)
        if (!finite(p.x, p.y)) return false;
      return true;
    }
    bool operator()(const DrawCmd_NativeText& c) const { return finite(c.x, c.y, c.size, c.maxW); }
    bool operator()(const DrawCmd_SimpleText& c) const { return finite(c.x, c.y, c.size); }
    bool operator()(const DrawCmd_QuadBezier& c) const {
      return finite(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, c.sw, c.on, c.off) && sizeOk(c.sw);
    }
    bool operator()(const DrawCmd_CubicBezier& c) const {
      return finite(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.sw, c.on, c.off) && sizeOk(c.sw);
    }
    bool operator()(const DrawCmd_Line& c) const {
      return finite(c.x1, c.y1, c.x2, c.y2, c.sw, c.on, c.off) && sizeOk(c.sw);
    }
    bool operator()(const DrawCmd_Rect& c) const { return finite(c.x, c.y, c.w, c.h, c.sw) && sizeOk(c.sw); }
    bool operator()(const DrawCmd_Circle& c) const {
      return finite(c.x, c.y, c.r, c.sw) && sizeOk(c.sw) && sizeOk(c.r);
    }
  };
  return std::visit(Visit{}, cmd);
}

// A scale Cairo accepts: both factors and their product normal (an invertible matrix).
bool usableScale(double sx, double sy) { return std::isnormal(sx) && std::isnormal(sy) && std::isnormal(sx * sy); }

// Both lengths must be positive. With on 6 and off 0 the line is solid, and the dash walk can rely
// on a period above zero.
bool dashed(double on, double off) { return on > 0 && off > 0; }

// Largest device length of one user unit along either axis.
double deviceUnit(cairo_t* cr) {
  // Transforms the two unit vectors and measures them, so rotation does not disturb the result. A
  // board scaled by 2 and 1.5 gives 2.
  double ax = 1, ay = 0, bx = 0, by = 1;
  cairo_user_to_device_distance(cr, &ax, &ay);
  cairo_user_to_device_distance(cr, &bx, &by);
  return std::max(std::hypot(ax, ay), std::hypot(bx, by));
}

// Two opposite corners, in the user coordinates of the context.
struct Box {
  double x0, y0, x1, y1;
};

// The part of the segment a..b inside the box, as the parameter range [t0, t1]; none outside.
std::optional<std::pair<double, double>> clipSegment(double ax, double ay, double bx, double by, const Box& box) {
  // Each edge narrows the range: p is the rate at which the segment moves outward across it, q the
  // room left at its start. For x from -10 to 30 and a box from 0 to 20, the left edge gives t0 =
  // 10/40 = 0.25 and the right edge t1 = 30/40 = 0.75. With p zero the segment runs parallel to
  // the edge and is either wholly in or wholly out.
  double t0 = 0, t1 = 1, dx = bx - ax, dy = by - ay;
  auto edge = [&](double p, double q) {
    if (p == 0) return q >= 0;
    double r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  if (edge(-dx, ax - box.x0) && edge(dx, box.x1 - ax) && edge(-dy, ay - box.y0) && edge(dy, box.y1 - ay))
    return std::pair{t0, t1};
  return std::nullopt;
}

// Draws commands for one paint. It keeps a reference to the painter and a borrowed context, so
// both must outlive it; the Pango context is its own.
class BoardPaint {
 public:
  BoardPaint(const OscalPainter& p, cairo_t* cr) : p_(p), cr_(cr) {}
  ~BoardPaint() {
    if (pango_) g_object_unref(pango_);
  }
  BoardPaint(const BoardPaint&) = delete;
  BoardPaint& operator=(const BoardPaint&) = delete;

  void draw(const DrawCmd& cmd) {
    if (!paintable(cmd)) return;
    cairo_save(cr_);
    // The current path is not part of what cairo_save stores, so leftovers of an earlier command
    // must be cleared explicitly.
    cairo_new_path(cr_);
    std::visit([this](const auto& c) { drawOne(c); }, cmd);
    cairo_restore(cr_);
  }

  // Baking yields, in order, either a command to draw as usual or a run of points. A run gets one
  // radius for all points, so the variation in its ribbon comes from the outline builder's speed
  // and taper rules.
  void inked(const std::vector<DrawCmd>& cmds) {
    for (const auto& item : bakeDrawCommands(cmds)) {
      if (const auto* keep = std::get_if<UnbakeableCmd>(&item)) {
        draw(*keep->cmd);
        continue;
      }
      const auto& run = std::get<BakedRun>(item);
      // A stroke of width 4 becomes radius 2; a width of zero or less gets radius 0.8 instead of
      // the hairline used for plain strokes.
      double half = run.sw > 0 ? run.sw / 2 : 0.8;
      if (!sizeOk(half)) continue;
      std::vector<app::SP> pts;
      pts.reserve(run.points.size());
      for (const auto& pt : run.points) pts.push_back({pt.x, pt.y, half});
      cairo_save(cr_);
      cairo_new_path(cr_);
      // Scale 1, because the context already maps board units to the target.
      buildInkStrokePath(cr_, pts, 1);
      setSourceArgb(cr_, color(run.color));
      cairo_fill(cr_);
      cairo_restore(cr_);
    }
  }

 private:
  // The fill flag matters only on paper, where pale strokes and dark fills are the ones replaced.
  uint32_t color(const std::string& text, bool fill = false) const {
    uint32_t c = parseColor(text);
    return p_.paperSurface ? forPaperSurface(c, fill) : c;
  }

  // Width 0 (or less) is a hairline of one device pixel.
  void stroke(double sw) {
    if (sw > 0) {
      cairo_set_line_width(cr_, sw);
      cairo_stroke(cr_);
      return;
    }
    cairo_save(cr_);
    // Cairo keeps the path in device space, so resetting the matrix now changes the pen's width
    // but not the shape. The restore brings the board scale back.
    cairo_identity_matrix(cr_);
    cairo_set_line_width(cr_, 1);
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  // The current path, solid or dashed, with a round cap.
  void strokeLine(const std::string& colorText, double sw, double on, double off) {
    uint32_t c = color(colorText);
    setSourceArgb(cr_, c);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    if (dashed(on, off)) {
      strokeDashed(c, sw, on, off);
    } else {
      stroke(sw);
    }
  }

  // Our own walk of each contour of the current path, so a piece is made only where it can show:
  // pieces off the visible area are skipped, and a period under a device pixel strokes solid at
  // the dash's share of the colour.
  void strokeDashed(uint32_t c, double sw, double on, double off) {
    double period = on + off;
    double unit = deviceUnit(cr_);
    // With on 0.3 and off 0.2 at scale 1 the period is half a pixel, so the line is stroked whole
    // at 0.6 of its alpha. This also bounds the number of dashes made for a tiny period.
    if (period * unit < 1) {
      double alpha = ((c >> 24) & 0xFF) / 255.0 * on / period;
      setSourceRgbOpacity(cr_, c, alpha);
      stroke(sw);
      return;
    }
    Box box{};
    cairo_clip_extents(cr_, &box.x0, &box.y0, &box.x1, &box.y1);
    // Pieces just outside the clip can still show through their width and round caps, so the box
    // grows by the full stroke width plus two device pixels, converted to user units.
    double margin = std::max(sw, 0.0) + 2 / unit;
    box = {box.x0 - margin, box.y0 - margin, box.x1 + margin, box.y1 + margin};

    // Flattening leaves only moves, lines and closes to handle. The original path is then cleared,
    // since the dashes are built as the new current path.
    cairo_path_t* flat = cairo_copy_path_flat(cr_);
    cairo_new_path(cr_);
    std::vector<std::pair<double, double>> contour;
    auto walk = [&] {
      // Distance carries over from segment to segment, so the pattern runs on around corners and
      // through flattened curves.
      double d = 0;  // along the contour
      // True while the current point is the end of a dash that reached the segment's end; the next
      // piece then extends it, giving a proper join instead of two caps.
      bool open = false;
      for (size_t i = 1; i < contour.size(); ++i) {
        auto [ax, ay] = contour[i - 1];
        auto [bx, by] = contour[i];
        double len = std::hypot(bx - ax, by - ay);
        auto visible = len > 0 ? clipSegment(ax, ay, bx, by, box) : std::nullopt;
        if (!visible) {
          // A hidden segment still counts towards the distance. Otherwise the dashes would shift
          // along the line as the visible area changed.
          d += len;
          open = false;
          continue;
        }
        double from = d + visible->first * len, to = d + visible->second * len;
        // The segment enters the box partway, so its first dash does not touch the previous piece.
        if (visible->first > 0) open = false;
        auto point = [&](double at) {
          double t = std::clamp((at - d) / len, 0.0, 1.0);
          return std::pair{ax + (bx - ax) * t, ay + (by - ay) * t};
        };
        for (double at = from; at < to;) {
          // With on 6 and off 4, distance 13 has phase 3, so the dash ends at 16; there the phase
          // is 6 and the gap lasts until 20.
          double phase = std::fmod(at, period);
          double next = std::min(to, at + (phase < on ? on - phase : period - phase));
          // At large distances a tiny remainder can be lost to rounding. Stepping to the next
          // representable number guarantees the loop advances.
          if (next <= at) next = std::nextafter(at, to);
          if (phase < on) {
            auto [sx, sy] = point(at);
            auto [ex, ey] = point(next);
            if (!open) cairo_move_to(cr_, sx, sy);
            cairo_line_to(cr_, ex, ey);
            open = next == d + len;  // the piece goes on into the next segment
          } else {
            open = false;
          }
          at = next;
        }
        d += len;
      }
    };
    // Each element's length counts its header as well, so adding it lands on the next header; the
    // point follows directly after.
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
      const cairo_path_data_t& h = flat->data[i];
      if (h.header.type == CAIRO_PATH_MOVE_TO) {
        // A move ends the contour before it. On the first move the contour is empty and the walk
        // does nothing.
        walk();
        contour.clear();
        contour.emplace_back(flat->data[i + 1].point.x, flat->data[i + 1].point.y);
      } else if (h.header.type == CAIRO_PATH_LINE_TO) {
        contour.emplace_back(flat->data[i + 1].point.x, flat->data[i + 1].point.y);
      } else if (h.header.type == CAIRO_PATH_CLOSE_PATH && !contour.empty()) {
        // Repeating the first point makes the closing edge a segment like the others, so it is
        // dashed too.
        contour.push_back(contour.front());
      }
    }
    // No move follows the last contour, so it is walked here.
    walk();
    cairo_path_destroy(flat);
    // All pieces are stroked in one operation, so overlapping caps of a translucent colour do not
    // darken.
    stroke(sw);
  }

  // Fill or outline of the current path with a round cap and join.
  void shape(const std::string& colorText, bool filled, double sw) {
    setSourceArgb(cr_, color(colorText, filled));
    if (filled) {
      cairo_fill(cr_);
      return;
    }
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    stroke(sw);
  }

  // Cairo has no quadratic curve: its cubic equivalent from the current point.
  void quadTo(double cx, double cy, double x, double y) {
    double x0, y0;
    // Needs a current point: without one cairo reports (0, 0), and the curve would bend from
    // there.
    cairo_get_current_point(cr_, &x0, &y0);
    cairo_curve_to(cr_, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x),
                   y + 2.0 / 3 * (cy - y), x, y);
  }

  // Scales first, then offsets: x = 10 with factor 2 and offset 100 lands at 120. Segments of an
  // unknown kind or with too few numbers are skipped and the rest still drawn.
  void buildPath(const std::vector<PathSeg>& segs, double ox, double oy, double kx, double ky) {
    for (const auto& s : segs) {
      const auto& p = s.p;
      auto x = [&](size_t i) { return p[i] * kx + ox; };
      auto y = [&](size_t i) { return p[i] * ky + oy; };
      if (s.k == "M" && p.size() >= 2) {
        cairo_move_to(cr_, x(0), y(1));
      } else if (s.k == "L" && p.size() >= 2) {
        cairo_line_to(cr_, x(0), y(1));
      } else if (s.k == "Q" && p.size() >= 4) {
        // A curve with nothing before it starts at its own control point, which is also what cairo
        // does for a cubic.
        if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, x(0), y(1));
        quadTo(x(0), y(1), x(2), y(3));
      } else if (s.k == "C" && p.size() >= 6) {
        cairo_curve_to(cr_, x(0), y(1), x(2), y(3), x(4), y(5));
      } else if (s.k == "Z") {
        cairo_close_path(cr_);
      }
    }
  }

  void drawOne(const DrawCmd_Line& c) {
    cairo_move_to(cr_, c.x1, c.y1);
    cairo_line_to(cr_, c.x2, c.y2);
    strokeLine(c.color, c.sw, c.on, c.off);
  }
  void drawOne(const DrawCmd_QuadBezier& c) {
    cairo_move_to(cr_, c.x0, c.y0);
    quadTo(c.x1, c.y1, c.x2, c.y2);
    strokeLine(c.color, c.sw, c.on, c.off);
  }
  void drawOne(const DrawCmd_CubicBezier& c) {
    cairo_move_to(cr_, c.x0, c.y0);
    cairo_curve_to(cr_, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3);
    strokeLine(c.color, c.sw, c.on, c.off);
  }
  void drawOne(const DrawCmd_Rect& c) {
    cairo_rectangle(cr_, c.x, c.y, c.w, c.h);
    shape(c.color, c.filled, c.sw);
  }
  void drawOne(const DrawCmd_Circle& c) {
    // With no positive radius the path stays empty and the call below paints nothing.
    if (c.r > 0) {
      cairo_new_sub_path(cr_);
      cairo_arc(cr_, c.x, c.y, c.r, 0, 2 * std::numbers::pi);
      cairo_close_path(cr_);
    }
    shape(c.color, c.filled, c.sw);
  }
  void drawOne(const DrawCmd_Polygon& c) {
    if (c.pts.empty()) return;
    cairo_move_to(cr_, c.pts[0].x, c.pts[0].y);
    for (size_t i = 1; i < c.pts.size(); ++i) cairo_line_to(cr_, c.pts[i].x, c.pts[i].y);
    cairo_close_path(cr_);
    // The outline width is fixed at one board unit.
    shape(c.color, c.filled, 1);
  }
  void drawOne(const DrawCmd_FilledPath& c) {
    buildPath(c.segs, c.x, c.y, 1, 1);
    // On paper, a pale near-grey path therefore turns to ink, while a dark one stays dark.
    setSourceArgb(cr_, color(c.color));  // adapted as a stroke colour
    cairo_fill(cr_);
  }
  void drawOne(const DrawCmd_GradientPath& c) {
    buildPath(c.segs, c.x, c.y, c.sx, c.sy);
    const GradDto& g = c.grad;
    // A radial gradient is centred on the first point and its radius is the horizontal distance to
    // the second, at least 1: x1 = 50 and x2 = 80 give 30. The end points are used as given,
    // without the factors and offset applied to the segments.
    cairo_pattern_t* pattern =
        g.k == "radial" ? cairo_pattern_create_radial(g.x1, g.y1, 0, g.x1, g.y1, std::max(std::abs(g.x2 - g.x1), 1.0))
                        : cairo_pattern_create_linear(g.x1, g.y1, g.x2, g.y2);
    for (const auto& s : g.stops) {
      uint32_t argb = parseColor(s.c);  // gradients keep their colours on any surface
      cairo_pattern_add_color_stop_rgba(pattern, s.o, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
    }
    cairo_set_source(cr_, pattern);
    cairo_fill(cr_);
    // The context holds its own reference to its source, so this drops only ours.
    cairo_pattern_destroy(pattern);
  }

  // Lines of slope 1 every 8 units along x, made only where they cross the visible part of the
  // revealed rectangle.
  void drawOne(const DrawCmd_HatchRect& c) {
    if (c.prog <= 0) return;
    double p = std::clamp(c.prog, 0.0, 1.0);
    // The fixed hatch alpha replaces whatever alpha the colour had.
    uint32_t argb = (color(c.color) & 0x00FFFFFF) | kHatchAlpha << 24;
    cairo_rectangle(cr_, c.x, c.y, c.w * p, c.h);
    // Clipping also consumes the rectangle, so the lines below start from an empty path.
    cairo_clip(cr_);
    Box box{};
    cairo_clip_extents(cr_, &box.x0, &box.y0, &box.x1, &box.y1);
    if (!(box.x1 > box.x0 && box.y1 > box.y0)) return;
    // Offsets count from the full rectangle, not the revealed part, so lines stay in place while
    // the reveal grows.
    double first = -(c.w + c.h), last = 2 * c.w + c.h;
    // A point (px, py) lies on the line of offset o where o = px - py - x + y.
    double lo = box.x0 - box.y1 - c.x + c.y - kHatchWidth, hi = box.x1 - box.y0 - c.x + c.y + kHatchWidth;
    // For a fully visible 40 by 20 rectangle at the origin, first is -60, lo -21.5 and hi 41.5.
    // That gives k from 5 to 12: eight lines, at offsets -20 to 36.
    double from = std::max(0.0, std::ceil((lo - first) / kHatchSpacing));
    double to = std::floor((std::min(hi, last) - first) / kHatchSpacing);
    for (double k = from; k <= to; ++k) {
      double o = first + k * kHatchSpacing;
      cairo_move_to(cr_, c.x + o, c.y);
      cairo_line_to(cr_, c.x + o + c.h, c.y + c.h);
    }
    setSourceArgb(cr_, argb);
    cairo_set_line_width(cr_, kHatchWidth);
    cairo_stroke(cr_);
  }

  void drawOne(const DrawCmd_Image& c) {
    const BoardImage* image = nullptr;
    if (p_.images) {
      auto it = p_.images->find(c.path);
      if (it != p_.images->end() && it->second) image = &it->second;
    }
    if (!image) {
      // Asks for the picture and fills its whole box with grey meanwhile, whatever the progress.
      // The request is repeated on each paint until the picture is in the map.
      if (!c.path.empty() && p_.onNeedImage) p_.onNeedImage(c.path);
      setSourceArgb(cr_, kMissingPictureGrey);
      cairo_rectangle(cr_, c.x, c.y, c.w, c.h);
      cairo_fill(cr_);
      return;
    }
    cairo_surface_t* s = image->get();
    int iw = cairo_image_surface_get_width(s), ih = cairo_image_surface_get_height(s);
    // A box of zero width or height would give a matrix that cannot be inverted, which puts a
    // cairo context into a lasting error state.
    if (iw <= 0 || ih <= 0 || !usableScale(c.w / iw, c.h / ih)) return;
    double p = std::clamp(c.prog, 0.0, 1.0);
    // Reveals from the top down: progress 0.25 of a height of 80 shows 20 units. The clip is set
    // before the transform because it is in board units.
    cairo_rectangle(cr_, c.x, c.y, c.w, c.h * p);
    cairo_clip(cr_);
    cairo_translate(cr_, c.x, c.y);
    // From here one unit is one picture pixel: 200 pixels in a box 50 wide give a factor of 0.25.
    cairo_scale(cr_, c.w / iw, c.h / ih);
    cairo_set_source_surface(cr_, s, 0, 0);
    // The box is clipped already; padding keeps the picture's edges from fading when scaled.
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint(cr_);
  }

  void drawOne(const DrawCmd_NativeText& c) {
    text(c.x, c.y, c.text, c.color, c.font, c.size, c.maxW, c.prog, c.weight, c.italic, c.align);
  }
  void drawOne(const DrawCmd_SimpleText& c) { text(c.x, c.y, c.text, c.color, "", c.size, 0, 1, 400, false, "left"); }

  // Created for the first text and shared by the later ones of this paint. The fixed base
  // direction works together with auto direction being turned off in the layout.
  PangoContext* pango() {
    if (!pango_) {
      pango_ = pango_cairo_create_context(cr_);
      pango_context_set_base_dir(pango_, PANGO_DIRECTION_LTR);
    }
    return pango_;
  }

  void text(double x, double y, const std::string& raw, const std::string& colorText, const std::string& family,
            double size, double maxW, double reveal, int weight, bool italic, const std::string& align) {
    if (!(size > 0) || size > kMaxTextSize || raw.empty()) return;
    PangoLayout* layout = boardTextLayout(pango(), raw, family, size, weight, italic, maxW, align);
    setSourceArgb(cr_, color(colorText));
    // The reveal widens a clip from the left over all lines at once. Wrapped text uses the wrap
    // width as its full extent, unwrapped text its measured width.
    if (reveal < 1) {
      PangoRectangle logical;
      pango_layout_get_extents(layout, nullptr, &logical);
      double w = maxW > 0 ? std::min(maxW, kMaxWrapWidth) : static_cast<double>(logical.x + logical.width) / PANGO_SCALE;
      double h = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
      cairo_rectangle(cr_, x, y, w * std::clamp(reveal, 0.0, 1.0), h);
      cairo_clip(cr_);
    }
    // Must come after the clip, which clears the current point. Pango places the layout's top left
    // corner here.
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    g_object_unref(layout);
  }

  const OscalPainter& p_;
  cairo_t* cr_;
  PangoContext* pango_ = nullptr;
};

// Whether the text holds a character of Devanagari through Sinhala (U+0900..U+0DFF).
bool complexScript(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Returns -1 for an invalid sequence and -2 for a truncated one. Skipping a single byte lets
    // the scan pick up again at the next valid character.
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;
      continue;
    }
    if (c >= 0x0900 && c <= 0x0DFF) return true;
    p = g_utf8_next_char(p);
  }
  return false;
}

}  // namespace

// Builds a layout the caller must unref. The text is made valid first, since font choice, markdown
// parsing and Pango all work on the repaired copy.
PangoLayout* boardTextLayout(PangoContext* context, std::string_view raw, std::string_view family, double size,
                             int weight, bool italic, double maxW, std::string_view align) {
  // Pango takes UTF-8 only; scripts may hand over anything.
  std::string valid(raw);
  if (!g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) {
    gchar* fixed = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    valid = fixed;
    g_free(fixed);
  }
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = boardFontDescription(valid, family, size, weight, italic);
  pango_layout_set_font_description(layout, font);
  if (hasBoardMarkdown(valid)) {
    std::string joined;
    PangoAttrList* attrs = pango_attr_list_new();
    // The base weight is read back from the font, so a weight the font description replaced by 400
    // is 400 here too.
    for (const auto& span : boardMarkdownSpans(valid, pango_font_description_get_weight(font), italic)) {
      auto begin = static_cast<guint>(joined.size());
      joined += span.text;
      PangoAttribute* w = pango_attr_weight_new(static_cast<PangoWeight>(span.weight));
      // Attribute ranges are byte offsets into the joined span text, not into the raw string with
      // its markers. A span of 2 bytes followed by one of 3 gives 0 to 2 and 2 to 5.
      w->start_index = begin, w->end_index = static_cast<guint>(joined.size());
      // The list takes ownership of the attribute, so it is not freed here.
      pango_attr_list_insert(attrs, w);
      PangoAttribute* st = pango_attr_style_new(span.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
      st->start_index = begin, st->end_index = static_cast<guint>(joined.size());
      pango_attr_list_insert(attrs, st);
    }
    pango_layout_set_text(layout, joined.data(), static_cast<int>(joined.size()));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  } else {
    pango_layout_set_text(layout, valid.data(), static_cast<int>(valid.size()));
  }
  pango_font_description_free(font);
  pango_layout_set_alignment(layout, align == "center" ? PANGO_ALIGN_CENTER
                                     : align == "right" ? PANGO_ALIGN_RIGHT
                                                        : PANGO_ALIGN_LEFT);
  // Keeps paragraphs in the context's direction, whatever script they begin with, so left and
  // right alignment keep their meaning.
  pango_layout_set_auto_dir(layout, FALSE);
  if (maxW > 0) {
    pango_layout_set_width(layout, static_cast<int>(std::min(maxW, kMaxWrapWidth) * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  return layout;
}

// Adapts near-greys only: a spread of 29 or more between channels counts as a colour and is left
// alone. Strokes brighter than 170 become paper ink and fills darker than 70 become paper white,
// keeping their alpha. A mid grey of 128 passes unchanged either way.
uint32_t forPaperSurface(uint32_t argb, bool fill) {
  int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  int hi = std::max({r, g, b}), lo = std::min({r, g, b});
  if (hi - lo >= 29) return argb;
  uint32_t alpha = argb & 0xFF000000;
  if (!fill && hi > 170) return alpha | (kPaperInk & 0x00FFFFFF);
  if (fill && hi < 70) return alpha | (kPaperWhite & 0x00FFFFFF);
  return argb;
}

PangoFontDescription* boardFontDescription(std::string_view text, std::string_view family, double size, int weight,
                                           bool italic) {
  // One such character anywhere selects the default family and fallbacks for the whole text.
  bool complex = complexScript(text);
  std::string families = boardFamily(!family.empty() ? family : complex ? "Neythal" : "Caveat", complex);
  if (complex || !family.empty()) families += ",Noto Sans Tamil,Noto Sans Devanagari";
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, families.c_str());
  // Accepts only the hundreds from 100 to 900; 450 or 1000 falls back to 400.
  bool named = weight >= 100 && weight <= 900 && weight % 100 == 0;
  pango_font_description_set_weight(d, static_cast<PangoWeight>(named ? weight : 400));
  pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // An absolute size is in device units rather than points, so the font resolution does not alter
  // it and text scales with the board.
  pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
  return d;
}

void OscalPainter::paint(cairo_t* cr, ui::Size size) const {
  if (!commands || commands->empty()) return;
  if (!(std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0)) return;
  if (!(std::isfinite(boardWidth) && std::isfinite(boardHeight) && boardWidth > 0 && boardHeight > 0)) return;
  // Clamping would pass a NaN through, hence the separate test. For a size of 800 by 450, an inset
  // of 80 and a board of 1600 by 900, the factors are 0.45 and 0.5. An inset as wide as the target
  // gives a factor of zero, and nothing is drawn.
  double inset = std::isnan(leftInset) ? 0 : std::clamp(leftInset, 0.0, size.width);
  double sx = (size.width - inset) / boardWidth, sy = size.height / boardHeight;
  if (!usableScale(sx, sy) || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  cairo_save(cr);
  cairo_translate(cr, inset, 0);
  cairo_scale(cr, sx, sy);
  {
    BoardPaint board(*this, cr);
    if (inked) {
      board.inked(*commands);
    } else {
      for (const auto& c : *commands) board.draw(c);
    }
  }
  cairo_restore(cr);
}

bool OscalPainter::shouldRepaint(const OscalPainter& previous) const {
  // Compares which command list is pointed to, not its contents, so a list changed in place does
  // not count as new.
  return commands != previous.commands || inked != previous.inked || leftInset != previous.leftInset;
}

// The closure owns the painter, but the command list is reached through its pointer at each paint.
ui::El oscalBoard(OscalPainter painter, ui::Size size) {
  return ui::customPaint({.painter = [p = std::move(painter)](cairo_t* cr, ui::Size s) { p.paint(cr, s); },
                          .size = size});
}

}  // namespace plumo::canvas

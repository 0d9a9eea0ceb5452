// The board painter on a 1,000-command board at 1536 x 1152, against the same figures drawn
// with plain Cairo and Pango calls from values parsed beforehand, and in ink mode.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "canvas/painting/oscal_painter.h"

namespace {

using namespace plumo::tutor;

// 1.5 times 1024 x 768, the space in which board() places its figures; BM_PlainCairo scales by
// that factor.
constexpr int kWidth = 1536, kHeight = 1152;

std::string rgba(std::mt19937& rng) {
  std::uniform_int_distribution<int> c(0, 255);
  return "rgba(" + std::to_string(c(rng)) + ", " + std::to_string(c(rng)) + ", " + std::to_string(c(rng)) + ", 0.9)";
}

// A tutor-like board: mostly strokes, some shapes, a tenth text.
std::vector<DrawCmd> board() {
  // The fixed seed makes each call return the same figures, so both benches paint the same board.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 1024), y(0, 768), len(10, 120), r(4, 60);
  const char* words[] = {"Area = πr²", "the **key** step", "x + 2 = 5", "so the angle is 40°", "Step 3"};
  std::vector<DrawCmd> cmds;
  for (int i = 0; i < 1000; ++i) {
    double x0 = x(rng), y0 = y(rng);
    // Twenty slots dealt fifty times: 7 solid lines, 1 dashed, 3 curves, one each of rectangle,
    // circle, polygon, path and hatch, then 2 simple and 2 native texts.
    switch (i % 20) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6:
        cmds.push_back(DrawCmd_Line{x0, y0, x0 + len(rng), y0 + len(rng) / 3, rgba(rng), 3});
        break;
      case 7:
        cmds.push_back(DrawCmd_Line{x0, y0, x0 + len(rng), y0, rgba(rng), 2, 8, 5});
        break;
      case 8: case 9: case 10:
        cmds.push_back(DrawCmd_QuadBezier{x0, y0, x0 + 40, y0 - 50, x0 + 80, y0, rgba(rng), 3});
        break;
      case 11:
        // Filled in every other round of twenty: 11 and 51 leave 11 modulo 40, 31 does not.
        cmds.push_back(DrawCmd_Rect{x0, y0, len(rng), len(rng), rgba(rng), i % 40 == 11, 2});
        break;
      case 12:
        cmds.push_back(DrawCmd_Circle{x0, y0, r(rng), rgba(rng), false, 2});
        break;
      case 13:
        cmds.push_back(DrawCmd_Polygon{{{x0, y0}, {x0 + 50, y0 + 10}, {x0 + 20, y0 + 60}}, rgba(rng), true});
        break;
      case 14:
        cmds.push_back(DrawCmd_FilledPath{x0, y0, rgba(rng), {{"M", {0, 0}}, {"Q", {30, -40, 60, 0}}, {"L", {60, 30}}, {"Z", {}}}});
        break;
      case 15:
        cmds.push_back(DrawCmd_HatchRect{x0, y0, 80, 50, rgba(rng), 1});
        break;
      case 16: case 17:
        // As 20 is a multiple of 5, slot 16 always takes entry 1, the text with the double
        // asterisks, and slot 17 entry 2.
        cmds.push_back(DrawCmd_SimpleText{x0, y0, words[i % 5], "#FFFFFF", 22});
        break;
      default:
        cmds.push_back(DrawCmd_NativeText{x0, y0, words[i % 5], "#FFE08A", "", 24, 700, false, 0, "left", 1});
        break;
    }
  }
  return cmds;
}

// Frees its image on leaving scope, so it must not be copied: two copies would destroy the same
// surface.
struct Surface {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  ~Surface() { cairo_surface_destroy(s); }
};

void BM_OscalPainter(benchmark::State& state) {
  std::vector<DrawCmd> cmds = board();
  Surface img;
  plumo::canvas::OscalPainter p{.commands = &cmds, .inked = state.range(0) == 1};
  for (auto _ : state) {
    cairo_t* cr = cairo_create(img.s);
    p.paint(cr, {kWidth, kHeight});
    cairo_destroy(cr);
    cairo_surface_flush(img.s);
  }
}
BENCHMARK(BM_OscalPainter)->Arg(0)->Arg(1)->ArgNames({"inked"})->Unit(benchmark::kMillisecond)->MinTime(2);

// The same figures, parsed once: colours as channels, fonts as descriptions, marks removed.
struct Plain {
  enum Kind { stroke, fill, dashed, text } kind;
  // Some figures use the pairs differently: a circle holds its centre, then its radius and 0; a
  // hatch its corner, then its width and height; a text just its position.
  std::vector<std::pair<double, double>> pts;  // move, then lines; 3 per curve segment for quads
  bool curve = false, closed = false, circle = false, hatch = false;
  double r = 0, g = 0, b = 0, a = 1, width = 0;
  std::string words;
  // Set for texts only and not freed with the struct. Copies share the pointer, so BM_PlainCairo
  // frees it once, after the last frame.
  PangoFontDescription* font = nullptr;
};

std::vector<Plain> parsed(const std::vector<DrawCmd>& cmds) {
  std::vector<Plain> out;
  for (const auto& c : cmds) {
    Plain p{};
    auto colour = [&p](const std::string& text) {
      uint32_t v = parseColor(text);
      // Alpha sits in the top byte, then red, green and blue: 0xFFFFE08A gives a = 1, r = 1, g =
      // 224/255 = 0.878 and b = 138/255 = 0.541.
      p.r = ((v >> 16) & 0xFF) / 255.0, p.g = ((v >> 8) & 0xFF) / 255.0, p.b = (v & 0xFF) / 255.0, p.a = (v >> 24) / 255.0;
    };
    // A command type without a branch here would leave pts empty, and drawPlain reads pts[0]
    // unchecked, so a new type in board() needs its own branch.
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, DrawCmd_Line>) {
            p.kind = d.on > 0 && d.off > 0 ? Plain::dashed : Plain::stroke;
            p.pts = {{d.x1, d.y1}, {d.x2, d.y2}}, p.width = d.sw, colour(d.color);
          } else if constexpr (std::is_same_v<T, DrawCmd_QuadBezier>) {
            // Cairo has cubic curves only, so the quadratic is raised: each control point lies two
            // thirds of the way from an end to the old control point. For board()'s offsets 0, 40,
            // 80 and height -50 they fall at (26.7, -33.3) and (53.3, -33.3).
            p.kind = Plain::stroke, p.curve = true, p.width = d.sw, colour(d.color);
            p.pts = {{d.x0, d.y0},
                     {d.x0 + 2.0 / 3 * (d.x1 - d.x0), d.y0 + 2.0 / 3 * (d.y1 - d.y0)},
                     {d.x2 + 2.0 / 3 * (d.x1 - d.x2), d.y2 + 2.0 / 3 * (d.y1 - d.y2)},
                     {d.x2, d.y2}};
          } else if constexpr (std::is_same_v<T, DrawCmd_Rect>) {
            p.kind = d.filled ? Plain::fill : Plain::stroke, p.closed = true, p.width = d.sw, colour(d.color);
            p.pts = {{d.x, d.y}, {d.x + d.w, d.y}, {d.x + d.w, d.y + d.h}, {d.x, d.y + d.h}};
          } else if constexpr (std::is_same_v<T, DrawCmd_Circle>) {
            p.kind = d.filled ? Plain::fill : Plain::stroke, p.circle = true, p.width = d.sw, colour(d.color);
            p.pts = {{d.x, d.y}, {d.r, 0}};
          } else if constexpr (std::is_same_v<T, DrawCmd_Polygon>) {
            p.kind = Plain::fill, p.closed = true, colour(d.color);
            for (const auto& pt : d.pts) p.pts.emplace_back(pt.x, pt.y);
          } else if constexpr (std::is_same_v<T, DrawCmd_FilledPath>) {
            p.kind = Plain::fill, p.curve = true, p.closed = true, colour(d.color);
            // These offsets repeat the one path board() builds, a curve by (30, -40) to (60, 0)
            // and a line to (60, 30); the command's own segments are not read, so the two must
            // change together.
            double x0 = d.x, y0 = d.y, cx = d.x + 30, cy = d.y - 40, x1 = d.x + 60, y1 = d.y;
            p.pts = {{x0, y0}, {x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0)},
                     {x1 + 2.0 / 3 * (cx - x1), y1 + 2.0 / 3 * (cy - y1)}, {x1, y1}, {d.x + 60, d.y + 30}};
          } else if constexpr (std::is_same_v<T, DrawCmd_HatchRect>) {
            // The alpha is set after colour(), which would otherwise overwrite it.
            p.kind = Plain::stroke, p.hatch = true, p.width = 1.5, colour(d.color), p.a = 180 / 255.0;
            p.pts = {{d.x, d.y}, {d.w, d.h}};
          } else if constexpr (std::is_same_v<T, DrawCmd_SimpleText> || std::is_same_v<T, DrawCmd_NativeText>) {
            p.kind = Plain::text, colour(d.color), p.pts = {{d.x, d.y}};
            int weight = 400;
            if constexpr (std::is_same_v<T, DrawCmd_NativeText>) weight = d.weight;
            p.font = plumo::canvas::boardFontDescription(d.text, "", d.size, weight, false);
            std::string w = d.text;
            for (size_t at; (at = w.find("**")) != std::string::npos;) w.erase(at, 2);
            p.words = w;
          }
        },
        c);
    out.push_back(std::move(p));
  }
  return out;
}

void drawPlain(cairo_t* cr, const std::vector<Plain>& board) {
  // Created after the caller has scaled cr, so its texts are laid out for that scale; one context
  // serves the whole frame.
  PangoContext* pango = pango_cairo_create_context(cr);
  for (const auto& p : board) {
    cairo_set_source_rgba(cr, p.r, p.g, p.b, p.a);
    if (p.kind == Plain::text) {
      PangoLayout* l = pango_layout_new(pango);
      pango_layout_set_font_description(l, p.font);
      pango_layout_set_text(l, p.words.data(), static_cast<int>(p.words.size()));
      cairo_move_to(cr, p.pts[0].first, p.pts[0].second);
      pango_cairo_show_layout(cr, l);
      g_object_unref(l);
      continue;
    }
    if (p.hatch) {
      auto [x, y] = p.pts[0];
      auto [w, h] = p.pts[1];
      cairo_save(cr);
      cairo_rectangle(cr, x, y, w, h);
      cairo_clip(cr);
      // Diagonals 8 units apart, each running h across and h down. For the 80 x 50 box o goes from
      // -130 to at most 210, which is 43 lines; only those with o between -50 and 80 cross the
      // box, and the clip cuts off the rest.
      for (double o = -(w + h); o <= 2 * w + h; o += 8) {
        cairo_move_to(cr, x + o, y);
        cairo_line_to(cr, x + o + h, y + h);
      }
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
      cairo_restore(cr);
      continue;
    }
    if (p.circle) {
      // Without this the arc would begin with a line from a current point left behind, such as
      // that of a text.
      cairo_new_sub_path(cr);
      cairo_arc(cr, p.pts[0].first, p.pts[0].second, p.pts[1].first, 0, 2 * std::numbers::pi);
    } else {
      cairo_move_to(cr, p.pts[0].first, p.pts[0].second);
      size_t i = 1;
      if (p.curve) {
        cairo_curve_to(cr, p.pts[1].first, p.pts[1].second, p.pts[2].first, p.pts[2].second, p.pts[3].first,
                       p.pts[3].second);
        // The curve used points 1 to 3. A quadratic has no more, while the filled path still has
        // its fifth point to join by a line.
        i = 4;
      }
      for (; i < p.pts.size(); ++i) cairo_line_to(cr, p.pts[i].first, p.pts[i].second);
    }
    if (p.closed || p.circle) cairo_close_path(cr);
    if (p.kind == Plain::fill) {
      cairo_fill(cr);
      continue;
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, p.width);
    if (p.kind == Plain::dashed) {
      // Plain does not carry dash lengths; these match the 8 and 5 board() gives its dashed lines
      // and must follow any change there.
      double dash[] = {8, 5};
      cairo_set_dash(cr, dash, 2, 0);
      cairo_stroke(cr);
      // Back to solid, or the strokes and hatches drawn later on this context would be dashed too.
      cairo_set_dash(cr, nullptr, 0, 0);
    } else {
      cairo_stroke(cr);
    }
  }
  g_object_unref(pango);
}

void BM_PlainCairo(benchmark::State& state) {
  // Parsed before the loop, so reading colours and building fonts stay out of the measured time.
  std::vector<Plain> plain = parsed(board());
  Surface img;
  for (auto _ : state) {
    cairo_t* cr = cairo_create(img.s);
    cairo_scale(cr, kWidth / 1024.0, kHeight / 768.0);
    drawPlain(cr, plain);
    cairo_destroy(cr);
    cairo_surface_flush(img.s);
  }
  for (auto& p : plain)
    if (p.font) pango_font_description_free(p.font);
}
BENCHMARK(BM_PlainCairo)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

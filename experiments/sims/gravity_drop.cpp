/*
 * Simulates two balls falling from the same height and shows them in an experiment card. The frame
 * ticker feeds elapsed time to the model, which advances the balls in small sub-steps and reports
 * whether a rebuild is due. A rebuild copies the balls and the panel text into a painter, so
 * drawing works on a snapshot and not on the live model. Switches and sliders write back into the
 * model inside setState, and the next tick steps with the new values. Positions stay in metres
 * until the painter scales them to pixels.
 */
#include "experiments/sims/gravity_drop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "experiments/experiment_card.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::experiments {

using namespace ui;

double GravityDropModel::radius(double m) { return std::clamp(0.35 * std::cbrt(m), 0.18, 1.1); }

void GravityDropModel::resetBalls() {
  ball = DropBall{.y = kDropHeight, .v = 0, .mass = mass, .landed = false, .fallTime = std::nullopt};
  ref = DropBall{.y = kDropHeight, .v = 0, .mass = 1, .landed = false, .fallTime = std::nullopt};
  t = 0;
  // Zero means that no tick has been seen yet, so the next onTick just stores its time and moves
  // nothing.
  lastTickUs_ = 0;
}

bool GravityDropModel::onTick(int64_t elapsedUs) {
  // A long frame counts as kMaxStep: after a stall of 0.5 s the balls advance by 0.033 s instead
  // of jumping. A time that runs backwards gives 0.
  const double dt = lastTickUs_ == 0 ? 0 : std::clamp((elapsedUs - lastTickUs_) / 1e6, 0.0, kMaxStep);
  lastTickUs_ = elapsedUs;
  if (dt == 0) return false;
  // The clock moves first, so a ball landing in this tick records the clock at its end.
  if (gravityOn && !(ball.landed && ref.landed)) t += dt;
  for (int i = 0; i < kSubSteps; ++i) {
    step(ball, dt / kSubSteps);
    if (showRef) step(ref, dt / kSubSteps);
  }
  return true;
}

// Advances one ball by h seconds. The new speed is used at once for the position (semi-implicit
// Euler), so swapping the two updates would change the fall times. A landed ball is not moved here
// again until resetBalls clears its flag.
void GravityDropModel::step(DropBall& b, double h) const {
  if (b.landed) return;
  double a = gravityOn ? -g : 0;
  // Drag grows with the square of the speed and opposes the motion; v times |v| keeps the sign. It
  // balances gravity at sqrt(g * m / kDrag): about 5.9 m/s for 1 kg and 11.8 m/s for 4 kg at g =
  // 9.8.
  if (air && b.v != 0) a += -(kDrag / b.mass) * b.v * std::fabs(b.v);
  b.v += a * h;
  b.y += b.v * h;
  const double r = radius(b.mass);
  // y is the centre, so the ball touches the ground when y equals its radius; setting it back to r
  // undoes any overshoot of the sub-step.
  if (b.y <= r) {
    b.y = r;
    b.v = 0;
    if (!b.landed) {
      b.landed = true;
      b.fallTime = t;
    }
  }
}

// The mass is kept twice: `mass` is what resetBalls starts from, and `ball.mass` is what the
// running simulation and the painter use. A ball in the air keeps its height and speed.
void GravityDropModel::setMass(double m) {
  mass = m;
  ball.mass = m;
  if (ball.landed) ball.y = radius(m);
}

std::vector<std::string> GravityDropModel::panelLines() const {
  char buf[96];
  std::vector<std::string> lines;
  std::snprintf(buf, sizeof buf, "Speed: %.1f m/s", std::fabs(ball.v));
  lines.push_back(buf);
  if (ball.fallTime) {
    std::snprintf(buf, sizeof buf, "Ball fell in %.2f s", *ball.fallTime);
    lines.push_back(buf);
  }
  if (showRef && ref.fallTime) {
    std::snprintf(buf, sizeof buf, "1 kg fell in %.2f s", *ref.fallTime);
    lines.push_back(buf);
  }
  if (showRef && ball.fallTime && ref.fallTime) {
    // Fall times are clock readings at the end of a tick, so landings in neighbouring ticks of
    // 1/60 s differ by about 0.017 s and still count as the same.
    lines.push_back(std::fabs(*ball.fallTime - *ref.fallTime) >= 0.03 ? "\u2192 different! (air resistance + mass)"
                                                                      : "\u2192 same time (mass didn't matter)");
  }
  return lines;
}

namespace {

// A one-line text with the middle of its top edge on `at`.
void label(cairo_t* cr, const std::string& s, Point at, Color c) {
  // The huge width limit keeps the text on one line, and so the measured width is that of the text
  // itself.
  TextLayout layout({.text = s, .style = {.weight = 700, .size = 11, .lineHeight = 1.3}}, 1e6);
  cairo_save(cr);
  cairo_translate(cr, at.x - layout.size().width / 2, at.y);
  layout.paint(cr, c);
  cairo_restore(cr);
}

void paintPanel(cairo_t* cr, const app::MockPalette& p, const std::vector<std::string>& lines) {
  TextProps props{.style = {.weight = 500, .size = 11.5, .lineHeight = 1.5}};
  for (size_t i = 0; i < lines.size(); ++i) {
    props.spans.push_back({.text = (i ? "\n" : "") + lines[i], .weight = i == 0 ? 600 : 500});
  }
  TextLayout layout(props, 1e6);
  const Size s = layout.size();
  // The box adds 20 to the text's width and 14 to its height; with the text drawn at (52, 19) that
  // leaves 10 at each side and 7 above and below.
  const double x = 42, y = 12, w = s.width + 20, h = s.height + 14;
  ui::roundedRectPath(cr, {x, y, w, h}, 10);
  (p.isDark ? Color(0xFF000000) : Color(0xFFFFFFFF)).withOpacity(0.55).apply(cr);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_translate(cr, 52, 19);
  layout.paint(cr, p.ink);
  cairo_restore(cr);
}

}  // namespace

void GravityPainter::paint(cairo_t* cr, Size size) const {
  const double W = size.width, H = size.height;
  if (!(W > 0 && H > 0)) return;
  // Pixels per metre, with y turned over because screen y grows downwards. On a stage 360 high s
  // is 30, so a centre at 11 m is drawn 30 from the top.
  const double s = H / GravityDropModel::kWorldHeight;
  const app::MockPalette& p = palette;
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, H);
  const Color top = p.isDark ? Color(0xFF16233A) : Color(0xFFDCEBFB), bottom = p.isDark ? Color(0xFF1E2C42) : Color(0xFFF3F8FE);
  cairo_pattern_add_color_stop_rgb(sky, 0, top.r(), top.g(), top.b());
  cairo_pattern_add_color_stop_rgb(sky, 1, bottom.r(), bottom.g(), bottom.b());
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);

  cairo_set_line_width(cr, 1);
  for (int m = 0; m <= 12; m += 2) {
    const double y = H - m * s;
    p.inkMuted.withOpacity(0.16).apply(cr);
    cairo_move_to(cr, 34, y);
    cairo_line_to(cr, W, y);
    cairo_stroke(cr);
    TextLayout text({.text = std::to_string(m) + " m", .style = {.weight = 500, .size = 10, .lineHeight = 1.3}}, 1e6);
    cairo_save(cr);
    cairo_translate(cr, 4, y - text.size().height / 2);
    text.paint(cr, p.inkMuted);
    cairo_restore(cr);
  }
  p.inkMuted.withOpacity(0.5).apply(cr);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, 0, H);
  cairo_line_to(cr, W, H);
  cairo_stroke(cr);

  if (showRef) {
    const Point c{0.4 * W, H - ref.y * s};
    const double R = GravityDropModel::radius(1) * s;
    cairo_arc(cr, c.x, c.y, R, 0, 2 * M_PI);
    p.teal.withOpacity(0.16).apply(cr);
    // The fill keeps the path so that the outline can be stroked along the same circle.
    cairo_fill_preserve(cr);
    p.teal.withOpacity(0.8).apply(cr);
    cairo_stroke(cr);
    label(cr, "1 kg", {c.x, c.y - (R + 14)}, p.teal);
  }

  const Point c{0.62 * W, H - ball.y * s};
  const double R = GravityDropModel::radius(ball.mass) * s;
  // The highlight sits half a radius up and to the left of the centre. The far rim is then 1.5 R
  // away from it, and the padded gradient shows the deep accent beyond R.
  const Point hi{c.x - 0.3 * R, c.y - 0.4 * R};
  cairo_pattern_t* shine = cairo_pattern_create_radial(hi.x, hi.y, 0, hi.x, hi.y, R);
  cairo_pattern_add_color_stop_rgba(shine, 0, p.accent.r(), p.accent.g(), p.accent.b(), p.accent.a());
  cairo_pattern_add_color_stop_rgba(shine, 1, p.accentDeep.r(), p.accentDeep.g(), p.accentDeep.b(), p.accentDeep.a());
  cairo_pattern_set_extend(shine, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, shine);
  cairo_arc(cr, c.x, c.y, R, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_pattern_destroy(shine);

  if (std::fabs(ball.v) > 0.1 && !ball.landed) {
    // Three pixels for each m/s, measured from the ball's centre, so the length stops growing at
    // 30 m/s.
    const double L = std::clamp(3 * std::fabs(ball.v), 0.0, 90.0);
    const Point tip{c.x, c.y + L};
    p.ink.withOpacity(0.7).apply(cr);
    cairo_set_line_width(cr, 2.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, c.x, c.y + R);
    cairo_line_to(cr, tip.x, tip.y);
    cairo_move_to(cr, tip.x, tip.y);
    cairo_line_to(cr, tip.x - 5, tip.y - 7);
    cairo_move_to(cr, tip.x, tip.y);
    cairo_line_to(cr, tip.x + 5, tip.y - 7);
    cairo_stroke(cr);
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f kg", ball.mass);
  label(cr, buf, {c.x, c.y - (R + 14)}, p.accentDeep);
  paintPanel(cr, p, panel);
}

void GravityDropSimState::initState() {
  ticker_ = std::make_unique<FrameTicker>(
      [this](async::Millis elapsed) {
        // The ticker counts in milliseconds and the model in microseconds. setState is skipped
        // when no time has passed.
        if (mounted() && model.onTick(static_cast<int64_t>(elapsed.count()) * 1000)) setState();
      },
      root().scheduler());
  ticker_->start();
}

// The ticker's callback holds a bare `this`, so the ticker is dropped when the state is disposed.
void GravityDropSimState::dispose() { ticker_.reset(); }

void GravityDropSimState::reset() {
  setState([this] { model.resetBalls(); });
}

El GravityDropSimState::build(BuildContext&) {
  const auto& pal = element<GravityDropSim>().palette;
  GravityPainter painter{.palette = pal, .ball = model.ball, .ref = model.ref, .showRef = model.showRef,
                         .panel = model.panelLines()};
  std::string lines;
  // The panel is drawn as pixels, so its text is also given to the stage as the semantic label.
  for (const auto& l : painter.panel) lines += (lines.empty() ? "" : "\n") + l;
  auto card = std::make_shared<ExperimentCard>();
  card->palette = pal;
  card->title = "Gravity drop";
  card->subtitle =
      "Switch gravity on, then change the mass. In vacuum both balls land together \u2014 turn on air resistance to see "
      "mass matter.";
  card->stage = box({.semanticRole = "dropScene",
                     .semanticLabel = lines,
                     .child = customPaint({.painter = [painter](cairo_t* cr, Size s) { painter.paint(cr, s); }})});
  card->stageHeight = kStageHeight;
  card->onReset = [this] { reset(); };
  auto toggle = [&](std::string label, std::optional<std::string> hint, bool value, std::function<void(bool)> set) {
    auto r = std::make_shared<ExpSwitchRow>();
    r->palette = pal;
    r->label = std::move(label);
    r->subtitle = std::move(hint);
    r->value = value;
    // `set` is copied because the row outlives this build. The inner lambda refers to the local v,
    // so setState has to run it before returning.
    r->onChanged = [this, set](bool v) { setState([&] { set(v); }); };
    card->controls.push_back(r);
  };
  auto slider = [&](std::string label, std::string unit, double value, double lo, double hi, std::function<void(double)> set) {
    auto r = std::make_shared<ExpSliderRow>();
    r->palette = pal;
    r->label = std::move(label);
    r->unit = std::move(unit);
    r->value = value;
    r->min = lo;
    r->max = hi;
    r->decimals = 1;
    r->onChanged = [this, set](double v) { setState([&] { set(v); }); };
    card->controls.push_back(r);
  };
  toggle("Gravity", model.gravityOn ? "On \u2014 the ball falls" : "Off \u2014 the ball floats", model.gravityOn,
         [this](bool v) { model.gravityOn = v; });
  slider("Gravity strength (g)", " m/s\u00b2", model.g, 0, 25, [this](double v) { model.g = v; });
  // Mass goes through setMass instead of a plain assignment, because the falling ball carries its
  // own copy.
  slider("Mass", " kg", model.mass, 0.5, 20, [this](double v) { model.setMass(v); });
  toggle("Air resistance", "When on, a heavier ball reaches a higher terminal speed", model.air,
         [this](bool v) { model.air = v; });
  toggle("Show 1 kg reference ball", std::nullopt, model.showRef, [this](bool v) { model.showRef = v; });
  return card;
}

}  // namespace plumo::experiments

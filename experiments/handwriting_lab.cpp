/*
 * Draws a lab page that compares ways of timing handwritten strokes: a sentence on two boards, and
 * the user's own ink replayed in three panes. The page state owns the model; pointer and button
 * handlers change it inside setState, and a replay listener asks for a rebuild as time moves on.
 * Each build takes a timeline and a time from the model and hands copies to painters, which draw
 * through ReplayPane. A pane keeps finished strokes in an image, so only the unfinished part is
 * drawn afresh. Listener, model and panes live from initState to dispose.
 */
#include "experiments/handwriting_lab.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "app/platform/platform_utils.h"
#include "canvas/painting/ink_stroke.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::experiments {

using namespace ui;
using handwriting::HandwritingLabModel;
using handwriting::Pt;
using handwriting::Stroke;
using handwriting::Timeline;
using handwriting::TimelineRecord;
using handwriting::TimingModel;

// Shared by both sentence boards whatever the palette; the capture panes use the palette's paper
// instead.
constexpr Color kBoardPaper = 0xFFF1EBDD;

namespace {
// The box starts inside out, so the first point sets all four sides at once and a box that never
// got a point still has x0 > x1, which is what empty() tests.
struct Bounds {
  double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
  void add(const Stroke& s) {
    for (const auto& p : s) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  }
  bool empty() const { return x0 > x1; }
};

// Scales evenly by the tighter side, leaves a margin of 10 all round and centres the rest. Ink at
// x 100..200, y 50..70 in a 220 by 120 pane gets scale min(200/100, 100/20) = 2, dx = 0 + 10 - 200
// = -190 and dy = 30 + 10 - 100 = -60, so it lands on x 10..210 and y 40..80.
InkFit fitBounds(const Bounds& b, Size size) {
  if (b.empty()) return {};
  double x0 = b.x0, y0 = b.y0;
  // Extents count as at least 1, so a dot or a perfectly straight horizontal or vertical line does
  // not divide by zero.
  double w = std::max(b.x1 - x0, 1.0), h = std::max(b.y1 - y0, 1.0);
  double scale = std::min((size.width - 20) / w, (size.height - 20) / h);
  return {(size.width - 20 - w * scale) / 2 + 10 - x0 * scale, (size.height - 20 - h * scale) / 2 + 10 - y0 * scale, scale};
}
}  // namespace

InkFit fitInk(const std::vector<Pt>& points, Size size) {
  Bounds b;
  b.add(points);
  return fitBounds(b, size);
}

// Maps the points through the fit but leaves the width alone, so ink is equally thick at every
// scale. The stroke becomes an outline that is filled, not a stroked line. Fewer than two points
// draw nothing, so a lone tap leaves no mark.
void drawInk(cairo_t* cr, const Stroke& points, Color colour, InkFit fit, double width) {
  if (points.size() < 2) return;
  std::vector<app::SP> sp;
  sp.reserve(points.size());
  for (const auto& p : points) sp.push_back({p.x * fit.scale + fit.dx, p.y * fit.scale + fit.dy, width});
  cairo_new_path(cr);
  canvas::buildInkStrokePath(cr, sp, 1.0);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  colour.apply(cr);
  cairo_fill(cr);
}

namespace {

// Strokes not yet begun count too, so the drawing does not move or grow as strokes appear.
InkFit fitTimeline(const Timeline& timeline, Size size) {
  Bounds all;
  for (const auto& r : timeline) all.add(r.stroke.points);
  return fitBounds(all, size);
}

// One record at replay time t: nothing before it begins, the whole stroke once it has ended, else
// the part written so far with a dot at the pen's tip.
void drawRecordAt(cairo_t* cr, const TimelineRecord& r, TimingModel model, double t, Color ink, const InkFit& fit) {
  if (t - r.start <= 0) return;
  // Written in the same form as the test that counts whole records in ReplayPane::paint, so
  // floating-point rounding cannot make the two disagree about the moment a stroke is finished.
  // Keep them alike.
  if (t - r.start >= r.end - r.start) {
    drawInk(cr, r.stroke.points, ink, fit, 2.2);
    return;
  }
  auto part = handwriting::partialStroke(r, model, t);
  if (!part) return;
  drawInk(cr, part->points, ink, fit, 2.2);
  // A part reported as whole has no moving tip, so it gets no dot. With a single point so far,
  // drawInk has drawn nothing and the dot alone shows where the pen is.
  if (part->whole || part->points.empty()) return;
  const Pt& tip = part->points.back();
  ink.apply(cr);
  cairo_arc(cr, tip.x * fit.scale + fit.dx, tip.y * fit.scale + fit.dy, 3.2, 0, 2 * M_PI);
  cairo_fill(cr);
}

}  // namespace

// Paints a complete frame with no cache. ReplayPane::paint calls it with an empty timeline to get
// a plain background, which is why the empty case returns after the fill and before any fitting.
void paintReplay(cairo_t* cr, Size size, const Timeline& timeline, TimingModel model, double t, Color background,
                 Color ink) {
  background.apply(cr);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_fill(cr);
  if (timeline.empty()) return;
  const InkFit fit = fitTimeline(timeline, size);
  for (const auto& r : timeline) drawRecordAt(cr, r, model, t, ink, fit);
}

namespace {
// Folds each record's start, end, point count and coordinates into one number by xor and multiply,
// in order. That is what the cached image depends on: times decide which strokes are finished,
// points decide how they look. A field left out here can change without the pane noticing, so
// anything new that alters a finished stroke's look must be mixed in.
uint64_t digest(const Timeline& timeline) {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&h](double v) {
    uint64_t bits;
    // Hashes the exact bits of the double, so the smallest change counts; copying them avoids
    // reading a double through an integer pointer, which C++ does not allow.
    std::memcpy(&bits, &v, sizeof bits);
    h = (h ^ bits) * 1099511628211ULL;
  };
  for (const auto& r : timeline) {
    mix(r.start);
    mix(r.end);
    // The count marks where one stroke stops, so the same points split differently between strokes
    // are mixed in differently.
    mix(static_cast<double>(r.stroke.points.size()));
    for (const auto& p : r.stroke.points) {
      mix(p.x);
      mix(p.y);
    }
  }
  return h;
}
}  // namespace

// Keeps the background and the leading finished strokes in an image and draws the others over it
// at each call. When the count of finished strokes goes from 2 to 3, only the record at index 2 is
// added to the image; the first two are not drawn again.
void ReplayPane::paint(cairo_t* cr, Size size, const Timeline& timeline, TimingModel model, double t, Color background,
                       Color ink) {
  double sx = 1, sy = 1;
  // Finds how many device pixels one unit covers, so the image is made at the screen's resolution
  // and is not blurred when copied. The absolute value handles a mirrored axis and the floor keeps
  // the scale above zero.
  cairo_user_to_device_distance(cr, &sx, &sy);
  const double scale = std::max(std::abs(sx), 1e-3);
  // The time is left out of the key on purpose: with it, the image would be rebuilt at each new
  // time. Progress is tracked by done_ instead.
  Key key{size.width, size.height, scale, model, background.argb, ink.argb, digest(timeline)};
  // The leading records already written whole at t (records follow one another in time).
  size_t whole = 0;
  while (whole < timeline.size() && t - timeline[whole].start >= timeline[whole].end - timeline[whole].start) ++whole;
  const int pw = static_cast<int>(std::ceil(size.width * scale)), ph = static_cast<int>(std::ceil(size.height * scale));
  // A stroke cannot be taken out of the image, so when fewer strokes are finished than it holds,
  // as after a replay starts again, it is begun anew from the background.
  if (!image_ || !key_ || !(*key_ == key) || whole < done_) {
    image_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(pw, 1), std::max(ph, 1)));
    // With the device scale set, both drawing into the image and copying from it use the pane's
    // own units, so the same fit serves the image and the live strokes.
    cairo_surface_set_device_scale(image_.get(), scale, scale);
    key_ = key;
    done_ = 0;
    cairo_t* c = cairo_create(image_.get());
    paintReplay(c, size, {}, model, 0, background, ink);  // the background alone
    cairo_destroy(c);
  }
  // The fit comes from the whole timeline, not from the strokes drawn so far. Strokes added to the
  // image later therefore line up with those already in it, and with the live one.
  const InkFit fit = fitTimeline(timeline, size);
  if (done_ < whole) {
    cairo_t* c = cairo_create(image_.get());
    for (; done_ < whole; ++done_) drawInk(c, timeline[done_].stroke.points, ink, fit, 2.2);
    cairo_destroy(c);
  }
  cairo_save(cr);
  cairo_set_source_surface(cr, image_.get(), 0, 0);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_fill(cr);
  cairo_restore(cr);
  // Goes through all the remaining records, not just the first: one that is not yet due draws
  // nothing, and one that ended before an earlier record did is still drawn whole here, though it
  // is not in the image.
  for (size_t i = whole; i < timeline.size(); ++i) drawRecordAt(cr, timeline[i], model, t, ink, fit);
}

namespace {

void paintCapture(cairo_t* cr, Size s, const HandwritingLabModel& lab, const app::MockPalette& p) {
  p.wash.apply(cr);
  cairo_rectangle(cr, 0, 0, s.width, s.height);
  cairo_fill(cr);
  p.border().apply(cr);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 12, s.height * 0.62);
  cairo_line_to(cr, s.width - 12, s.height * 0.62);
  cairo_stroke(cr);
  for (const auto& st : lab.strokes()) drawInk(cr, st.points, p.ink, {});
  // The stroke under the pen is kept apart from the finished ones, so without this line ink would
  // appear only after pen-up.
  drawInk(cr, lab.currentPoints(), p.ink, {});
}

// Speed at a point is the distance from the point before it divided by the time taken. Distances
// 0, 3, 9 at times 0, 10, 20 give 0.3, 0.3, 0.6: the first point has no predecessor and copies the
// second. Steps with almost no time between them, and points without a time, get 0.
std::vector<double> speedOf(const std::vector<double>& s, const std::vector<double>& times) {
  std::vector<double> v(s.size(), 0.0);
  for (size_t i = 1; i < s.size() && i < times.size(); ++i) {
    double dt = times[i] - times[i - 1];
    v[i] = dt > 1e-6 ? (s[i] - s[i - 1]) / dt : 0.0;
  }
  if (v.size() > 1) v[0] = v[1];
  return v;
}

// Plots speed against distance along the stroke, with the curvature as a broad faint band behind.
// Each curve is scaled to its own maximum, so shapes can be compared between curves but heights
// cannot.
void paintVelocity(cairo_t* cr, Size size, const handwriting::LabStroke& st, const app::MockPalette& p) {
  double l = 6, t = 6, r = size.width - 6, b = size.height - 6;
  p.border().apply(cr);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, l, b);
  cairo_line_to(cr, r, b);
  cairo_move_to(cr, l, t);
  cairo_line_to(cr, l, b);
  cairo_stroke(cr);
  auto s = handwriting::cumulativeArcLength(st.points);
  // Leaves just the axes for a stroke too short to have a shape. The length check also protects
  // the division by len below.
  if (st.points.size() < 3 || s.back() < 1e-6) return;
  const double len = s.back();
  auto series = [&](const std::vector<double>& v, Color c, double width) {
    // The floor keeps a curve that is zero throughout from dividing by zero; it is drawn flat
    // along the bottom axis.
    double m = std::max(*std::max_element(v.begin(), v.end()), 1e-9);
    cairo_new_path(cr);
    // After cairo_new_path there is no current point, so the first cairo_line_to acts as a move
    // and no separate start is needed.
    for (size_t i = 0; i < v.size(); ++i)
      cairo_line_to(cr, l + s[i] / len * (r - l), b - std::clamp(v[i] / m, 0.0, 1.0) * (b - t));
    c.apply(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  };
  series(handwriting::curvatures(st.points), p.accent.withOpacity(0.25), 6);
  // The two computed timings are given the stroke's own duration, so they differ from the recorded
  // one in how the time is spread and not in its total.
  series(speedOf(s, handwriting::uniformTiming(st.points, st.durationMs())), p.inkMuted, 1.6);
  series(speedOf(s, st.times), p.teal, 2.2);
  series(speedOf(s, handwriting::powerLawTiming(st.points, st.durationMs())), p.accentDeep, 2.2);
}

El label(const app::MockPalette& p, const std::string& s) { return text(s, {.weight = 700, .size = 12, .color = p.inkMuted}); }

El shell(const app::MockPalette& p, std::vector<El> children) {
  return box({.padding = Insets::all(16),
              .decoration = {.color = p.surface(), .borderColor = p.border(), .borderWidth = 1, .radius = 14},
              .child = column(std::move(children), 10, MainAlign::start, CrossAlign::stretch)});
}

El legend(const std::string& s, Color c, const app::MockPalette& p) {
  return row({box({.width = 14, .height = 3, .decoration = {.color = c}}), text(s, {.size = 11, .color = p.inkMuted})}, 6,
             MainAlign::start, CrossAlign::center);
}

El dotLabel(const std::string& s, Color c, const app::MockPalette& p) {
  return row({box({.width = 8, .height = 8, .decoration = {.color = c, .circle = true}}),
              text(s, {.weight = 600, .size = 12, .color = p.ink})},
             6, MainAlign::start, CrossAlign::center);
}

El button(const std::string& s, const std::string& icon, Color fill, Color fg, std::function<void()> onTap,
          bool enabled = true) {
  El pill = box({.padding = Insets::symmetric(14, 8),
                 .decoration = {.color = enabled ? fill : fill.withOpacity(0.4), .radius = 10},
                 .semanticRole = enabled ? "button" : "button disabled",
                 .semanticLabel = s,
                 .child = row({text(icon, {.size = 16, .color = fg}), text(s, {.weight = 700, .size = 13, .color = fg})}, 6,
                              MainAlign::start, CrossAlign::center)});
  // Returned without the gesture wrapper, so a disabled button drops onTap altogether and does not
  // rely on the handler to check.
  if (!enabled) return pill;
  return gestures({.behavior = HitBehavior::opaque, .onTap = [f = std::move(onTap)](Point) { f(); }, .child = pill});
}

El stat(const app::MockPalette& p, const std::string& k, const std::string& v) {
  return row({box({.width = 110, .child = text(k, {.size = 12, .color = p.inkMuted})}),
              text(v, {.weight = 600, .size = 12, .color = p.ink, .tabularFigures = true})});
}

class LabState;
class LabElement : public StatefulOf<LabState> {
 public:
  explicit LabElement(app::MockPalette p) : palette(p) {}
  app::MockPalette palette;
};

// Holds what must outlive a rebuild. The panes are shared pointers because painters capture them,
// and because a pane made anew in build would lose its image each time.
class LabState : public State {
 public:
  void initState() override {
    // A steady clock never jumps when the system time is set, so it cannot distort the intervals
    // between pen points.
    lab_ = std::make_unique<HandwritingLabModel>([] {
      using namespace std::chrono;
      return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    });
    // The empty setState only asks for a rebuild: the new time is already in the model, and build
    // reads it from there.
    tick_ = lab_->replay().addListener([this] { setState([] {}); });
    lab_->loadSentence(app::assetsDir());
  }
  void dispose() override {
    // The listener must go before the model does, since it is removed through the model's own
    // replay object.
    lab_->replay().removeListener(tick_);
    lab_.reset();
  }

  El build(BuildContext&) override {
    const app::MockPalette& p = element<LabElement>().palette;
    std::vector<El> items{
        text("HANDWRITING-PARITY LAB \u00b7 DEVELOPER ONLY", {.weight = 700, .size = 11, .letterSpacing = 1.2, .color = p.accentDeep}),
        text("Human-like stroke writing", {.weight = 700, .size = 24, .color = p.ink}),
        richText({.text = "Play Oscal writing a sentence and compare velocity models \u2014 Linear vs Curvature (v \u221d R^\u2153) "
                          "\u2014 with optional per-stroke humanization. Set the pace with the slider; no writing needed. Or "
                          "capture your own hand below to compare against.",
                  .style = {.size = 13, .color = p.inkMuted}}),
        sentenceCard(p), captureCard(p),
        row({button("Replay", "\u25B6", p.accent, 0xFFFFFFFF, [this] { lab_->play(); }),
             button("Clear", "\u2715", p.wash, p.ink, [this] { setState([this] { lab_->clear(); }); })},
            10)};
    // The speed and statistics cards read strokes().back(), which is undefined for an empty list,
    // so they may be built only behind this check.
    if (!lab_->strokes().empty()) {
      items.push_back(replayCard(p));
      items.push_back(speedCard(p));
      items.push_back(statsCard(p));
    }
    El page = scrollView({.controller = scroll_,
                          .child = padding(Insets::symmetric(20, 64),
                                           maxWidth(760, column(std::move(items), 16, MainAlign::start, CrossAlign::stretch)))});
    // While a pen is down the page stays where it was, whatever the wheel does meanwhile.
    return pointerListener({.behavior = HitBehavior::translucent,
                            .onScroll =
                                [this](const PointerEvent&) {
                                  // Posted so that the offset is put back after this event has
                                  // been dealt with, not in the middle of it. The page may be gone
                                  // by the time the task runs, hence the liveness check before any
                                  // member is touched.
                                  root().scheduler().post([this, alive = liveness()] {
                                    if (!alive.expired()) holdScroll();
                                  });
                                },
                            .child = std::move(page)});
  }

 private:
  El sentenceCard(const app::MockPalette& p) {
    std::vector<El> c{label(p, "Oscal writes \u2014 Linear vs Curvature (v\u221dR^\u2153)"),
                      richText({.text = "\u201cGuava is the new Apple.\u201d drawn through Oscal's stroke font. Both boards "
                                        "share the same strokes + pen-up dwells; they differ ONLY in within-stroke velocity "
                                        "\u2014 Linear (constant) vs Curvature (slows in curves). Humanize adds per-stroke "
                                        "wobble + start/end overshoot for a hand-drawn feel. Set the pace and press Play.",
                                .style = {.size = 12, .color = p.inkMuted}})};
    if (!lab_->boardReady()) {
      c.push_back(box({.height = 120, .alignment = Alignment::center(),
                       .child = text("loading board\u2026", {.size = 12, .color = p.inkMuted})}));
      return shell(p, std::move(c));
    }
    c.push_back(controls(p));
    // Both boards get the same timeline and the same instant, so any difference seen between them
    // comes from the timing model alone.
    Timeline t = lab_->sentenceBoardTimeline();
    double now = lab_->sentenceTime();
    c.push_back(board(p, "Linear", TimingModel::uniform, t, p.inkMuted, now));
    c.push_back(board(p, "Curvature \u00b7 v\u221dR^\u2153", TimingModel::power, t, p.accentDeep, now));
    return shell(p, std::move(c));
  }

  El controls(const app::MockPalette& p) {
    const double lo = HandwritingLabModel::kMinPaceSec, hi = HandwritingLabModel::kMaxPaceSec;
    double frac = (lab_->paceSec() - lo) / (hi - lo);
    // The painter stores the laid-out width here and the gesture handlers read it later, since
    // build does not know it. Until the first paint it is 0 and setFrom ignores input.
    auto width = std::make_shared<double>(0);
    auto setFrom = [this, width, lo, hi](double x) {
      if (*width <= 16) return;
      // The track is inset by 8 at each end, the knob's radius. On a slider 216 wide, x = 108
      // gives (108 - 8) / 200 = 0.5, the middle of the pace range; positions beyond the ends are
      // clamped.
      double f = std::clamp((x - 8) / (*width - 16), 0.0, 1.0);
      setState([this, f, lo, hi] { lab_->setPaceSec(lo + f * (hi - lo)); });
    };
    Color accent = p.accent, track = p.wash;
    El slider = gestures(
        {.behavior = HitBehavior::opaque,
         .onTap = [setFrom](Point at) { setFrom(at.x); },
         .onPanStart = [setFrom](Point at) { setFrom(at.x); },
         .onPanUpdate = [setFrom](const PanUpdate& u) { setFrom(u.local.x); },
         .panSlop = 0,
         .child = box({.height = 24,
                       .semanticRole = "slider",
                       .semanticLabel = "pace",
                       .semanticValue = lab_->paceLabel(),
                       .onIncrease = [this] { setState([this] { lab_->setPaceSec(lab_->paceSec() + HandwritingLabModel::kPaceStep); }); },
                       .onDecrease = [this] { setState([this] { lab_->setPaceSec(lab_->paceSec() - HandwritingLabModel::kPaceStep); }); },
                       .child = customPaint({.painter = [frac, width, accent, track](cairo_t* cr, Size s) {
                                               *width = s.width;
                                               // The inverse of the mapping in setFrom: a fraction
                                               // of 0.5 at width 216 puts the knob at 8 + 0.5 * 200
                                               // = 108, right under the pointer that set it.
                                               double y = s.height / 2, x = 8 + frac * std::max(0.0, s.width - 16);
                                               cairo_set_line_width(cr, 4);
                                               cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                                               track.apply(cr);
                                               cairo_move_to(cr, 8, y);
                                               cairo_line_to(cr, s.width - 8, y);
                                               cairo_stroke(cr);
                                               accent.apply(cr);
                                               cairo_move_to(cr, 8, y);
                                               cairo_line_to(cr, x, y);
                                               cairo_stroke(cr);
                                               cairo_arc(cr, x, y, 8, 0, 2 * M_PI);
                                               cairo_fill(cr);
                                             },
                                             .size = {0, 24}})})});
    // Captured by value, so a tap sets the opposite of the state that was on show when the switch
    // was built.
    bool on = lab_->humanize();
    El toggle = gestures({.behavior = HitBehavior::opaque,
                          .onTap = [this, on](Point) { setState([this, on] { lab_->setHumanize(!on); }); },
                          .child = box({.width = 40, .height = 22, .padding = Insets::all(3),
                                        .decoration = {.color = on ? p.teal.withOpacity(0.45) : p.wash, .radius = 11},
                                        .alignment = on ? Alignment::centerRight() : Alignment::centerLeft(),
                                        .semanticRole = on ? "switch on" : "switch off",
                                        .semanticLabel = "Humanize",
                                        .child = box({.width = 16, .height = 16,
                                                      .decoration = {.color = on ? p.teal : p.inkMuted, .circle = true}})})});
    El dice = box({.padding = Insets::all(6),
                   .semanticRole = on ? "button" : "button disabled",
                   .semanticLabel = "New hand",
                   .child = text("\u2684", {.size = 18, .color = on ? p.ink : p.inkMuted})});
    // The handler is attached only while Humanize is on, matching the muted colour and the
    // disabled role.
    if (on) dice = gestures({.behavior = HitBehavior::opaque, .onTap = [this](Point) { setState([this] { lab_->newHand(); }); }, .child = dice});
    return row({button("Play", "\u25B6", p.accent, 0xFFFFFFFF, [this] { lab_->playSentence(); }),
                text(lab_->paceLabel(), {.weight = 700, .size = 13, .color = p.ink, .tabularFigures = true}),
                expanded(slider), text("Humanize", {.size = 12, .color = p.ink}), toggle, dice},
               10, MainAlign::start, CrossAlign::center);
  }

  El board(const app::MockPalette& p, const std::string& name, TimingModel model, const Timeline& t, Color dot, double now) {
    Color ink = p.ink;
    // Slots 3 and 4 belong to the boards. Sharing a slot with a capture pane would change the key
    // at every paint and rebuild the image each time.
    auto pane = panes_[model == TimingModel::uniform ? 3 : 4];
    El area = aspect(4.4, clipRounded(6, customPaint({.painter = [pane, t, model, now, ink](cairo_t* cr, Size s) {
                                                        pane->paint(cr, s, t, model, now, kBoardPaper, ink);
                                                      }})));
    return column({dotLabel(name, dot, p), area}, 6, MainAlign::start, CrossAlign::stretch);
  }

  El captureCard(const app::MockPalette& p) {
    // The painter reads the model's strokes when it paints, through a plain pointer that is good
    // only until dispose resets lab_.
    HandwritingLabModel* lab = lab_.get();
    const app::MockPalette palette = p;
    El paint = customPaint({.painter = [lab, palette](cairo_t* cr, Size s) { paintCapture(cr, s, *lab, palette); }});
    // The inner detector claims every drag at once, so writing never scrolls the page.
    El area = pointerListener(
        {.behavior = HitBehavior::opaque,
         .onDown =
             [this](const PointerEvent& e) {
               // Taken before the stroke begins, because holdScroll returns to this offset for as
               // long as the pen is down.
               heldOffset_ = scroll_->offset();
               setState([this, e] { lab_->penDown({e.local.x, e.local.y}); });
             },
         .onMove =
             [this](const PointerEvent& e) {
               // Any scroll since the last event is undone before the new point is handled.
               holdScroll();
               setState([this, e] { lab_->penMove({e.local.x, e.local.y}); });
             },
         .onUp = [this](const PointerEvent&) { setState([this] { lab_->penUp(); }); },
         .onCancel = [this](const PointerEvent&) { setState([this] { lab_->penUp(); }); },
         .child = gestures({.behavior = HitBehavior::opaque,
                            .onPanStart = [](Point) {},
                            .onPanUpdate = [](const PanUpdate&) {},
                            .onPanEnd = [](Point) {},
                            .panSlop = 0,
                            .child = box({.height = 200, .semanticRole = "capture area", .child = clipRounded(8, paint)})})});
    return shell(p, {label(p, "Capture \u2014 write here (multiple strokes ok)"), area});
  }

  El replayCard(const app::MockPalette& p) {
    Timeline t = lab_->timeline();
    double now = lab_->captureReplayTime();
    auto pane = [&](const std::string& name, TimingModel m, Color c) {
      Color paper = p.paper;
      // The model's enum value is the slot, so the three capture models must stay clear of the
      // boards' 3 and 4, and a new model needs a slot of its own.
      auto cache = panes_[static_cast<size_t>(m)];
      return expanded(column({dotLabel(name, c, p),
                              aspect(1, clipRounded(6, customPaint({.painter = [cache, t, m, now, paper, c](cairo_t* cr, Size s) {
                                                                      cache->paint(cr, s, t, m, now, paper, c);
                                                                    }})))},
                             6, MainAlign::start, CrossAlign::stretch));
    };
    return shell(p, {label(p, "Replay \u2014 same geometry, same duration, three easings"),
                     row({pane("Human", TimingModel::human, p.teal), pane("Uniform", TimingModel::uniform, p.inkMuted),
                          pane("Power-law", TimingModel::power, p.accentDeep)},
                         10)});
  }

  El speedCard(const app::MockPalette& p) {
    // A copy, so the painter does not depend on the model's stroke list, which Clear or a new
    // stroke may change.
    handwriting::LabStroke last = lab_->strokes().back();
    const app::MockPalette palette = p;
    return shell(p, {label(p, "Speed profile of the last stroke (normalized)"),
                     text("x = distance along the stroke \u00b7 y = speed. Uniform is flat; the human dips in curves; "
                          "power-law reproduces that dip.",
                          {.size = 11, .color = p.inkMuted}),
                     box({.height = 150, .child = customPaint({.painter = [last, palette](cairo_t* cr, Size s) {
                                                                 paintVelocity(cr, s, last, palette);
                                                               }})}),
                     row({legend("Human", p.teal, p), legend("Uniform (Oscal)", p.inkMuted, p),
                          legend("Power-law v\u221dR^\u2153", p.accentDeep, p), legend("curvature", p.accent, p)},
                         14)});
  }

  El statsCard(const app::MockPalette& p) {
    std::vector<El> rows{label(p, "Last stroke")};
    for (const auto& [k, v] : handwriting::strokeStats(lab_->strokes().back()).rows()) rows.push_back(stat(p, k, v));
    return shell(p, std::move(rows));
  }

  // Does nothing unless a pen is down, so ordinary scrolling is untouched. It jumps only if the
  // offset has really moved, which avoids needless scroll updates on each pen move.
  void holdScroll() {
    if (lab_ && lab_->drawing() && scroll_->offset() != heldOffset_) scroll_->jumpTo(heldOffset_);
  }

  std::unique_ptr<HandwritingLabModel> lab_;
  // The capture panes (human, uniform, power law), then the sentence's two boards.
  std::array<std::shared_ptr<ReplayPane>, 5> panes_{std::make_shared<ReplayPane>(), std::make_shared<ReplayPane>(),
                                                    std::make_shared<ReplayPane>(), std::make_shared<ReplayPane>(),
                                                    std::make_shared<ReplayPane>()};
  std::shared_ptr<ScrollController> scroll_ = std::make_shared<ScrollController>();
  double heldOffset_ = 0;
  // The handle that addListener returned; dispose needs it to remove that listener.
  int tick_ = 0;
};

}  // namespace

// The element keeps its own copy of the palette, so the caller's need not outlive this call; with
// none given the light palette is used.
El handwritingLabPage(HandwritingLabProps p) {
  return std::make_shared<LabElement>(p.palette ? *p.palette : app::lightPalette);
}

}  // namespace plumo::experiments

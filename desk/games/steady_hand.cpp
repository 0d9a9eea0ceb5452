/*
 * Turns pointer events on a square board into ink, scores the ink against the current figure and
 * draws both. The widget divides pointer positions by the board's side, the round stores them as
 * strokes and rescores them through scoreTrace, and the painter multiplies them back into pixels.
 * Once coverage ends the round, further input is refused until the round is cleared or moves to
 * the next figure. Every accepted event causes a rebuild, which refreshes the status, the progress
 * and the buttons.
 */
#include "desk/games/steady_hand.h"

#include <cctype>
#include <cmath>
#include <numbers>

#include "desk/games/game_frame.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::desk {

// The bands are 90 and up, 75 to 89, 55 to 74 and below 55. The test for below 55 comes before the
// default, so 60 falls through to "A little wobbly".
std::string gradeText(int s) {
  std::string grade = s >= 90 ? "Rock steady" : s >= 75 ? "Steady line" : s < 55 ? "Slow down, slow is smooth" : "A little wobbly";
  return grade + " \u2014 " + std::to_string(s) + " out of 100.";
}

// Starts a stroke of one point without scoring it; the score follows with a move or the lift, so
// the time is not needed here.
bool SteadyHandRound::down(TracePoint p, async::Millis) {
  if (done_) return false;
  strokes_.push_back({p});
  return true;
}

// Without a stroke to extend there is nothing to do, as when the ink was cleared with the pointer
// still down. Each point is stored even when it is not scored yet: after a score at 1000 ms, a
// point at 1060 waits and one at 1100 scores both.
bool SteadyHandRound::move(TracePoint p, async::Millis now) {
  if (done_ || strokes_.empty()) return false;
  strokes_.back().push_back(p);
  // The monotonic clock: a wall clock set back would stop rescoring for as long as it went back.
  if (!lastScoreAt_ || now - *lastScoreAt_ >= kRescorePeriod) rescore(now);
  return true;
}

// Scores whatever the last period left unscored, so a short stroke counts at once. With no ink the
// score is zero and the round stays open.
bool SteadyHandRound::up(async::Millis now) {
  if (done_) return false;
  rescore(now);
  return true;
}

// Scores all the ink again, not just the new points, so the cost grows with the drawing; that is
// why move limits how often it runs. done_ becomes true only here.
void SteadyHandRound::rescore(async::Millis now) {
  score_ = scoreTrace(figure().points, strokes_);
  done_ = roundOver(score_.coverage);
  lastScoreAt_ = now;
}

// Keeps the figure and the time of the last score, so the rescore period runs on across a clear.
void SteadyHandRound::clear() {
  strokes_.clear();
  score_ = {};
  done_ = false;
}

// After the last figure the index wraps to 0. The ink must go too, since it would otherwise be
// scored against the new figure.
void SteadyHandRound::next() {
  figureIndex_ = (figureIndex_ + 1) % static_cast<int>(kTraceFigures().size());
  clear();
}

// A finished round has ink as well, so done_ is tested first. The name is a copy, which leaves the
// shared figure's capitals alone, and the cast to unsigned char is needed because tolower is
// undefined for negative values other than EOF.
std::string SteadyHandRound::status() const {
  if (done_) return gradeText(score_.score);
  if (hasInk()) return "Keep going \u2014 stay inside the band.";
  std::string name = figure().name;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "Trace the " + name + ".";
}

std::string SteadyHandRound::progressText() const {
  if (!hasInk()) return figure().name;
  return std::to_string(static_cast<int>(std::round(score_.coverage * 100))) + "% traced";
}

namespace {

// Leaves an open path for the caller to stroke. Starting a new path first drops any old one, so an
// empty list leaves nothing to draw.
void polyPath(cairo_t* cr, const std::vector<TracePoint>& points, double s) {
  cairo_new_path(cr);
  if (points.empty()) return;
  cairo_move_to(cr, points[0].x * s, points[0].y * s);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x * s, points[i].y * s);
}

}  // namespace

void paintTrace(cairo_t* cr, double width, double height, const app::MockPalette& palette,
                const std::vector<TracePoint>& figure, const std::vector<TraceStroke>& strokes, bool done) {
  const double s = std::min(width, height);
  cairo_save(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  polyPath(cr, figure, s);
  (done ? palette.accent : palette.inkMuted).withOpacity(0.12).apply(cr);
  // The band reaches one tolerance to each side of the figure, the same distance that counts as
  // covered in scoring. On a 360 board it is 2 * 0.045 * 360 = 32.4 wide.
  cairo_set_line_width(cr, 2 * kTraceTolerance * s);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Keeps the path, so the thin guide below runs along the middle of the band without building it
  // again.
  cairo_stroke_preserve(cr);
  palette.inkMuted.withOpacity(0.45).apply(cr);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
  if (!figure.empty() && strokes.empty()) {
    cairo_new_path(cr);
    cairo_arc(cr, figure[0].x * s, figure[0].y * s, 5, 0, 2 * std::numbers::pi);
    palette.accent.apply(cr);
    cairo_fill(cr);
  }
  ui::Color ink = done ? palette.accentDeep : palette.ink;
  ink.apply(cr);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (const auto& stroke : strokes) {
    // A lone point makes a path with no segment, which a stroke would not show. The filled dot has
    // radius 1.5, half the pen width of 3, so it matches the lines.
    if (stroke.size() == 1) {
      cairo_new_path(cr);
      cairo_arc(cr, stroke[0].x * s, stroke[0].y * s, 1.5, 0, 2 * std::numbers::pi);
      cairo_fill(cr);
    } else if (stroke.size() > 1) {
      polyPath(cr, stroke, s);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

namespace {

class SteadyHandGameState;
class SteadyHandGameElement : public ui::StatefulOf<SteadyHandGameState> {
 public:
  explicit SteadyHandGameElement(SteadyHandGameProps p) : props(std::move(p)) {}
  SteadyHandGameProps props;
};

// A plain text button.
ui::El textAction(const std::string& label, const app::MockPalette& palette, std::function<void()> onTap) {
  return tapTarget(ui::box({.semanticRole = "button",
                            .semanticLabel = label,
                            .child = ui::text(label, styled(bodyStyle(), palette.inkMuted, std::nullopt, 600))}),
                   std::move(onTap));
}

class SteadyHandGameState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    const app::MockPalette& palette = *element<SteadyHandGameElement>().props.palette;
    const bool done = round_.done();
    ui::El status = ui::richText({.text = round_.status(),
                                  .style = done ? styled(bodyStyle(), palette.accentDeep, std::nullopt, 600)
                                                : styled(bodyStyle(), palette.inkMuted)});
    std::vector<ui::El> footer{ui::expanded(ui::richText(
        {.text = round_.progressText(), .style = styled(bodyStyle(), palette.inkMuted), .maxLines = 1}))};
    // Clear is offered only while there is unfinished ink; a finished board leaves Next as the way
    // on.
    if (round_.hasInk() && !done) {
      footer.push_back(textAction("Clear", palette, [this] { setState([this] { round_.clear(); }); }));
      footer.push_back(ui::sized(14, 0));
    }
    footer.push_back(highlighterButton({.label = "Next",
                                        .icon = DeskIcon::pen,
                                        .onPressed = [this] { setState([this] { round_.next(); }); },
                                        .palette = &palette}));
    return gameFrame(palette, "90-second warm-up", "Steady hand", std::move(status), squareBoard(board(palette), side_),
                     ui::row(std::move(footer)));
  }

 private:
  ui::El board(const app::MockPalette& palette) {
    // The painter reads the round when it paints, so the newest point shows at once.
    ui::CustomPaintProps paint;
    // The palette is held by reference, so the one the props point to must outlive this painter.
    paint.painter = [this, &palette](cairo_t* cr, ui::Size s) {
      paintTrace(cr, s.width, s.height, palette, round_.figure().points, round_.strokes(), round_.done());
    };
    ui::El picture = ui::clipRounded(
        16, ui::box({.decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .radius = 16},
                     .semanticRole = "board",
                     .semanticLabel = "steady-hand-board",
                     .child = ui::customPaint(std::move(paint))}));
    // The side is read at each event, after layout has set it, and the 1 avoids dividing by zero
    // before that. On a 360 board a local x of 180 becomes 0.5.
    auto at = [this](const ui::PointerEvent& e) {
      double w = *side_ > 0 ? *side_ : 1;
      return TracePoint{e.local.x / w, e.local.y / w};
    };
    auto now = [this] { return root().scheduler().monotonicNow(); };
    ui::ListenerProps input;
    input.behavior = ui::HitBehavior::opaque;
    input.onDown = [this, at, now](const ui::PointerEvent& e) {
      if (round_.down(at(e), now())) setState();
    };
    input.onMove = [this, at, now](const ui::PointerEvent& e) {
      if (round_.move(at(e), now())) setState();
    };
    input.onUp = [this, now](const ui::PointerEvent&) {
      if (round_.up(now())) setState();
    };
    // A cancelled pointer counts as a lift: its ink stays and is scored.
    input.onCancel = input.onUp;
    input.child = std::move(picture);
    return ui::keyed("steady-hand-board", ui::pointerListener(std::move(input)));
  }

  SteadyHandRound round_;
  // Shared with squareBoard, which writes the laid-out side here for the pointer handlers to read.
  std::shared_ptr<double> side_ = std::make_shared<double>(0);
};

}  // namespace

ui::El steadyHandGame(SteadyHandGameProps p) { return std::make_shared<SteadyHandGameElement>(std::move(p)); }

}  // namespace plumo::desk

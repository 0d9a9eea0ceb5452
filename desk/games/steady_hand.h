// The steady hand warm-up: trace a figure inside its band. `SteadyHandRound` holds the rules
// (ink in board units, rescoring at most every 100 ms on the monotonic clock while drawing and
// at every lift, the round over at 92 % coverage); `steadyHandGame` shows it; `paintTrace` draws
// a board (also the card's preview).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <cairo.h>

#include "app/screens/palette.h"
#include "base/async/scheduler.h"
#include "desk/games/trace_scoring.h"
#include "ui/element.h"

namespace plumo::desk {

inline constexpr double kDoneCoverage = 0.92;
inline constexpr async::Millis kRescorePeriod{100};

// The round ends on coverage alone: a scribble over the band ends it with a low grade.
inline bool roundOver(double coverage) { return coverage >= kDoneCoverage; }
// "Rock steady — 93 out of 100." and the other three grades.
std::string gradeText(int score);

class SteadyHandRound {
 public:
  const TraceFigure& figure() const { return kTraceFigures()[figureIndex_]; }
  int figureIndex() const { return figureIndex_; }
  const std::vector<TraceStroke>& strokes() const { return strokes_; }
  const TraceScore& score() const { return score_; }
  bool done() const { return done_; }
  bool hasInk() const { return !strokes_.empty(); }

  // Each answers whether anything changed. `now` is monotonic time.
  bool down(TracePoint p, async::Millis now);
  bool move(TracePoint p, async::Millis now);
  bool up(async::Millis now);
  void clear();
  void next();

  std::string status() const;
  // "64% traced" with ink, else the figure's name.
  std::string progressText() const;

 private:
  void rescore(async::Millis now);

  int figureIndex_ = 0;
  std::vector<TraceStroke> strokes_;
  TraceScore score_{};
  bool done_ = false;
  std::optional<async::Millis> lastScoreAt_;  // none: never scored
};

// The board: band, guide, start dot (no ink yet) and ink, scaled by the shorter side.
void paintTrace(cairo_t* cr, double width, double height, const app::MockPalette& palette,
                const std::vector<TracePoint>& figure, const std::vector<TraceStroke>& strokes, bool done);

struct SteadyHandGameProps {
  const app::MockPalette* palette = &app::lightPalette;
};
ui::El steadyHandGame(SteadyHandGameProps p);

}  // namespace plumo::desk

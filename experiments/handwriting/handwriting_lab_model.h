// The handwriting lab without its screen: strokes captured on a microsecond stopwatch, their
// replay timeline under three timing models, the statistics of the last stroke, and the sentence
// board (the whiteboard's stroke-font sentence taken out of its draw commands, optionally
// humanised per stroke, replayed over a chosen pace). One replay clock drives both replays.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "experiments/handwriting/kinematics.h"
#include "tutor/whiteboard/draw_cmd.h"
#include "ui/animation.h"

namespace plumo::experiments::handwriting {

struct LabStroke {
  Stroke points;
  std::vector<double> times;  // ms, parallel to points
  double durationMs() const { return times.empty() ? 0.0 : times.back(); }
};

enum class TimingModel { human, uniform, power };

struct TimelineRecord {
  LabStroke stroke;
  double start = 0, end = 0;
};
using Timeline = std::vector<TimelineRecord>;

// The stroke's times under the model (the power law without its envelope).
std::vector<double> timingFor(const LabStroke& stroke, TimingModel model);
// What a replay shows of one record at replay time t: nothing before it begins, the whole stroke
// after its window, else the points passed so far and the pen's position between them.
struct PartialStroke {
  Stroke points;
  bool whole = false;  // no pen-tip dot
};
std::optional<PartialStroke> partialStroke(const TimelineRecord& record, TimingModel model, double t);

// Capture timeline: each stroke its own duration (at least 120 ms), 140 ms pauses between.
Timeline captureTimeline(const std::vector<LabStroke>& strokes);
// Sentence timeline over `totalMs`: stroke durations proportional to length, pen-up jumps count half.
Timeline sentenceTimeline(const std::vector<Stroke>& strokes, double totalMs);

// Pen strokes of a board frame: lines, quadratic (9 samples) and cubic (11 samples) curves; a
// command starting within 2 px of the current stroke's end continues it.
std::vector<Stroke> extractPenStrokes(const std::vector<tutor::DrawCmd>& commands);

// The rows of the statistics card of a stroke.
struct StrokeStats {
  size_t points = 0;
  double durationMs = 0, arcLength = 0, meanSpeed = 0, peakSpeed = 0;  // px/ms
  std::vector<std::pair<std::string, std::string>> rows() const;
};
StrokeStats strokeStats(const LabStroke& stroke);

class HandwritingLabModel {
 public:
  using MicrosClock = std::function<int64_t()>;
  static constexpr double kMinPaceSec = 1.0, kMaxPaceSec = 12.0, kPaceStep = 0.25;

  HandwritingLabModel(MicrosClock clock, async::Scheduler& scheduler = async::appScheduler());

  // ---- capture ----
  void penDown(Pt p);
  void penMove(Pt p);
  void penUp();  // also pointer cancel
  const std::vector<LabStroke>& strokes() const { return strokes_; }
  const Stroke& currentPoints() const { return points_; }
  bool drawing() const { return drawing_; }
  Timeline timeline() const { return captureTimeline(strokes_); }
  void play();  // "Replay"
  void clear();  // "Clear"
  // 0 before any start, else the clock's value times its duration.
  double captureReplayTime() const;

  // ---- sentence board ----
  // Runs core, runtime and the sentence board on a whiteboard engine and takes its pen strokes;
  // a failure prints "[HandwritingLab] sentence board: <error>" and leaves the board unready.
  void loadSentence(const std::string& assetsDir);
  void setPenStrokes(std::vector<Stroke> strokes);
  bool boardReady() const { return boardReady_ && !penStrokes_.empty(); }
  const std::vector<Stroke>& penStrokes() const { return penStrokes_; }
  const std::vector<Stroke>& humanStrokes() const { return humanStrokes_; }
  const std::vector<Stroke>& activeStrokes() const;
  bool humanize() const { return humanize_; }
  void setHumanize(bool on) { humanize_ = on; }
  int humanSeed() const { return humanSeed_; }
  void newHand();  // only while humanising
  double paceSec() const { return paceSec_; }
  void setPaceSec(double seconds);  // snapped to the slider's quarter seconds, 1…12
  std::string paceLabel() const;     // "4.0s"
  void playSentence();               // "Play"
  // D: the clock's duration, or the pace before any start.
  double sentenceDurationMs() const;
  // The replay time while the clock runs, else +infinity (the whole sentence).
  double sentenceTime() const;
  Timeline sentenceBoardTimeline() const { return sentenceTimeline(activeStrokes(), sentenceDurationMs()); }

  ui::AnimationController& replay() { return replay_; }
  bool replayStarted() const { return replayDurationMs_.has_value(); }

 private:
  void rollHumanize();
  void startReplay(double durationMs);

  MicrosClock clock_;
  std::vector<LabStroke> strokes_;
  Stroke points_;
  std::vector<double> times_;
  int64_t downAtUs_ = 0;
  bool drawing_ = false;
  ui::AnimationController replay_;
  std::optional<double> replayDurationMs_;

  bool boardReady_ = false;
  std::vector<Stroke> penStrokes_;
  std::vector<Stroke> humanStrokes_;
  bool humanize_ = false;
  int humanSeed_ = 1;
  double paceSec_ = 4.0;
};

}  // namespace plumo::experiments::handwriting

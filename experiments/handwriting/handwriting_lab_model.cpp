/*
 * Records timed pen strokes, lays strokes out on timelines and works out how much of each shows at
 * a replay instant. Captured ink goes through penDown, penMove and penUp into the stored strokes,
 * while the sentence board turns draw commands into joined strokes and a wobbled copy of them.
 * Both replays run the same 0 to 1 controller, whose value is multiplied by the remembered
 * duration, so starting one takes the clock over from the other. Pen-down and clearing stop a
 * running replay.
 */
#include "experiments/handwriting/handwriting_lab_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/log/log.h"
#include "app/platform/platform_utils.h"
#include "script_vm/hosts/wbc_engine.h"

namespace plumo::experiments::handwriting {

namespace {

double dist(const Pt& a, const Pt& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Commands other than lines and the two curve kinds give nullopt, and extractPenStrokes then skips
// them without ending the stroke it is building.
std::optional<Stroke> cmdPolyline(const tutor::DrawCmd& cmd) {
  if (auto* l = std::get_if<tutor::DrawCmd_Line>(&cmd)) return Stroke{{l->x1, l->y1}, {l->x2, l->y2}};
  if (auto* c = std::get_if<tutor::DrawCmd_CubicBezier>(&cmd)) {
    Stroke s;
    for (int i = 0; i <= 10; ++i) {
      double u = i / 10.0, v = 1 - u;
      // Bernstein weights: 0.125, 0.375, 0.375, 0.125 at u = 0.5. At u = 0 and u = 1 only an end
      // point has weight, so curves start and end exactly where the join test looks.
      double a = v * v * v, b = 3 * v * v * u, cc = 3 * v * u * u, d = u * u * u;
      s.push_back({a * c->x0 + b * c->x1 + cc * c->x2 + d * c->x3, a * c->y0 + b * c->y1 + cc * c->y2 + d * c->y3});
    }
    return s;
  }
  if (auto* q = std::get_if<tutor::DrawCmd_QuadBezier>(&cmd)) {
    Stroke s;
    for (int i = 0; i <= 8; ++i) {
      double u = i / 8.0, v = 1 - u;
      double a = v * v, b = 2 * v * u, c = u * u;
      s.push_back({a * q->x0 + b * q->x1 + c * q->x2, a * q->y0 + b * q->y1 + c * q->y2});
    }
    return s;
  }
  return std::nullopt;
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::vector<double> timingFor(const LabStroke& stroke, TimingModel model) {
  switch (model) {
    case TimingModel::human: return stroke.times;
    case TimingModel::uniform: return uniformTiming(stroke.points, stroke.durationMs());
    case TimingModel::power: return powerLawTiming(stroke.points, stroke.durationMs(), false);
  }
  return stroke.times;
}

std::optional<PartialStroke> partialStroke(const TimelineRecord& r, TimingModel model, double t) {
  double tau = t - r.start;
  if (tau <= 0) return std::nullopt;
  // Past the window the timing model no longer matters, so no times are computed.
  if (tau >= r.end - r.start) return PartialStroke{r.stroke.points, true};
  std::vector<double> times = timingFor(r.stroke, model);
  const Stroke& pts = r.stroke.points;
  // Counts the points already passed. With times 0, 50, 100 and tau = 60, i becomes 2 and the tip
  // lies a fifth of the way from the second point to the third.
  size_t i = 0;
  while (i < times.size() && i < pts.size() && times[i] <= tau) ++i;
  PartialStroke out;
  out.points.assign(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(i));
  // No tip is added once all points are passed, which can happen inside the window: an 80 ms
  // stroke has a 120 ms window.
  if (i > 0 && i < pts.size()) out.points.push_back(sampleAtTime(pts, times, tau));
  return out;
}

Timeline captureTimeline(const std::vector<LabStroke>& strokes) {
  Timeline out;
  out.reserve(strokes.size());
  double start = 0;
  for (const auto& s : strokes) {
    // Only the window is widened, the stroke's own times are not stretched. Strokes of 300 and 50
    // ms get the windows 0 to 300 and 440 to 560.
    double d = std::max(s.durationMs(), 120.0);
    out.push_back({s, start, start + d});
    start += d + 140;
  }
  return out;
}

Timeline sentenceTimeline(const std::vector<Stroke>& strokes, double totalMs) {
  Timeline out;
  if (strokes.empty() || totalMs <= 0) return out;
  std::vector<double> len(strokes.size()), gap(strokes.size(), 0.0);
  double sumL = 0, sumG = 0;
  for (size_t i = 0; i < strokes.size(); ++i) {
    auto s = cumulativeArcLength(strokes[i]);
    len[i] = s.empty() ? 0.0 : s.back();
    if (i > 0 && !strokes[i - 1].empty() && !strokes[i].empty()) gap[i] = dist(strokes[i - 1].back(), strokes[i].front());
    sumL += len[i];
    sumG += gap[i];
  }
  // Total cost in pixels, which gives one rate in ms per pixel. Lengths 100 and 60 with a jump of
  // 80 cost 200, so 4000 ms gives 20 ms per pixel and the windows 0 to 2000 and 2800 to 4000.
  double c = sumL + sumG / 2;
  if (c <= 0) return out;
  double rate = totalMs / c, start = 0;
  for (size_t i = 0; i < strokes.size(); ++i) {
    start += gap[i] / 2 * rate;
    // A zero-length stroke still gets a 1 ms window, which can push the end slightly past totalMs.
    double d = std::max(len[i] * rate, 1.0);
    out.push_back({LabStroke{strokes[i], uniformTiming(strokes[i], d)}, start, start + d});
    start += d;
  }
  return out;
}

std::vector<Stroke> extractPenStrokes(const std::vector<tutor::DrawCmd>& commands) {
  std::vector<Stroke> out;
  Stroke current;
  for (const auto& cmd : commands) {
    auto pts = cmdPolyline(cmd);
    if (!pts || pts->size() < 2) continue;
    if (current.empty()) {
      current = std::move(*pts);
    } else if (dist(current.back(), pts->front()) < 2.0) {
      // The first point of the continuing command is dropped because it all but coincides with the
      // last one stored.
      current.insert(current.end(), pts->begin() + 1, pts->end());
    } else {
      out.push_back(std::move(current));
      current = std::move(*pts);
    }
  }
  // The loop stores a stroke only when the next one begins, so the last one is flushed here.
  if (current.size() >= 2) out.push_back(std::move(current));
  return out;
}

// The mean is taken over the per-sample speeds, so it can differ from arc length divided by
// duration.
StrokeStats strokeStats(const LabStroke& stroke) {
  StrokeStats st;
  st.points = stroke.points.size();
  st.durationMs = stroke.durationMs();
  std::vector<TimedPoint> samples;
  for (size_t i = 0; i < stroke.points.size() && i < stroke.times.size(); ++i)
    samples.push_back({stroke.points[i].x, stroke.points[i].y, stroke.times[i]});
  auto v = speeds(samples);
  auto s = cumulativeArcLength(stroke.points);
  st.arcLength = s.empty() ? 0.0 : s.back();
  if (!v.empty()) {
    st.peakSpeed = *std::max_element(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    st.meanSpeed = sum / static_cast<double>(v.size());
  }
  return st;
}

std::vector<std::pair<std::string, std::string>> StrokeStats::rows() const {
  // Speeds are kept in px/ms, so 0.35 is shown as 350 px/s. The ratio becomes a dash when the mean
  // is 0, which avoids dividing by it.
  return {{"points", std::to_string(points)},
          {"duration", fixed(durationMs, 0) + " ms"},
          {"arc length", fixed(arcLength, 0) + " px"},
          {"mean speed", fixed(meanSpeed * 1000, 0) + " px/s"},
          {"peak speed", fixed(peakSpeed * 1000, 0) + " px/s"},
          {"peak / mean", meanSpeed > 0 ? fixed(peakSpeed / meanSpeed, 2) : "\u2014"}};
}

HandwritingLabModel::HandwritingLabModel(MicrosClock clock, async::Scheduler& scheduler)
    : clock_(std::move(clock)), replay_(async::Millis(1), scheduler) {}

void HandwritingLabModel::penDown(Pt p) {
  replay_.stop();
  drawing_ = true;
  points_ = {p};
  times_ = {0.0};
  downAtUs_ = clock_();
}

void HandwritingLabModel::penMove(Pt p) {
  // Moves without a preceding penDown are ignored.
  if (points_.empty()) return;
  // The distance is measured from the last kept point, so jitter is dropped while a slow drift
  // still registers once it adds up to 1.2 px.
  if (dist(points_.back(), p) < 1.2) return;
  points_.push_back(p);
  times_.push_back(static_cast<double>(clock_() - downAtUs_) / 1000.0);
}

void HandwritingLabModel::penUp() {
  drawing_ = false;
  // Taps and strokes of one or two points are discarded.
  if (points_.size() > 2) strokes_.push_back({points_, times_});
  points_.clear();
  times_.clear();
}

void HandwritingLabModel::startReplay(double durationMs) {
  replayDurationMs_ = durationMs;
  // Rewinds first, so a replay started during another one begins at 0.
  replay_.setValue(0);
  replay_.animateTo(1.0, async::Millis(static_cast<int64_t>(durationMs)));
}

void HandwritingLabModel::play() {
  if (strokes_.empty()) return;
  Timeline t = timeline();
  // The timeline has one record per stroke, so back() is valid after the check above.
  startReplay(std::round(std::clamp(t.back().end, 400.0, 8000.0)));
}

void HandwritingLabModel::clear() {
  replay_.stop();
  strokes_.clear();
  points_.clear();
  times_.clear();
}

double HandwritingLabModel::captureReplayTime() const {
  return replayDurationMs_ ? replay_.value() * *replayDurationMs_ : 0.0;
}

void HandwritingLabModel::loadSentence(const std::string& assetsDir) {
  try {
    const std::string wbc = assetsDir + "/wbc/";
    auto core = app::readFileBytes(wbc + "core.wbc");
    if (!core) throw std::runtime_error("cannot read " + wbc + "core.wbc");
    auto runtime = app::readFileBytes(wbc + "runtime.wbc");
    if (!runtime) throw std::runtime_error("cannot read " + wbc + "runtime.wbc");
    auto sentence = app::readFileBytes(wbc + "samples/sentence.wbk");
    if (!sentence) throw std::runtime_error("cannot read " + wbc + "samples/sentence.wbk");
    script::WbcEngine engine;
    engine.load(*core, *runtime);
    engine.loadChunkBytes(*sentence);
    auto strokes = extractPenStrokes(engine.frame(3'600'000));
    // Engine errors count only when no strokes came out; with strokes present the board is used
    // anyway.
    if (strokes.empty() && !engine.errors().empty()) throw std::runtime_error(engine.errors().back());
    setPenStrokes(std::move(strokes));
  } catch (const std::exception& e) {
    app::printLine(std::string("[HandwritingLab] sentence board: ") + e.what());
  }
}

void HandwritingLabModel::setPenStrokes(std::vector<Stroke> strokes) {
  penStrokes_ = std::move(strokes);
  // The wobbled copy derives from penStrokes_ and must be rebuilt whenever those change.
  rollHumanize();
  boardReady_ = true;
}

void HandwritingLabModel::rollHumanize() {
  humanStrokes_.clear();
  for (size_t i = 0; i < penStrokes_.size(); ++i) {
    // Each stroke gets its own seed, so the same hand always redraws the same wobble. Hand 1 uses
    // 131, 132 and so on, hand 2 starts at 262.
    RandomSource r(static_cast<uint64_t>(humanSeed_) * 131 + i);
    humanStrokes_.push_back(humanizeStroke(penStrokes_[i], r));
  }
}

const std::vector<Stroke>& HandwritingLabModel::activeStrokes() const {
  return humanize_ && !humanStrokes_.empty() ? humanStrokes_ : penStrokes_;
}

void HandwritingLabModel::newHand() {
  if (!humanize_) return;
  ++humanSeed_;
  rollHumanize();
}

void HandwritingLabModel::setPaceSec(double seconds) {
  // Steps are counted from the minimum: 3.6 is 10.4 steps above 1, rounds to 10 and gives 3.5.
  double snapped = kMinPaceSec + std::round((seconds - kMinPaceSec) / kPaceStep) * kPaceStep;
  paceSec_ = std::clamp(snapped, kMinPaceSec, kMaxPaceSec);
}

std::string HandwritingLabModel::paceLabel() const { return fixed(paceSec_, 1) + "s"; }

void HandwritingLabModel::playSentence() {
  if (penStrokes_.empty()) return;
  startReplay(std::round(paceSec_ * 1000));
}

double HandwritingLabModel::sentenceDurationMs() const { return replayDurationMs_.value_or(paceSec_ * 1000); }

double HandwritingLabModel::sentenceTime() const {
  // Infinity lies past the end of every record, so partialStroke returns each stroke whole when
  // nothing is running.
  return replay_.animating() ? replay_.value() * sentenceDurationMs() : std::numeric_limits<double>::infinity();
}

}  // namespace plumo::experiments::handwriting

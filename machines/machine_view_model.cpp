/*
 * Keeps one machine's working state between user actions and frames. The declaration is parsed and
 * audited into spec_, the student's inputs are laid over a copy of it in m_, and state_ is stepped
 * by the physics functions. A change to one layer is carried on to those that depend on it, in the
 * order declaration, inputs, state. drawing poses the parts and fits the camera, and tap picks
 * against that last result.
 */
#include "machines/machine_view_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "machines/physics.h"
#include "machines/machine_reader.h"

namespace plumo::machines {

namespace {

// A range whose minimum exceeds its maximum holds the single value min.
SliderRowModel rowOf(std::string label, double min, double max, double value, std::string unit) {
  if (min > max) max = min;
  // std::clamp needs min <= max, which the line before ensures; NaN or infinity shows as min.
  value = std::isfinite(value) ? std::clamp(value, min, max) : min;
  return {std::move(label), min, max, value, std::move(unit)};
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

std::string SliderRowModel::reading() const { return fixed(value, 2) + " " + unit; }

MachineViewModel::MachineViewModel(MachineViewConfig config) : config_(std::move(config)) { build(); }

void MachineViewModel::open(MachineViewConfig config) {
  config_ = std::move(config);
  build();
}

// When two controls share a key, the later one wins.
std::map<std::string, ExpValue> MachineViewModel::defaults() const {
  std::map<std::string, ExpValue> out;
  for (const ExpControl& c : config_.controls) out[c.key] = c.defaultValue;
  return out;
}

// Starts from the configured declaration, but a rebuild with the default control values replaces
// it when it returns an object. The inputs are dropped, so m_ is the bare declaration.
void MachineViewModel::build() {
  nlohmann::json raw = config_.spec;
  values_ = defaults();
  if (config_.rebuild) {
    if (auto fresh = config_.rebuild(values_); fresh && fresh->is_object()) raw = std::move(*fresh);
  }
  readSpec(raw);
  inputs_.clear();
  m_ = spec_.machine;
  state_ = m_.initialState();
  // initialState knows only joint starts; one step puts signal and coupled parts in place before
  // the first drawing.
  settle();
  runIfDriven();
}

// Every new declaration brings its own audit and free joints, so the status never counts new
// parts against old findings and no slider stands for a joint that is gone.
void MachineViewModel::readSpec(const nlohmann::json& raw) {
  raw_ = raw;
  spec_ = machineFromSpec(raw_);
  audit_ = auditMachine(spec_.machine.parts, spec_.allowOverlap,
                        config_.standing ? std::optional<double>(0.0) : std::nullopt);
  // integrate overwrites the position of a part driven by a coupling or signal, so a slider for it
  // would have no lasting effect.
  std::set<std::string> driven;
  for (const Coupling& c : spec_.machine.couplings) driven.insert(c.driven);
  for (const Signal& s : spec_.machine.signals) driven.insert(s.part);
  free_.clear();
  for (const Joint& j : spec_.machine.joints) {
    if (j.kind != JointKind::fixed && !driven.count(j.part)) free_.push_back(j);
  }
}

// An elapsed time of exactly kStep gives one step, which applies joint limits and moves coupled
// parts along.
void MachineViewModel::settle() { state_ = step(m_, state_, kStep).state; }

void MachineViewModel::runIfDriven() {
  if (m_.signals.empty()) {
    running_ = false;
    return;
  }
  // A machine already running keeps its last tick and remainder, so a control change does not
  // interrupt the motion.
  if (!running_) {
    running_ = true;
    lastTick_ = 0;
    carried_ = 0;
  }
}

bool MachineViewModel::frame(int64_t elapsedMicros) {
  // The first frame only records the time. From 1000000 to 1020000 microseconds dt is 0.02 s: two
  // steps, with about 0.0033 s carried to the next frame.
  const double dt = lastTick_ == 0 ? 0.0 : static_cast<double>(elapsedMicros - lastTick_) / 1e6;
  lastTick_ = elapsedMicros;
  if (!(dt > 0)) return false;
  StepResult r = step(m_, state_, std::clamp(dt, 0.0, 0.1) + carried_);
  state_ = std::move(r.state);
  carried_ = r.left;
  return true;
}

// Inputs are keyed by signal index and laid over the declaration afresh; an index the declaration
// lacks is ignored.
Machine MachineViewModel::withInputs(const Machine& base) const {
  if (inputs_.empty()) return base;
  Machine m = base;
  m.dt = kStep;
  for (const auto& [index, value] : inputs_) {
    if (index < m.signals.size()) m.signals[index] = m.signals[index].withValue(value);
  }
  return m;
}

std::vector<SliderRowModel> MachineViewModel::jointRows() const {
  std::vector<SliderRowModel> out;
  for (const Joint& j : free_) {
    const bool hinge = j.kind == JointKind::hinge;
    // Without limits a hinge gets about one full turn each way and a slider 60 units. A slider
    // with min 100 and no max would run from 100 to 60, which rowOf turns into the single value
    // 100.
    const double min = j.min.value_or(hinge ? -6.2832 : -60);
    const double max = j.max.value_or(hinge ? 6.2832 : 60);
    auto it = state_.positions.find(j.part);
    out.push_back(rowOf(j.part, min, max, it != state_.positions.end() ? it->second : j.start, hinge ? "rad" : "units"));
  }
  return out;
}

// Places the joint and stops it; settle then applies one step of force, holds it to its limits and
// moves the coupled parts.
void MachineViewModel::setJoint(size_t freeIndex, double value) {
  if (freeIndex >= free_.size()) return;
  const std::string& part = free_[freeIndex].part;
  MachineState s = state_;
  s.positions[part] = value;
  s.velocities[part] = 0;
  state_ = std::move(s);
  settle();
}

std::vector<MachineViewModel::InputRow> MachineViewModel::inputRows() const {
  std::vector<InputRow> out;
  for (size_t i = 0; i < m_.signals.size(); ++i) {
    const Signal& s = m_.signals[i];
    if (!s.control) continue;
    std::string unit = *s.control == "hz" ? "Hz" : *s.control == "phase" ? "rad" : "";
    // The row carries the index in m_.signals, not the row number, because signals without a
    // control are left out; setInput needs that index.
    out.push_back({i, rowOf(s.label.value_or(s.part + " " + *s.control), s.min, s.max, s.controlValue(), unit)});
  }
  return out;
}

void MachineViewModel::setInput(size_t signalIndex, double value) {
  inputs_[signalIndex] = value;
  m_ = withInputs(spec_.machine);
  traceKey_.clear();
}

void MachineViewModel::setControl(const std::string& key, const ExpValue& value) {
  std::optional<nlohmann::json> fresh;
  if (config_.rebuild) {
    auto next = values_;
    next[key] = value;
    fresh = config_.rebuild(next);
  }
  // The value is kept even when the rebuild gives no object; the machine then stays as it is.
  values_[key] = value;
  if (!fresh || !fresh->is_object()) return;
  readSpec(*fresh);
  m_ = withInputs(spec_.machine);
  // Joints that survive by part name keep position and speed, new ones begin at start, and time
  // runs on so that signals do not restart.
  MachineState s;
  for (const Joint& j : m_.joints) {
    auto p = state_.positions.find(j.part);
    auto v = state_.velocities.find(j.part);
    s.positions[j.part] = p != state_.positions.end() ? p->second : j.start;
    s.velocities[j.part] = v != state_.velocities.end() ? v->second : 0.0;
  }
  s.time = state_.time;
  state_ = std::move(s);
  traceKey_.clear();
  runIfDriven();
}

void MachineViewModel::reset() {
  inputs_.clear();
  values_ = defaults();
  if (config_.rebuild) {
    if (auto fresh = config_.rebuild(values_); fresh && fresh->is_object()) readSpec(*fresh);
  }
  m_ = spec_.machine;
  state_ = m_.initialState();
  selected_.reset();
  resetCamera();
  traceKey_.clear();
  settle();
}

void MachineViewModel::resetCamera() {
  yaw_ = kDefaultYaw;
  pitch_ = kDefaultPitch;
  zoom_ = 1;
  pan_ = {};
}

bool MachineViewModel::clear() const { return audit_.passes() && spec_.skipped.empty(); }

std::string MachineViewModel::statusText() const {
  const std::string parts = std::to_string(spec_.machine.parts.size()) + " parts \u00b7 ";
  if (clear()) return parts + "audit clear";
  // The count can be 0 here: one skipped entry alone gives "5 parts · 0 findings, 1 skipped".
  std::string out = parts + std::to_string(audit_.findings.size()) + " findings";
  if (!spec_.skipped.empty()) out += ", " + std::to_string(spec_.skipped.size()) + " skipped";
  return out;
}

std::string MachineViewModel::statusTooltip() const {
  if (clear()) return "Every check at zero.";
  std::vector<std::string> lines;
  for (const AuditFinding& f : audit_.findings) lines.push_back("\u2022 " + f.toString());
  for (const std::string& s : spec_.skipped) lines.push_back("\u2022 skipped: " + s);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

void MachineViewModel::drag(double dx, double dy) {
  yaw_ -= dx * 0.01;
  // Pitch stops short of a quarter turn (about 1.571), so the view does not tip over the top.
  pitch_ = std::clamp(pitch_ + dy * 0.01, -1.45, 1.45);
  // The key rounds angles to three decimals; clearing it makes smaller moves renew the trace too.
  traceKey_.clear();
}

void MachineViewModel::scaleStart() { zoomAtScaleStart_ = zoom_; }

void MachineViewModel::scaleUpdate(double scale, double focalDx, double focalDy) {
  // scale counts from the start of the gesture: from zoom 2, a scale of 1.5 gives 3, and 4 is held
  // at 6. The focal shifts add up call by call.
  zoom_ = std::clamp(zoomAtScaleStart_ * scale, 0.25, 6.0);
  pan_.dx += focalDx;
  pan_.dy += focalDy;
  traceKey_.clear();
}

void MachineViewModel::wheel(double dy) {
  zoom_ = std::clamp(zoom_ * (dy > 0 ? 0.9 : 1.1), 0.25, 6.0);
  traceKey_.clear();
}

std::vector<DrawCmd> MachineViewModel::drawing(double width, double height) {
  posed_ = poseMachine(m_, state_);
  // orbitCamera takes height before width.
  camera_ = orbitCamera(posed_, pan_, yaw_, pitch_, height, width, zoom_);
  std::vector<DrawCmd> overlay;
  if (spec_.trace) {
    std::string key = fixed(width, 3) + "," + fixed(height, 3) + "," + fixed(yaw_, 3) + "," + fixed(pitch_, 3) + "," +
                      fixed(zoom_, 3) + "," + fixed(std::round(pan_.dx), 0) + "," + fixed(std::round(pan_.dy), 0);
    for (const auto& [index, value] : inputs_) key += "," + std::to_string(index) + "=" + fixed(value, 4);
    if (key != traceKey_) {
      traceKey_ = key;
      tracePoints_ = tracePath(m_, *spec_.trace, *camera_);
    }
    overlay = fadedTrace(tracePoints_, *spec_.trace, state_.time, m_.signalPeriod());
  }
  return renderMachine(posed_, {.camera = *camera_, .highlight = selected_, .labels = spec_.labels, .overlay = std::move(overlay)});
}

void MachineViewModel::tap(double x, double y) {
  if (!camera_) return;
  std::optional<std::string> hit = partAt(posed_, *camera_, x, y);
  // Tapping the selected part again, or empty space, clears the selection.
  selected_ = hit == selected_ ? std::nullopt : hit;
}

std::optional<MachineAbout> MachineViewModel::aboutCard() const {
  if (!selected_) return std::nullopt;
  auto it = spec_.about.find(*selected_);
  if (it != spec_.about.end()) return it->second;
  return MachineAbout{*selected_, ""};
}

}  // namespace plumo::machines

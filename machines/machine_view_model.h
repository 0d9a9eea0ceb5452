// The machine view's state and operations without a screen: the declaration in use, the
// machine with the student's inputs, its state stepped on frames of elapsed microseconds, the
// audit and the status line, the control rows, the orbit camera and the picked part. The element
// (machine_view.h) owns the ticker and paints what `drawing` returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "script_vm/hosts/wren_experiment_engine.h"
#include "machines/audit.h"
#include "machines/model.h"
#include "machines/scene.h"
#include "machines/trace.h"

namespace plumo::machines {

using experiments::ExpControl;
using experiments::ExpValue;

// Control values in, the script's new declaration out (none when it gave no map).
using Rebuild = std::function<std::optional<nlohmann::json>(const std::map<std::string, ExpValue>&)>;

struct MachineViewConfig {
  std::string title;
  std::optional<std::string> subtitle{};
  nlohmann::json spec = nlohmann::json::object();
  bool standing = true;
  std::vector<ExpControl> controls{};
  Rebuild rebuild{};
};

// One slider row as the view shows it.
struct SliderRowModel {
  std::string label;
  double min = 0, max = 1, value = 0;
  std::string unit;
  // "1.57 rad": two decimals, a blank and the unit.
  std::string reading() const;
};

class MachineViewModel {
 public:
  static constexpr double kDefaultYaw = 0.7853981633974483;
  static constexpr double kDefaultPitch = 0.5235987755982988;

  explicit MachineViewModel(MachineViewConfig config);

  // Reads the configuration's declaration afresh (the view got a different map).
  void open(MachineViewConfig config);

  const MachineSpec& spec() const { return spec_; }
  const Machine& machine() const { return m_; }
  const MachineState& state() const { return state_; }
  const MachineAudit& audit() const { return audit_; }
  const std::vector<Joint>& freeJoints() const { return free_; }
  const std::map<std::string, ExpValue>& values() const { return values_; }
  const MachineViewConfig& config() const { return config_; }

  // Whether a frame ticker should run (the machine has signals). When this turns true the
  // element starts a ticker whose elapsed time begins at 0.
  bool running() const { return running_; }
  // One display frame; true when the machine stepped (redraw).
  bool frame(int64_t elapsedMicros);

  // Rows: joint sliders, signal inputs, script controls.
  std::vector<SliderRowModel> jointRows() const;
  void setJoint(size_t freeIndex, double value);
  struct InputRow {
    size_t signal;
    SliderRowModel row;
  };
  std::vector<InputRow> inputRows() const;
  void setInput(size_t signalIndex, double value);
  void setControl(const std::string& key, const ExpValue& value);
  void reset();

  // "5 parts · audit clear" or "5 parts · 2 findings, 1 skipped", and its tooltip.
  bool clear() const;
  std::string statusText() const;
  std::string statusTooltip() const;

  // Camera gestures.
  void drag(double dx, double dy);
  void scaleStart();
  void scaleUpdate(double scale, double focalDx, double focalDy);
  void wheel(double dy);
  double yaw() const { return yaw_; }
  double pitch() const { return pitch_; }
  double zoom() const { return zoom_; }

  // The commands for a drawing of this size (keeps the camera and posed parts for picking).
  std::vector<DrawCmd> drawing(double width, double height);
  void tap(double x, double y);
  const std::optional<std::string>& selected() const { return selected_; }
  void clearSelection() { selected_.reset(); }
  // The selected part's about card: title and text.
  std::optional<MachineAbout> aboutCard() const;

 private:
  void build();
  void readSpec(const nlohmann::json& raw);
  void settle();
  void runIfDriven();
  Machine withInputs(const Machine& base) const;
  std::map<std::string, ExpValue> defaults() const;
  void resetCamera();

  MachineViewConfig config_;
  nlohmann::json raw_;
  std::map<std::string, ExpValue> values_;
  MachineSpec spec_;
  Machine m_;
  MachineState state_;
  MachineAudit audit_;
  std::vector<Joint> free_;
  std::map<size_t, double> inputs_;
  bool running_ = false;
  int64_t lastTick_ = 0;
  double carried_ = 0;
  std::vector<TracePoint> tracePoints_;
  std::string traceKey_;
  double yaw_ = kDefaultYaw, pitch_ = kDefaultPitch, zoom_ = 1;
  Pan pan_{};
  double zoomAtScaleStart_ = 1;
  std::optional<std::string> selected_;
  std::optional<IsoCamera> camera_;
  std::vector<Part> posed_;
};

}  // namespace plumo::machines

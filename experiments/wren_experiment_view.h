// The screen element of one scripted experiment: an experiment card with the live drawing, an
// optional status banner and one row per control. It loads the bundle into its engine, ticks the
// simulation on every display frame, feeds control changes and pointer drags to the script, and
// turns a camera (orbit, pan, zoom) for experiments that declare "cameraYaw" and "cameraPitch".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "base/async/scheduler.h"
#include "script_vm/hosts/wren_experiment_engine.h"
#include "ui/element.h"
#include "ui/input.h"

namespace plumo::experiments {

// A repeating display-frame callback with the time since it started.
class FrameTicker {
 public:
  static constexpr async::Millis kFrame{16};
  FrameTicker(std::function<void(async::Millis elapsed)> onTick, async::Scheduler& s = async::appScheduler());
  ~FrameTicker();
  FrameTicker(const FrameTicker&) = delete;
  FrameTicker& operator=(const FrameTicker&) = delete;
  void start();
  void stop();
  bool active() const { return timer_ != 0; }

 private:
  void arm();
  std::function<void(async::Millis)> onTick_;
  async::Scheduler& sched_;
  async::Millis start_{0};
  async::Scheduler::TimerId timer_ = 0;
};

struct ExperimentSetting {
  ExpControl control;
  ExpValue value;
  // "on"/"off", a number (2 decimals unless whole) with the unit, or the text.
  std::string reading() const;
  // Choices joined by " / ", "min-max" for sliders and number fields, else empty.
  std::string range() const;
};

struct ExperimentSnapshot {
  std::string title;
  std::vector<ExperimentSetting> settings;
};

class WrenExperimentViewState;

class WrenExperimentView : public ui::StatefulOf<WrenExperimentViewState> {
 public:
  app::MockPalette palette = app::lightPalette;
  std::optional<std::string> assetPath;
  std::optional<std::vector<uint8_t>> bytecode;  // used instead of assetPath when present
  std::string title;
  std::optional<std::string> subtitle;
  double width = 400;  // the drawing is always 360 high
  std::function<void()> onChanged;
};

class WrenExperimentViewState : public ui::State {
 public:
  static constexpr double kHeight = 360;

  WrenExperimentEngine engine;
  bool loading = true;
  std::optional<std::string> error;
  std::vector<ExpControl> controls;
  std::map<std::string, ExpValue> values;
  bool hasCamera = false;
  double yaw = 30, pitch = 20, defaultYaw = 30, defaultPitch = 20;
  double yawMin = -180, yawMax = 180, pitchMin = -80, pitchMax = 80;
  double zoom = 1;
  ui::Point pan{};
  bool panMode = false;
  double zoomAtScaleStart = 1;
  bool simDragging = false;
  std::vector<tutor::DrawCmd> drawing;
  std::optional<ExpStatus> status;
  async::Millis lastTick{0};
  std::unique_ptr<FrameTicker> ticker;

  ExperimentSnapshot snapshot() const;
  bool simOwnsDrag() const;

  void initState() override;
  void dispose() override;
  ui::El build(ui::BuildContext& ctx) override;

  // Input and actions (also what the gizmos and rows call).
  void onTick(async::Millis elapsed);
  void setControl(const std::string& key, ExpValue value);
  void zoomBy(double factor);
  void resetView();
  void reset();
  void onScaleStart();
  void onScaleUpdate(const ui::ScaleUpdate& u);
  void onScroll(double dy);
  // Canvas-area positions (the area is `area` large).
  void pointerDown(ui::Point p);
  void pointerMove(ui::Point p);
  void pointerUp(ui::Point p);
  std::optional<ui::Point> toSim(ui::Point p) const;
  // The canvas area's size at the last paint (tests without a screen set it).
  std::shared_ptr<ui::Size> area = std::make_shared<ui::Size>();

 private:
  void load();
  void configureCamera();
  void simPointer(int phase, ui::Point p);
  ui::El buildCanvas();
  ui::El gizmos();
  ui::El hint();
  int pointersDown_ = 0;
};

}  // namespace plumo::experiments

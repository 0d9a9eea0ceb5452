// The gravity drop: a ball of chosen mass dropped from 11 m beside a 1 kg reference ball, with
// gravity that can be switched on and strengthened and optional air resistance; the panel reports
// each fall time. `GravityDropModel` is the simulation, stepped on the frame ticker's elapsed
// time in four sub-steps a frame; `GravityDropSim` shows it in an experiment card.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "experiments/wren_experiment_view.h"
#include "ui/element.h"

namespace plumo::experiments {

struct DropBall {
  double y = 11;  // metres above the ground, of the centre
  double v = 0;   // metres a second, upwards positive
  double mass = 1;
  bool landed = false;
  std::optional<double> fallTime;
};

class GravityDropModel {
 public:
  static constexpr double kDropHeight = 11, kWorldHeight = 12, kDrag = 0.28, kMaxStep = 1.0 / 30;
  static constexpr int kSubSteps = 4;

  GravityDropModel() { resetBalls(); }

  // Radius in metres: 0.35 ∛m, kept within 0.18...1.1.
  static double radius(double mass);

  // Both balls back at 11 m, the clock and the fall times cleared; switches and sliders kept.
  void resetBalls();
  // Frame tick with the ticker's elapsed time; true when the scene must repaint.
  bool onTick(int64_t elapsedUs);
  void step(DropBall& b, double h) const;
  // Moves a landed main ball so that it rests on the ground with its new radius.
  void setMass(double mass);

  // "Speed: …", the fall times and the verdict, in that order.
  std::vector<std::string> panelLines() const;

  bool gravityOn = false;
  double g = 9.8;
  double mass = 1;
  bool air = false;
  bool showRef = true;
  DropBall ball, ref;
  double t = 0;

 private:
  int64_t lastTickUs_ = 0;
};

// Paints the scene: sky, height grid, ground, the two balls, the velocity arrow and the panel.
struct GravityPainter {
  app::MockPalette palette;
  DropBall ball, ref;
  bool showRef = true;
  std::vector<std::string> panel;

  void paint(cairo_t* cr, ui::Size size) const;
};

class GravityDropSimState;
class GravityDropSim : public ui::StatefulOf<GravityDropSimState> {
 public:
  app::MockPalette palette = app::lightPalette;
};

class GravityDropSimState : public ui::State {
 public:
  static constexpr double kStageHeight = 360;
  GravityDropModel model;

  void initState() override;
  void dispose() override;
  ui::El build(ui::BuildContext& ctx) override;
  void reset();

 private:
  std::unique_ptr<FrameTicker> ticker_;
};

}  // namespace plumo::experiments

// The screen element of one machine: the posed machine drawn isometrically in an experiment card
// (stage 380 high), its control rows (script controls, signal inputs, free joints), the status
// line with the audit, orbit, zoom and pan on the drawing and a part's about card on tap. A
// machine with signals runs on a frame ticker while shown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/screens/palette.h"
#include "experiments/wren_experiment_view.h"
#include "machines/machine_view_model.h"
#include "ui/element.h"

namespace plumo::machines {

class MachineViewState;

class MachineView : public ui::StatefulOf<MachineViewState> {
 public:
  static constexpr double kStageHeight = 380;

  app::MockPalette palette = app::lightPalette;
  std::string title;
  std::optional<std::string> subtitle;
  // Compared by identity: another map object (even an equal one) is read afresh.
  std::shared_ptr<const nlohmann::json> spec;
  bool standing = true;
  std::vector<ExpControl> controls;
  Rebuild rebuild;
};

class MachineViewState : public ui::State {
 public:
  std::shared_ptr<MachineViewModel> model;
  std::unique_ptr<experiments::FrameTicker> ticker;

  void initState() override;
  void didUpdate(const ui::Element& old) override;
  void dispose() override;
  ui::El build(ui::BuildContext& ctx) override;

 private:
  MachineViewConfig config() const;
  void syncTicker();
  ui::El drawing();
  ui::El statusLine();
  ui::El aboutCard(const MachineAbout& about);
  std::vector<ui::El> rows();
};

}  // namespace plumo::machines

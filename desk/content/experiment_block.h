// A lesson's experiment block: its Base64 bundle decoded once and run in the experiment view,
// framed as selected when the host lets the learner pick it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "experiments/wren_experiment_view.h"
#include "ui/animation.h"
#include "ui/element.h"

namespace plumo::desk {

class ExperimentBlockState;

class ExperimentBlock : public ui::StatefulOf<ExperimentBlockState> {
 public:
  static constexpr double kSceneWidth = 480;
  static constexpr async::Millis kFrameChange{160};

  const app::MockPalette* palette = &app::lightPalette;
  std::string bytecode;  // standard Base64 of the bundle
  std::string title;     // empty: "Experiment"
  std::string blockId;
  bool selected = false;
  std::function<void(const std::string& id)> onSelect{};  // empty id: clear the selection
  std::function<void(const std::string& id)> onChanged{};
  std::optional<std::string> experimentKey{};  // the experiment view's key, so the host can reach it
};

class ExperimentBlockState : public ui::State {
 public:
  // Decoded when the state is made and kept for its life; none when the text is not Base64.
  std::optional<std::vector<uint8_t>> bytes;

  void initState() override;
  void didUpdate(const ui::Element& old) override;
  void dispose() override;
  ui::El build(ui::BuildContext& ctx) override;
  // 0 unselected … 1 selected, following the element's flag over the frame change.
  double selection() const { return frame_ ? frame_->value() : 0; }

 private:
  std::unique_ptr<ui::AnimationController> frame_;
};

// The live experiment view mounted under `key` (an experiment block's key) below `node`, if any.
experiments::WrenExperimentViewState* experimentViewState(ui::Node* node, const std::string& key);

}  // namespace plumo::desk

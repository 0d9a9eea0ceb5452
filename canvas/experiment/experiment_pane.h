// The experiment pane: a modal card over the whole canvas that shows a page script as a machine
// whose controls drive it, as an interactive scripted experiment, or, for a script that only
// draws onto the page, as a note that nothing is to be worked.
#pragma once

#include <functional>
#include <string>

#include "app/screens/palette.h"
#include "app/model/app_state_flags.h"
#include "canvas/experiment/runnable_script.h"
#include "ui/element.h"

namespace plumo::canvas {

inline constexpr const char* kExperimentNotOpened = "This experiment could not be opened.";
inline constexpr const char* kExperimentDrawsOnly =
    "This script draws onto the page rather than being worked. What it drew is already there.";

// The views a run is shown in, from the script engine and the machines. The canvas cannot reach
// those areas, so the composition root installs them once at start.
struct ExperimentViews {
  std::function<ui::El(const ExperimentRun&, const std::string& title, const app::MockPalette&)> experiment{};
  std::function<ui::El(const ExperimentRun&, const std::string& title, const app::MockPalette&)> machine{};
};
void installExperimentViews(ExperimentViews views);
const ExperimentViews& installedExperimentViews();

struct ExperimentPaneProps {
  app::MockPalette palette = app::lightPalette;
  app::ScriptOnPage script;
  std::function<void()> onClose{};
  RunnableScript runnable{};  // given by whoever opens the pane; without one it cannot be opened
  ExperimentViews views = installedExperimentViews();
};
// Loads once, when first shown; a result that arrives after the pane closed is dropped.
ui::El experimentPane(ExperimentPaneProps p);

// "Machine" for a blank title.
std::string machineTitle(const std::string& title);

}  // namespace plumo::canvas

// The developer windows the shell can host beside the desk's panels, and the runner's argument
// that opens one after start-up (no control of the shell opens them).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lab/records/recognition_eval.h"
#include "velmara/shell/window_hosting.h"

namespace plumo::app {
class AppState;
}

namespace plumo::velmara {

// The name after "--window" (the last one given), or none.
std::optional<std::string> windowArgument(const std::vector<std::string>& arguments);

// The built-in panels with the developer windows built so far ("machines", "experiments", "lab",
// "renderLab", "handwritingLab", "writingLab").
std::shared_ptr<const canvas::PanelFactories> developerPanelFactories();

// The window the entry point was asked to open, kept for the home shell.
void setStartWindow(std::optional<std::string> window);
std::optional<std::string> startWindow();

// "--eval-prompts <file>": the prompts of a recognition evaluation run to start once the state is
// up. A file that cannot be read as prompts prints "[eval] prompts: <reason>" and gives none.
std::optional<std::vector<lab::EvalPrompt>> evalPromptsArgument(const std::vector<std::string>& arguments);
void setStartEvalPrompts(std::optional<std::vector<lab::EvalPrompt>> prompts);
// Starts the run asked for on the command line, once.
void startRequestedEval(app::AppState& state);

}  // namespace plumo::velmara

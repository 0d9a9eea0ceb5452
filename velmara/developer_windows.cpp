/*
 * Adds the developer pages to the shell's panel table and reads the command-line arguments that
 * open one or start an evaluation. Parsed requests wait in two function-local statics until they
 * are asked for: the window can be read repeatedly, the prompts are taken once.
 */
#include "velmara/developer_windows.h"

#include "app/log/log.h"
#include "app/state/app_state.h"
#include "experiments/experiments_page.h"
#include "experiments/handwriting_lab.h"
#include "experiments/render_lab.h"
#include "experiments/writing_lab.h"
#include "lab/whiteboard_lab.h"
#include "machines/machines_page.h"

namespace plumo::velmara {

namespace {
std::optional<std::string>& requested() {
  static std::optional<std::string> window;
  return window;
}
std::optional<std::vector<lab::EvalPrompt>>& requestedEval() {
  static std::optional<std::vector<lab::EvalPrompt>> prompts;
  return prompts;
}
}  // namespace

std::optional<std::string> windowArgument(const std::vector<std::string>& arguments) {
  std::optional<std::string> out;
  // Stops before the last argument, so a trailing "--window" without a name is ignored.
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--window") out = arguments[i + 1];
  }
  return out;
}

std::shared_ptr<const canvas::PanelFactories> developerPanelFactories() {
  static const auto table = [] {
    // Copies the default table before adding to it, so the shared defaults stay unchanged. The
    // result is built once and then shared.
    auto t = std::make_shared<canvas::PanelFactories>(*canvas::defaultPanelFactories());
    (*t)["machines"] = [](const canvas::PanelProps& p) { return machines::machinesPage({.palette = p.palette}); };
    (*t)["experiments"] = [](const canvas::PanelProps& p) { return experiments::experimentsPage({.palette = p.palette}); };
    (*t)["handwritingLab"] = [](const canvas::PanelProps& p) { return experiments::handwritingLabPage({.palette = p.palette}); };
    (*t)["writingLab"] = [](const canvas::PanelProps& p) { return experiments::writingLabPage({.palette = p.palette}); };
    (*t)["lab"] = [](const canvas::PanelProps& p) {
      // The whiteboard needs the app state; without it the factory gives a null element.
      return p.state ? lab::whiteboardLab(p.palette, p.state) : nullptr;
    };
    (*t)["renderLab"] = [](const canvas::PanelProps& p) { return experiments::renderLabPage({.palette = p.palette}); };
    return std::shared_ptr<const canvas::PanelFactories>(std::move(t));
  }();
  return table;
}

void setStartWindow(std::optional<std::string> window) { requested() = std::move(window); }
std::optional<std::string> startWindow() { return requested(); }

std::optional<std::vector<lab::EvalPrompt>> evalPromptsArgument(const std::vector<std::string>& arguments) {
  std::optional<std::string> file;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--eval-prompts") continue;
    // A flag with nothing after it voids the request, even if an earlier one named a file.
    if (i + 1 >= arguments.size()) {
      app::printLine("[eval] prompts: --eval-prompts needs a file");
      return std::nullopt;
    }
    file = arguments[i + 1];
  }
  if (!file) return std::nullopt;
  try {
    return lab::readEvalPromptsFile(*file);
  } catch (const std::exception& e) {
    app::printLine(std::string("[eval] prompts: ") + e.what());
    return std::nullopt;
  }
}

void setStartEvalPrompts(std::optional<std::vector<lab::EvalPrompt>> prompts) { requestedEval() = std::move(prompts); }

void startRequestedEval(app::AppState& state) {
  // Empties the stored request before starting, so a second call finds nothing to run.
  auto prompts = std::exchange(requestedEval(), std::nullopt);
  if (prompts) state.startRecognitionEval(std::move(*prompts));
}

}  // namespace plumo::velmara

/*
 * Connects the notebook model's tutor slots to the tutor screens and its script slot to the app
 * state. One call to hookTutorColumn installs the experiment and machine views, then assigns the
 * model's callbacks, which run later and share one pointer to the app state. For a script,
 * runnableScript turns the state's result into an ExperimentRun, the form both views take.
 */
#include "velmara/tutor_column.h"

#include <utility>

#include "tutor/panel/panel_hub.h"
#include "canvas/experiment/experiment_pane.h"
#include "experiments/wren_experiment_view.h"
#include "machines/script_machine.h"
#include "velmara/capture_hookup.h"

namespace plumo::app {

namespace {

canvas::ExperimentViews experimentViews() {
  canvas::ExperimentViews views;
  views.experiment = [](const canvas::ExperimentRun& run, const std::string& title, const MockPalette& palette) {
    auto view = std::make_shared<experiments::WrenExperimentView>();
    view->palette = palette;
    view->bytecode = run.bytecode;
    view->title = title;
    return ui::El(view);
  };
  views.machine = [](const canvas::ExperimentRun& run, const std::string& title, const MockPalette& palette) {
    return machines::scriptMachineView(palette, run.bytecode, run.machine.value_or(nlohmann::json::object()), title);
  };
  return views;
}

}  // namespace

void hookTutorColumn(canvas::NotebookModel& model, AppState& state) {
  canvas::installExperimentViews(experimentViews());
  AppState* s = &state;
  model.subtitleBar = [s](const canvas::TutorSlot& slot) {
    return tutor::buildPageCaption(*s, slot.panelOpen, slot.columnWidth);
  };
  model.tutorPanel = [s](const canvas::TutorSlot& slot) {
    return tutor::buildAiPanel(*s, slot.closePanel, slot.columnOnLeft, velmara::takeCameraPhoto);
  };
  model.promptCard = [s](const canvas::TutorSlot& slot) { return tutor::buildPagePromptCard(*s, slot.panelOpen); };
  model.turnClosing = [s](const canvas::TutorSlot&) { return tutor::buildTurnClosingOverlay(*s); };
  model.runnableScript = [s](const ScriptOnPage& script) -> async::Task<std::optional<canvas::ExperimentRun>> {
    std::optional<ScriptRun> run = co_await s->runnableScript(script);
    if (!run) co_return std::nullopt;
    canvas::ExperimentRun out;
    out.bytecode = std::move(run->bytecode);
    out.interactive = run->interactive;
    // Goes through JSON text: the declaration is dumped and parsed again into an nlohmann::json.
    // Without one, out.machine stays unset and the machine view falls back to an empty object.
    if (run->declaration) out.machine = nlohmann::json::parse(run->declaration->dump());
    co_return out;
  };
}

}  // namespace plumo::app

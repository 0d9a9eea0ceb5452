#include "velmara/tutor_column.h"

#include <utility>

#include "app/tutor/panel/panel_hub.h"
#include "velmara/capture_hookup.h"

namespace plumo::app {

void hookTutorColumn(canvas::NotebookModel& model, AppState& state) {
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
    if (run->declaration) out.machine = nlohmann::json::parse(run->declaration->dump());
    co_return out;
  };
}

}  // namespace plumo::app

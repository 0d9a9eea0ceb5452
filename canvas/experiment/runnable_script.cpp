// The stand-in runner; the script engine's runner takes its place.
#include "canvas/experiment/runnable_script.h"

#include "app/log/log.h"

namespace plumo::canvas {

RunnableScript runnableScript() {
  return [](const app::ScriptOnPage& script) -> async::Task<std::optional<ExperimentRun>> {
    app::printLine("[script] " + script.uuid + " will not run: script engine not built yet");
    co_return std::nullopt;
  };
}

}  // namespace plumo::canvas

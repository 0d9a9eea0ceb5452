// What the experiment pane asks of the script runner: a page script as something that runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/task.h"
#include "app/model/app_state_flags.h"

namespace plumo::canvas {

// What the pane reads of a compiled script.
struct ExperimentRun {
  std::vector<uint8_t> bytecode;
  bool interactive = false;
  std::optional<nlohmann::json> machine;  // the machine declaration, an object with text keys
};

// None when the script will not run (the runner logs why).
using RunnableScript = std::function<async::Task<std::optional<ExperimentRun>>(const app::ScriptOnPage&)>;

}  // namespace plumo::canvas

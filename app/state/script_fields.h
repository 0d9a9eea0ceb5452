// The hub's fields for page scripts, the whiteboard engine it owns, maths reading and the
// authoring server (AppState derives from ScriptFields).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model/model_files.h"
#include "authoring/wren_compiler.h"
#include "script_vm/hosts/wren_experiment_engine.h"
#include "script_vm/hosts/wbc_engine.h"

namespace plumo::app {

// The runnable form of one script revision.
struct ScriptRun {
  int32_t revision = 0;
  std::vector<uint8_t> bytecode;
  bool standalone = false;
  bool interactive = false;
  std::vector<experiments::ExpControl> controls;
  std::optional<nlohmann::ordered_json> declaration;  // an object with text keys
};

struct ScriptFields {
  // Keyed by the script's key, "@" and its source revision.
  std::map<std::string, ScriptRun> scriptRuns;
  std::optional<authoring::McpServer> authoringServer;  // nothing attaches one
  // The maths reader's model files, which the "Reading maths" preference installs and removes
  // (the composition root installs them with the recognition).
  std::shared_ptr<ModelFiles> mathVisionStore;
  // The engine behind the wbcEngine hooks.
  std::unique_ptr<script::WbcEngine> ownWbcEngine = std::make_unique<script::WbcEngine>();
};

}  // namespace plumo::app

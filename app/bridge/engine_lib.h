// EngineLib: the process's one binding to Corvisk.so. init() opens the library, checks the bridge
// content hash, connects the post function and the runtime table, creates EngineApiImpl and runs
// the engine's initialiser (function 92) before anything else may call the engine.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/async/task.h"
#include "app/bridge/engine_api.h"

namespace plumo::app {

struct EngineLibOptions {
  // Directory holding Corvisk.so; unset: PLUMO_ENGINE_DIR, else beside the running program.
  std::optional<std::string> directory;
  // The bridge description this app was built from.
  int32_t expectedContentHash = bridge::kContentHash;
};

class EngineLib {
 public:
  // The process-wide binding the module call wrappers use.
  static EngineLib& instance();
  // Options for instance(); only before its init().
  static void configure(EngineLibOptions options);

  explicit EngineLib(EngineLibOptions options = {});
  ~EngineLib();
  EngineLib(const EngineLib&) = delete;
  EngineLib& operator=(const EngineLib&) = delete;

  async::Task<void> init();
  bool ready() const { return entry_ != nullptr; }

  // The API of a ready binding; otherwise a BridgeStateError and nothing reaches the engine.
  EngineApiImpl& api();
  EngineLibrary& library();
  async::Task<void> executeEngineInitializers();

 private:
  struct Entry;
  void connect();
  EngineLibOptions options_;
  std::unique_ptr<Entry> entry_;
};

}  // namespace plumo::app

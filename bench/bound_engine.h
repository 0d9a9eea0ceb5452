// Benches that call the engine bind it once per process, from the engine the build made.
#pragma once

#include <string>

#include "app/bridge/engine_lib.h"
#include "base/async/main_context.h"

namespace plumo::bench {

inline void bindEngine(const std::string& engineDir = PLUMO_CORVISK_DIR) {
  static bool bound = [&] {
    app::EngineLib::configure(app::EngineLibOptions{engineDir});
    async::runUntilDone(app::EngineLib::instance().init());
    return true;
  }();
  (void)bound;
}

}  // namespace plumo::bench

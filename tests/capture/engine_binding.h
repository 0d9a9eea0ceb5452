// Binds the process's engine client to this build's Corvisk.so, once.
#pragma once

#include <filesystem>

#include "app/bridge/engine_lib.h"
#include "base/async/main_context.h"

namespace plumo::capture::test {

inline void bindEngine() {
  static const bool bound = [] {
    app::EngineLib::configure(app::EngineLibOptions{std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string()});
    async::runUntilDone(app::EngineLib::instance().init());
    return true;
  }();
  (void)bound;
}

}  // namespace plumo::capture::test

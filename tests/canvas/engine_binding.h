// Binds the process's engine library to the Corvisk.so of this build, once per test binary.
#pragma once

#include <filesystem>

#include "base/async/main_context.h"
#include "app/bridge/engine_lib.h"

namespace plumo::canvas::testing {

inline void bindEngine() {
  static bool bound = [] {
    app::EngineLib::configure(app::EngineLibOptions{std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string()});
    async::runUntilDone(app::EngineLib::instance().init());
    return true;
  }();
  (void)bound;
}

}  // namespace plumo::canvas::testing

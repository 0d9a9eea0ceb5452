// A notebook whose file was cut short, as by a full disk or a copy that stopped: the library lists
// it damaged from its next scan (a restarted state).
#pragma once

#include <filesystem>
#include <string>

#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {

// Creates `name` with ink in `state`, closes the engine's store and cuts the file to 1024 bytes.
inline std::string cutShortNotebook(AppState& state, const std::string& name) {
  run(state.createNotebook(0xFF112233u, name, ""));
  const std::string path = state.currentNotebook->path;
  for (int i = 0; i < 30; ++i) run(state.addCommittedStroke(0, lineAt(40 + i)));
  storageClose();
  std::filesystem::resize_file(path, 1024);
  return path;
}

}  // namespace plumo::app::test

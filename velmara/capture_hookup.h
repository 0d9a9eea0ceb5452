// The camera page where the app offers it: the canvas's "Scan a page" (the photo into ink, its
// status shown for 3 s), the tutor panel's "Show Ruvo the page" and the conversations' photo.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/async/task.h"

namespace plumo::ui {
class UiRoot;
}
namespace plumo::app {
class AppState;
}

namespace plumo::velmara {

async::Task<std::optional<std::vector<uint8_t>>> takeCameraPhoto(ui::UiRoot& root);
async::Task<void> scanPageIntoInk(ui::UiRoot& root, app::AppState& state);

}  // namespace plumo::velmara

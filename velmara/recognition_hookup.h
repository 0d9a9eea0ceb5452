// Wires the background recognition service into the state hub: made on first use, fed every
// stroke change, emptied by notebook switches and renumbered with the pages.
#pragma once

#include <optional>

#include "app/state/app_state.h"
#include "canvas/recognition/recognition_service.h"

namespace plumo::app {

// signals: the device signals the service's first tier comes from (read from /proc when none).
void installRecognition(AppState& state, std::optional<canvas::DeviceSignals> signals = std::nullopt);
// The hub's service, made on first use.
canvas::RecognitionService& recognitionOf(AppState& state);

}  // namespace plumo::app

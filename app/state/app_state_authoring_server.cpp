// AppStateAuthoringServer: whether a local authoring server is attached and where it listens.
// Nothing attaches one, so both answers say there is none.
#include "app/state/app_state.h"

namespace plumo::app {

std::optional<std::string> AppState::authoringEndpoint() const {
  return authoringServer ? authoringServer->endpoint() : std::nullopt;
}

bool AppState::authoringServerRunning() const { return authoringEndpoint().has_value(); }

}  // namespace plumo::app

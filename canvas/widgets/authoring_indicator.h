// A small status at the end of the title strip: that a local authoring client may write to the
// open notebook, and what it is doing while it works. Nothing while no authoring server runs.
#pragma once

#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "app/state/app_state_canvas.h"
#include "ui/element.h"

namespace plumo::canvas {

// "writing a page" for "bake_script" and so on; "working" for a tool not in the table.
std::string authoringLabel(const std::string& tool);
// The busy row's text: the label, then " · p" and the page counted from 1 when one is named.
std::string authoringActivityText(const app::AuthoringActivity& activity);

struct AuthoringInputs {
  bool serverRunning = false;
  std::optional<std::string> endpoint{};
  std::optional<app::AuthoringActivity> activity{};
  app::MockPalette palette = app::lightPalette;
};
// None while no server runs: the strip then keeps no space for it.
ui::El authoringIndicator(const AuthoringInputs& in);

}  // namespace plumo::canvas

// The tutor screens bound to the state hub: what hosts lay over their surface. Each builder reads
// the AppState it is given (which must outlive the element) and calls only its tutor operations.
#pragma once

#include <functional>

#include "tutor/panel/ai_panel.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::tutor {

// The camera page: a photo's bytes, or none when the student closed it.
using TakePhoto = std::function<async::Task<std::optional<std::vector<uint8_t>>>(ui::UiRoot&)>;

// What the panel and the overlays read of the hub, and its operations they call.
// takePhoto: the camera page for "Show Ruvo the page", its photo going to the tutor (none: no
// camera control).
PanelView panelViewOf(const app::AppState& state);
PanelHub panelHubFor(app::AppState& state, TakePhoto takePhoto = {});

// The tutor panel; the host lays it with ui::fill into its stack while the panel is open.
ui::El buildAiPanel(app::AppState& state, std::function<void()> onClose, bool onLeft, TakePhoto takePhoto = {});

// The turn-closing countdown pill; the host lays it with ui::fill, always (it is empty while no
// countdown runs).
ui::El buildTurnClosingOverlay(app::AppState& state);

// The page's caption: the subtitle bar, visible while the caption slot (for a page whose tutor
// panel is open or not) is the page. Rebuilt with the host; at most `maxWidth` wide.
ui::El buildPageCaption(const app::AppState& state, bool tutorOpen, double maxWidth);

// The tutor's prompt card on the page while the panel is closed: present while a prompt is
// revealed and `tutorOpen` is false, else none (the host places nothing). Its palette is the
// nearest PlumoTheme's.
ui::El buildPagePromptCard(app::AppState& state, bool tutorOpen);

}  // namespace plumo::tutor

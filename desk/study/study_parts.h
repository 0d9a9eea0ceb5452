// Pieces the study windows share: the pane they sit in, their heading block, a result row, the
// fixed-height data area, and a state base that rebuilds whenever the hub signals.
#pragma once

#include <functional>
#include <string>

#include "app/drema/course_records.h"
#include "app/screens/palette.h"
#include "app/state/app_state.h"
#include "desk/study/study_paint.h"
#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/element.h"
#include "ui/layout.h"
#include "ui/text.h"

namespace plumo::desk::study {

// A state that listens to the hub from set-up to disposal.
class HubState : public ui::State {
 protected:
  void listenTo(app::AppState* state) {
    hub_ = state;
    if (hub_) listener_ = hub_->addListener([this] { setState(); });
  }
  void dispose() override {
    if (hub_) hub_->removeListener(listener_);
    hub_ = nullptr;
  }

 private:
  app::AppState* hub_ = nullptr;
  int listener_ = 0;
};

ui::TextStyle textStyle(ui::TextStyle base, ui::Color color);
ui::El line(const std::string& s, ui::TextStyle style, int maxLines = 1);

// The centred glass pane, at most 640 wide, with a margin round it.
ui::El studyPane(const app::MockPalette& pal, ui::El content, bool narrow = false);
// Eyebrow, title and lead text.
ui::El headingBlock(const app::MockPalette& pal, const std::string& eyebrowText, const std::string& title,
                    const std::string& lead);
// Book icon, title, subtitle (left out when empty), forward arrow; the whole row taps.
ui::El bookRow(const app::MockPalette& pal, const std::string& title, const std::string& subtitle,
               std::function<void()> onTap, ui::El afterTitle = nullptr);
// A region of fixed height holding a spinner, a status or a list.
ui::El dataArea(ui::El child, double height = 360);
// A vertical list with `spacing` between the rows.
ui::El listOf(std::vector<ui::El> rows, double spacing = 8);
ui::El spinner(const app::MockPalette& pal);

}  // namespace plumo::desk::study

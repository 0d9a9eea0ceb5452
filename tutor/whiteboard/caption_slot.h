// Where the tutor's subtitle line shows: in exactly one place, decided by the same rule for the
// notebook page, the tutor panel and the side whiteboard, so a line is never shown twice.
#pragma once

#include <string_view>

namespace plumo::tutor {

enum class CaptionSlot { none, page, panel, whiteboard };

struct CaptionInputs {
  std::string_view line;         // the subtitle line's text
  bool lineShowing = false;      // within the line's duration
  bool subtitleReplies = false;  // the reply mode is subtitle
  bool whiteboardShown = false;
  bool promptRevealed = false;   // a tutor prompt is pending and revealed
  bool panelShown = false;       // the tutor panel is shown on the notebook page
};

CaptionSlot captionSlot(const CaptionInputs& in);

}  // namespace plumo::tutor

#include "tutor/whiteboard/caption_slot.h"

namespace plumo::tutor {

CaptionSlot captionSlot(const CaptionInputs& in) {
  if (!in.lineShowing || in.line.empty() || !in.subtitleReplies) return CaptionSlot::none;
  if (in.whiteboardShown) return CaptionSlot::whiteboard;
  // The prompt card takes the panel's place.
  if (in.panelShown) return in.promptRevealed ? CaptionSlot::none : CaptionSlot::panel;
  return CaptionSlot::page;
}

}  // namespace plumo::tutor

// The caption's one place.
#include "tutor/whiteboard/caption_slot.h"

#include <gtest/gtest.h>

namespace plumo::tutor {
namespace {

// Feeds captionSlot a table of inputs and checks the slot it picks. The rows spell out a
// precedence: an empty line, a line past its time or a text reply gives none; next the whiteboard
// wins, with the panel open or shut; then an open panel takes the caption unless a prompt is
// revealed there, and a shut panel leaves it to the page.
TEST(CaptionSlot, ExactlyOnePlaceOrNone) {
  struct Case {
    const char* why;
    CaptionInputs in;
    CaptionSlot slot;
  } cases[] = {
      {"text or off replies show no caption", {"hi", true, false, true, false, true}, CaptionSlot::none},
      {"the whiteboard takes it, panel open", {"hi", true, true, true, false, true}, CaptionSlot::whiteboard},
      {"the whiteboard takes it, panel shut", {"hi", true, true, true, true, false}, CaptionSlot::whiteboard},
      {"a revealed prompt hides it in the panel", {"hi", true, true, false, true, true}, CaptionSlot::none},
      {"the panel takes it", {"hi", true, true, false, false, true}, CaptionSlot::panel},
      {"neither: the page", {"hi", true, true, false, true, false}, CaptionSlot::page},
      {"an empty line never shows", {"", true, true, false, false, false}, CaptionSlot::none},
      {"a line past its time", {"hi", false, true, false, false, false}, CaptionSlot::none},
  };
  for (const auto& c : cases) EXPECT_EQ(captionSlot(c.in), c.slot) << c.why;
}

}  // namespace
}  // namespace plumo::tutor

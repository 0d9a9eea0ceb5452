// The bubbles in which the tutor panel shows the conversation: the tutor's multiple-choice
// prompt card (also laid on the notebook canvas), the tutor's reply, the collapsible chip with
// what the tutor last said, and the student's last question. They keep no data: each shows what
// it is given and reports taps to its callback.
#pragma once

#include <functional>
#include <string>

#include "app/screens/palette.h"
#include "app/state/ruvo_fields.h"
#include "ui/element.h"

namespace plumo::tutor {

inline constexpr double kBubbleRadius = 18;
inline constexpr double kBubbleTailRadius = 6;  // the bottom right corner, towards the avatar
inline constexpr double kTutorBubbleMaxHeight = 240;
inline constexpr double kLastSaidExpandedHeight = 260;
inline constexpr double kLastSaidCollapsedHeight = 116;

// "QUICK CHECK" for a quiz, else "RUVO ASKS".
const char* promptCardLabel(const std::string& kind);

struct RuvoPromptCardProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::RuvoPrompt prompt;
  std::function<void(int)> onPick;  // the chosen option's index
};
ui::El ruvoPromptCard(RuvoPromptCardProps p);

ui::El tutorBubble(const app::MockPalette& palette, std::string text, bool speaking);
ui::El lastSaidChip(const app::MockPalette& palette, std::string text, bool expanded, bool speaking,
                    std::function<void()> onTap);
// Shows "You: " and the text, at most three lines.
ui::El myQuestionBubble(const app::MockPalette& palette, std::string text);

}  // namespace plumo::tutor

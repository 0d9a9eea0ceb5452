// The conversations page's small rules: the thread rail, a thread's age, the lines toggle of a
// tutor bubble, dictation into the composer, and a board card's replay span, clock and dimming.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/state/ruvo_fields.h"
#include "tutor/whiteboard/board_session.h"

namespace plumo::app {

inline constexpr double kWideWindow = 720;
inline constexpr double kRailWidth = 280;
inline constexpr double kDimmedOpacity = 0.26;

// The rail shows in a wide window unless a desk window covers the shell or the student hid it.
bool showsThreadRail(double windowWidth, bool compact, bool railHidden);
// "now", "5m", "3h", "2d", else day "/" month of the update (local time).
std::string threadAge(double nowMs, double updatedAtMs);
// None below two lines.
std::optional<std::string> linesToggleText(size_t lines, bool expanded);
// The composer's text with dictated words added after one blank.
std::string withDictation(const std::string& current, const std::string& dictated);

// What a board card shows and plays.
struct BoardCardView {
  double from = 0, to = 0;
  std::vector<tutor::DrawCmd> commands;  // up to `to`, the card's session only
  size_t dimBefore = 0;                  // leading commands drawn before this turn
  std::vector<tutor::BoardClip> clips;   // the turn's narration
  tutor::BoardReplay replay;
};
BoardCardView boardCardView(const tutor::BoardSession& board, const ChatMessage& card);
// Whole seconds as "m:ss".
std::string boardClock(double ms);
// Replay progress 0..1; full when there is nothing to play.
double boardProgress(double positionMs, double playMs);

}  // namespace plumo::app

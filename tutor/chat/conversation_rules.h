// The conversations page's small rules: the thread rail, a thread's age, the lines toggle of a
// tutor bubble, dictation into the composer, and a board card's replay span, clock, dimming and
// framing.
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
  tutor::BoardWindow window;             // the part of the board the card frames: its own turn
};
BoardCardView boardCardView(const tutor::BoardSession& board, const ChatMessage& card);
// Where a board surface `width` pixels wide looks: the board's height in units, its painted height,
// and the viewport's height (at most `cap`) and offset in pixels. With `follow` the newest writing
// at the bottom is in view; otherwise `window`, or the top of the board down to its visible height.
struct BoardViewport {
  double boardHeight = 0, painted = 0, height = 0, offset = 0;
};
BoardViewport boardViewport(const std::vector<tutor::DrawCmd>& cmds, double width, double cap, bool follow,
                            std::optional<tutor::BoardWindow> window = std::nullopt);
// A board card's width, and the cap of every board viewport, in a window `windowHeight` high.
double boardCardWidth(double windowHeight);
double boardViewportCap(double windowHeight);
// Whole seconds as "m:ss".
std::string boardClock(double ms);
// Replay progress 0..1; full when there is nothing to play.
double boardProgress(double positionMs, double playMs);

}  // namespace plumo::app

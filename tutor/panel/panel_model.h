// What the tutor panel, its subtitle bar and its countdown show, worked out from the state's
// values without drawing: the panel's width, the items of its bubble column in order, the
// student's last line, the connection flash, the caption pill's size and scroll, the countdown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state_ruvo.h"
#include "tutor/whiteboard/caption_slot.h"

namespace plumo::tutor {

// The control cluster and the avatar take 190 px; the bubble column 150 to 380 px of the rest.
inline constexpr double kPanelControlsWidth = 190;
double ruvoPanelWidth(double inset, double screenWidth);

// The student's last message without its leading microphone sign; none before they said anything.
std::optional<std::string> studentsLastLine(const std::vector<app::ChatMessage>& chat);
std::optional<std::string> lastTutorText(const std::vector<app::ChatMessage>& chat);

enum class ReplyMode { text, subtitle, off };

struct PanelInputs {
  bool connected = false;
  bool connecting = false;  // an attempt started from the panel
  bool speaking = false;
  bool promptRevealed = false;  // a prompt is pending and revealed
  ReplyMode replyMode = ReplyMode::subtitle;
  std::string subtitleText = {};
  bool subtitleVisible = false;
  bool subtitleOnWhiteboard = false;
  std::optional<std::string> status = {};
  bool typing = false;
  const std::vector<app::ChatMessage>* chat = nullptr;
};

enum class PanelItem { promptCard, tutorBubble, subtitleBar, lastSaid, status, myQuestion, input, keyboard };

struct PanelColumn {
  std::vector<PanelItem> items;  // top to bottom
  std::string tutorLine;         // for the tutor bubble
  std::string lastSaid;          // for the last-said chip
  std::string myQuestion;        // for the student's bubble, without "You: "
};
PanelColumn panelColumn(const PanelInputs& in);

// "Connected" / "Disconnected" when the flag changed since the last build; the first build none.
class ConnectionFlash {
 public:
  static constexpr int kMillis = 2200;
  std::optional<std::string> observe(bool connected);

 private:
  std::optional<bool> last_;
};
inline constexpr int kUnreachableFlashMillis = 3500;
inline constexpr const char* kUnreachableText = "Couldn't reach Ruvo";

// Subtitle pill: host width clamped to 140 .. 0.85 of the screen; the text moves left by its
// overflow of the inner width (18 px margins) times the scroll's progress.
double subtitlePillWidth(double maxWidth, double screenWidth);
double subtitleOverflow(double textWidth, double pillWidth);
double subtitleTextOffset(double textWidth, double pillWidth, double progress);

// Countdown: the ring runs down over the remaining time clamped to 1 .. 60000 ms.
int countdownDurationMs(int remainingMs);
double countdownRing(double progress);

}  // namespace plumo::tutor

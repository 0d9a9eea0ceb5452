// The floating tutor panel: from right to left the tutor's avatar with its close and reply-mode
// badges, a cluster of round controls (camera, microphone, call) and a column of bubbles with what the
// tutor and the student last said, the tutor's prompt, a connection status and a text input.
// It reads everything from the hub through PanelHub, rebuilds whenever the hub notifies, and
// acts only through the hub's tutor operations; it keeps only a few view flags of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state_settings.h"
#include "app/state/ruvo_fields.h"
#include "tutor/client/avatar_description.h"
#include "tutor/panel/closing_countdown.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "ui/element.h"

namespace plumo::tutor {

inline constexpr double kPanelControlsWidth = 190;  // the control cluster and the avatar
inline constexpr double kPanelEdgeGap = 22;         // from the bottom and the side edge
inline constexpr double kAvatarSize = 96;
inline constexpr async::Millis kStatusFlash{2200};   // "Connected" / "Disconnected"
inline constexpr async::Millis kFailureFlash{3500};  // "Couldn't reach Ruvo"
inline constexpr const char* kCouldNotReach = "Couldn't reach Ruvo";
inline constexpr const char* kConnectedText = "Connected";
inline constexpr const char* kDisconnectedText = "Disconnected";
inline constexpr const char* kConnectingText = "Connecting\u2026";
inline constexpr uint32_t kCallRed = 0xFFD34B4B;

// What the panel shows, read from the hub at each build.
struct PanelView {
  bool connected = false;
  bool speaking = false;
  bool micOpen = false;
  std::optional<app::RuvoPrompt> prompt;
  bool promptRevealed = false;
  app::RuvoReplyMode replyMode = app::RuvoReplyMode::subtitle;
  std::string subtitleText;
  async::Millis subtitleDuration{4000};
  bool subtitleVisible = false;
  bool whiteboardShown = false;
  const std::vector<app::ChatMessage>* chat = nullptr;  // the hub's transcript, read during the build
  TurnClosing closing;
  std::optional<tutor::AvatarSpec> avatar;  // none: the plain accent circle
  tutor::AvatarState avatarState = tutor::AvatarState::idle;
  std::optional<double> avatarScrub;  // while watching: the frame follows the pen
};

// The hub as the panel sees it: what it reads, how it hears of changes, what it calls.
struct PanelHub {
  std::function<PanelView()> read;
  // Registers a change listener; returns what removes it.
  std::function<std::function<void()>(std::function<void()>)> listen;
  std::function<async::Task<bool>(bool greet)> connectAwait;
  std::function<void()> disconnect;
  std::function<void(std::string)> sendText;
  std::function<void()> toggleMic;
  std::function<void(int)> answerPrompt;
  std::function<void()> extendTurn;
  std::function<void()> cycleReplyMode;
  std::function<double(bool portrait, double width)> whiteboardInset;
  std::function<void(double)> setPanelHeight;
  // "Show Ruvo the page": the camera page, then the photo to the tutor (none: no camera control).
  std::function<async::Task<void>(ui::UiRoot&)> showPage;
};

// The bubble column's greatest width beside a whiteboard inset (the screen's width when there
// is none): between 150 and 380.
double bubbleColumnWidth(double inset, double screenWidth);
// The student's last line without its spoken-line mark; none when they have said nothing.
std::optional<std::string> studentsLastLine(const std::vector<app::ChatMessage>& chat);

struct AiPanelProps {
  PanelHub hub;
  std::function<void()> onClose;  // the close badge; the host removes the panel
  bool onLeft = false;            // at the left edge instead of the right
  std::function<void()> onOpenTutor{};  // set: an expand badge opens the full tutor window
};
// Fills its host (lay it into the host's stack with ui::fill); the panel sits in a bottom corner.
ui::El aiPanel(AiPanelProps p);

}  // namespace plumo::tutor

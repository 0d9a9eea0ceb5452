/*
 * Works out the panel's contents from plain values, without drawing. panelColumn puts the items in
 * order and copies the text each one needs, choosing at most one of the tutor bubble and the
 * last-said chip. The remaining functions are arithmetic for widths, scrolling and the countdown.
 * ConnectionFlash is the one part that remembers anything between calls.
 */
#include "tutor/panel/panel_model.h"

#include <algorithm>

namespace plumo::tutor {

// The result lies between 340 and 570. With no inset on a 1000 px screen, 810 is cut to 380,
// giving 570; an inset of 300 leaves 110, raised to 150, giving 340.
double ruvoPanelWidth(double inset, double screenWidth) {
  const double base = inset > 0 ? inset : screenWidth;
  return std::clamp(base - kPanelControlsWidth, 150.0, 380.0) + kPanelControlsWidth;
}

std::optional<std::string> studentsLastLine(const std::vector<app::ChatMessage>& chat) {
  static const std::string kMic = "\xF0\x9F\x8E\xA4 ";
  for (auto it = chat.rbegin(); it != chat.rend(); ++it) {
    if (!it->isUser) continue;
    // Edits a copy, so the chat keeps its microphone sign.
    std::string t = it->text;
    if (auto at = t.find(kMic); at != std::string::npos) t.erase(at, kMic.size());
    return t;
  }
  return std::nullopt;
}

std::optional<std::string> lastTutorText(const std::vector<app::ChatMessage>& chat) {
  for (auto it = chat.rbegin(); it != chat.rend(); ++it)
    if (!it->isUser) return it->text;
  return std::nullopt;
}

PanelColumn panelColumn(const PanelInputs& in) {
  static const std::vector<app::ChatMessage> none;
  const auto& chat = in.chat ? *in.chat : none;
  PanelColumn out;
  const bool busy = in.speaking || in.subtitleVisible;
  const auto lastSaid = lastTutorText(chat);
  std::optional<std::string> tutorLine = lastSaid;
  // A line being shown now takes precedence over the last chat message, which may be older.
  if (in.subtitleVisible && !in.subtitleText.empty()) tutorLine = in.subtitleText;
  if (in.promptRevealed) out.items.push_back(PanelItem::promptCard);
  const bool bubble = in.connected && !in.promptRevealed && in.replyMode == ReplyMode::text && tutorLine;
  if (bubble) {
    out.items.push_back(PanelItem::tutorBubble);
    out.tutorLine = *tutorLine;
  }
  const bool bar = captionSlot({.line = in.subtitleText,
                                .lineShowing = in.subtitleVisible,
                                .subtitleReplies = in.replyMode == ReplyMode::subtitle,
                                .whiteboardShown = in.subtitleOnWhiteboard,
                                .promptRevealed = in.promptRevealed,
                                .panelShown = true}) == CaptionSlot::panel;
  if (bar) out.items.push_back(PanelItem::subtitleBar);
  // A fallback for when neither the bubble nor the bar carries the tutor's words, so they do not
  // appear twice.
  if (in.connected && !in.promptRevealed && !bubble && !bar && lastSaid) {
    out.items.push_back(PanelItem::lastSaid);
    out.lastSaid = *lastSaid;
  }
  if (in.connecting || in.status) out.items.push_back(PanelItem::status);
  const auto mine = studentsLastLine(chat);
  // The question stays while the tutor is replying or while it is the newest message; once a reply
  // is in the chat and the tutor is quiet, it goes.
  if (in.connected && mine && (busy || (!chat.empty() && chat.back().isUser))) {
    out.items.push_back(PanelItem::myQuestion);
    out.myQuestion = *mine;
  }
  out.items.push_back(in.typing ? PanelItem::input : PanelItem::keyboard);
  return out;
}

// Reports each change once: false, true, true yields none, "Connected", none. The caller has to
// hold on to the text for as long as it shows.
std::optional<std::string> ConnectionFlash::observe(bool connected) {
  std::optional<std::string> flash;
  if (last_ && *last_ != connected) flash = connected ? "Connected" : "Disconnected";
  last_ = connected;
  return flash;
}

double subtitlePillWidth(double maxWidth, double screenWidth) {
  // The inner max keeps the upper bound from falling below 140, which std::clamp does not allow; a
  // 150 px screen would give 127.5.
  return std::clamp(maxWidth, 140.0, std::max(140.0, 0.85 * screenWidth));
}

double subtitleOverflow(double textWidth, double pillWidth) { return std::max(0.0, textWidth - (pillWidth - 36)); }

double subtitleTextOffset(double textWidth, double pillWidth, double progress) {
  return -subtitleOverflow(textWidth, pillWidth) * std::clamp(progress, 0.0, 1.0);
}

int countdownDurationMs(int remainingMs) { return std::clamp(remainingMs, 1, 60000); }

double countdownRing(double progress) { return std::clamp(1.0 - progress, 0.0, 1.0); }

}  // namespace plumo::tutor

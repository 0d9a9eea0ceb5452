/*
 * Works out texts, spans and sizes for the conversations page in plain functions that keep no
 * state between calls. A board card takes two steps: boardCardView picks the commands, clips and
 * window of the card's turn, and boardViewport turns such a window into pixels. Times are in
 * milliseconds, and board units become pixels at width / 1024.
 */
#include "tutor/chat/conversation_rules.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace plumo::app {

bool showsThreadRail(double windowWidth, bool compact, bool railHidden) {
  return windowWidth >= kWideWindow && !compact && !railHidden;
}

// Parts of a unit are dropped: 90 seconds read "1m" and 47 hours "1d". An update later than nowMs
// gives a negative age and reads "now".
std::string threadAge(double nowMs, double updatedAtMs) {
  const double age = nowMs - updatedAtMs;
  constexpr double minute = 60'000, hour = 60 * minute, day = 24 * hour;
  if (age < minute) return "now";
  if (age < hour) return std::to_string(static_cast<long>(age / minute)) + "m";
  if (age < day) return std::to_string(static_cast<long>(age / hour)) + "h";
  if (age < 7 * day) return std::to_string(static_cast<long>(age / day)) + "d";
  std::time_t t = static_cast<std::time_t>(std::floor(updatedAtMs / 1000));
  std::tm tm{};
  localtime_r(&t, &tm);
  return std::to_string(tm.tm_mday) + "/" + std::to_string(tm.tm_mon + 1);
}

std::optional<std::string> linesToggleText(size_t lines, bool expanded) {
  if (lines < 2) return std::nullopt;
  if (expanded) return std::string("\xE2\x8C\x83  show less");
  return "\xE2\x8C\x84  full text  \xC2\xB7  " + std::to_string(lines) + " lines";
}

std::string withDictation(const std::string& current, const std::string& dictated) {
  std::string kept = current;
  while (!kept.empty() && std::isspace(static_cast<unsigned char>(kept.back()))) kept.pop_back();
  return kept.empty() ? dictated : kept + " " + dictated;
}

BoardCardView boardCardView(const tutor::BoardSession& board, const ChatMessage& card) {
  BoardCardView v;
  v.from = card.boardFromMs.value_or(0);
  v.to = card.boardToMs.value_or(0);
  const auto& cmds = *board.cmds;
  // A board continued over sessions: the card shows its own session, earlier ones not at all.
  size_t first = 0;
  while (first < cmds.size() && cmds[first].t < card.boardStartMs) ++first;
  // The scans rely on commands in order of time. With boardStartMs 1000, from 2000, to 3000 and
  // commands at 500, 1500, 2000, 2500 and 3500, first is 1, before 3 and upTo 4: three commands
  // are kept and the leading two are dimmed.
  size_t before = first, upTo = first;
  while (before < cmds.size() && cmds[before].t <= v.from) ++before;
  upTo = before;
  while (upTo < cmds.size() && cmds[upTo].t <= v.to) ++upTo;
  for (size_t i = first; i < upTo; ++i) v.commands.push_back(cmds[i].c);
  v.dimBefore = before - first;
  const auto& clips = *board.clips;
  const int n = static_cast<int>(clips.size());
  const int a = std::clamp(card.clipFrom, 0, n);
  // The lower bound is a, so a clipTo below clipFrom gives an empty range, not a reversed one.
  const int b = std::clamp(card.clipTo, a, n);
  v.clips.assign(clips.begin() + a, clips.begin() + b);
  v.replay = tutor::BoardReplay::of(cmds, v.clips, v.from, v.to);
  const std::vector<tutor::DrawCmd> mine(v.commands.begin() + static_cast<long>(v.dimBefore), v.commands.end());
  v.window = tutor::boardCardWindow(mine, tutor::boardWrittenExtent(v.commands));
  return v;
}

BoardViewport boardViewport(const std::vector<tutor::DrawCmd>& cmds, double width, double cap, bool follow,
                            std::optional<tutor::BoardWindow> window) {
  BoardViewport v;
  const double scale = width / 1024;
  v.boardHeight = std::max(768.0, tutor::boardWrittenExtent(cmds) + 48);
  v.painted = v.boardHeight * scale;
  if (follow) {
    v.height = std::min(cap, v.painted);
    v.offset = v.painted - v.height;
  } else {
    const tutor::BoardWindow w = window.value_or(tutor::BoardWindow{tutor::boardVisibleHeight(cmds), 0});
    v.height = std::min(cap, w.height * scale);
    v.offset = w.top * scale;
  }
  v.offset = std::max(0.0, v.offset);
  // An offset past the end is pulled back until the view ends at the board's bottom edge, or to 0
  // when the view is taller than the board.
  if (v.offset + v.height > v.painted) v.offset = std::max(0.0, v.painted - v.height);
  return v;
}

double boardViewportCap(double windowHeight) { return windowHeight * 0.42; }
double boardCardWidth(double windowHeight) { return std::clamp(boardViewportCap(windowHeight) * 4 / 3, 0.0, 720.0); }

std::string boardClock(double ms) {
  // Rounded, not cut: 59600 ms become 60 s and read "1:00".
  const long s = std::lround(ms / 1000);
  const long sec = s % 60;
  return std::to_string(s / 60) + ":" + (sec < 10 ? "0" : "") + std::to_string(sec);
}

double boardProgress(double positionMs, double playMs) {
  if (playMs <= 0) return 1;
  return std::clamp(positionMs / playMs, 0.0, 1.0);
}

}  // namespace plumo::app

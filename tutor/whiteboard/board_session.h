// A recorded whiteboard: every command with the board time it appeared at, plus the narration
// clips heard while it was drawn; its JSON form (stored in notebook databases and chat board
// files), the replay clock of a board card, and how much of a board a card shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tutor/whiteboard/draw_cmd.h"

namespace plumo::tutor {

enum class BoardMode { practice, lecture };

const char* boardModeName(BoardMode mode);
// "lecture" gives lecture, anything else practice.
BoardMode boardModeFromName(std::optional<std::string_view> name);
// The student's answer to the learning-style prompt: lecture when it asks to be explained or shown.
BoardMode boardModeFromLearningChoice(std::optional<std::string_view> choice);

struct BoardClip {
  double atMs = 0;
  std::vector<uint8_t> audio{};  // not in JSON: the owner of the clip files fills it
  std::string name{};
  int durationMs = 0;

  ordered_json toJson() const;
  // None when "name" is absent or empty; throws DrawCmdFormatError on a value of the wrong kind.
  static std::optional<BoardClip> fromJson(const ordered_json& j);
  bool operator==(const BoardClip&) const = default;
};

using BoardTime = std::chrono::sys_time<std::chrono::microseconds>;

struct BoardSession {
  std::optional<int> id{};  // storage row id; not in JSON
  std::optional<std::string> remoteId{};
  int v = 2;
  BoardMode mode = BoardMode::practice;
  BoardTime startedAt{};
  std::string title{};
  // Shared between copies; times do not decrease along the list.
  std::shared_ptr<const std::vector<TimedCmd>> cmds = std::make_shared<const std::vector<TimedCmd>>();
  std::shared_ptr<const std::vector<BoardClip>> clips = std::make_shared<const std::vector<BoardClip>>();

  std::string encode() const;
  ordered_json toJson() const;
  // None for anything unreadable (never throws).
  static std::optional<BoardSession> decode(std::string_view text, std::optional<int> id = std::nullopt);

  BoardSession copyWith(std::optional<int> newId = std::nullopt) const;
  std::vector<DrawCmd> drawCmds() const;
  // The longest prefix of `cmds` with t <= boardMs.
  std::vector<DrawCmd> commandsAt(double boardMs) const;
  std::chrono::milliseconds length() const;
  bool isEmpty() const { return cmds->empty(); }
  bool canContinue() const { return remoteId && !remoteId->empty(); }

  bool operator==(const BoardSession& o) const;
};

// "2026-01-02T03:04:05.678Z" (UTC; microseconds only when not 0), and its reading: ISO 8601 with
// "Z", an offset, or none (local time). None when it does not parse.
std::string isoUtc(BoardTime t);
std::optional<BoardTime> parseIsoTime(std::string_view text);

// Playback time to board time for the span fromMs..toMs of a board.
struct BoardReplay {
  struct Key {
    double board = 0;
    double play = 0;
    bool operator==(const Key&) const = default;
  };
  double fromMs = 0;
  double toMs = 0;
  double playMs = 0;
  std::vector<Key> keys{};  // play non-decreasing

  // Narration clips set the pace when every clip has a length; else the recorded pace, with
  // pauses cut to 1.5 s.
  static BoardReplay of(const std::vector<TimedCmd>& commands, const std::vector<BoardClip>& clips, double from,
                        double to);
  double boardMsAt(double playMs) const;
};

inline constexpr double kBoardWidth = 1024;
inline constexpr double kBoardHeight = 768;

struct BoardBand {
  double top = 0;
  double bottom = 0;
};
struct BoardWindow {
  double height = 0;
  double top = 0;
};

// The lowest figure's bottom, 0 when none is below 0.
double boardWrittenExtent(const std::vector<DrawCmd>& cmds);
// The written extent, or the whole board when it is 0, off the board or not a number.
double boardContentBottom(const std::vector<DrawCmd>& cmds);
// Content bottom + 48 within 268.8 .. 768.
double boardVisibleHeight(const std::vector<DrawCmd>& cmds);
std::optional<BoardBand> boardBand(const std::vector<DrawCmd>& cmds);
// The part of the board a card of these commands shows.
BoardWindow boardCardWindow(const std::vector<DrawCmd>& own, double fallbackExtent);

}  // namespace plumo::tutor

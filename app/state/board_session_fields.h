// The board recordings' share of the state hub: the page board being recorded for its page, the
// chat board recorded turn by turn during a conversation with its narration clips, and the avatar
// the student chose. AppState derives from these; the operations are AppState's
// (app_state_board_sessions.cpp, app_state_avatar.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tutor/client/avatar_description.h"
#include "base/async/scheduler.h"
#include "tutor/whiteboard/board_session.h"

namespace plumo::app {

struct BoardSessionFields {
  explicit BoardSessionFields(async::Scheduler& scheduler)
      : boardSaveTimer_(scheduler), avatarGreetingTimer_(scheduler) {}

  // ---- recording (page or chat) ----
  std::optional<int> recordingPage;       // a page board is being recorded for this page
  std::optional<int> recordingSessionId;  // its stored row once first saved
  std::optional<double> recordingStartedAt;  // epoch ms
  std::string recordingTitle;
  tutor::BoardMode recordingMode = tutor::BoardMode::practice;
  // For each command of the board shown, the board time (ms) it first appeared at.
  std::vector<int> recordedSteps;
  double recordingAudioAt = 0;  // board time of the last frame drawn
  // ---- chat board ----
  std::vector<tutor::BoardClip> boardClips;
  int chatBoardMessages = 0;  // clips already attached to a card
  bool boardTurnOpen = false;
  const void* onTurnOverOwner = nullptr;  // the conversation store that set onTurnOver
  // ---- avatar ----
  std::vector<tutor::AvatarSpec> avatars;
  std::string avatarId = "a";
  std::optional<double> avatarGreetingAt;  // monotonic ms

 protected:
  async::Timer boardSaveTimer_;
  async::Timer avatarGreetingTimer_;
  // The page board's first insert, which a later save waits for (one row per recording).
  bool boardInserting_ = false;
  std::vector<async::Completer<void>> insertWaiters_;
  double recordingFirstFrameAt_ = -1;  // monotonic ms of the recording's first frame
  int boardSaveGeneration_ = 0;
};

}  // namespace plumo::app

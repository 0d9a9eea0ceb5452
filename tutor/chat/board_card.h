// Board cards of a conversation: a turn's board as the turn left it (earlier writing dimmed),
// replayed with its narration; and the live board while the tutor is writing.
#pragma once

#include "app/screens/palette.h"
#include "app/state/ruvo_fields.h"
#include "tutor/whiteboard/board_session.h"
#include "ui/element.h"

namespace plumo::app {

class AppState;
class ChatThreads;

struct BoardCardProps {
  const MockPalette* palette = &lightPalette;
  tutor::BoardSession board{};
  ChatMessage card{};
  AppState* state = nullptr;
  ChatThreads* threads = nullptr;
};
ui::El boardCard(BoardCardProps p);

struct LiveBoardProps {
  const MockPalette* palette = &lightPalette;
  AppState* state = nullptr;
  ui::Size window{};  // the window's size: the board's width and viewport cap follow it
};
ui::El liveBoard(LiveBoardProps p);

}  // namespace plumo::app

// The tutor's whiteboard beside or over the surface the student works on: the board's draw
// commands on a board 1024 units wide scaled to the panel, scrolled by the student or following
// the newest drawing, with the tutor's caption, resizing, hiding, and replay and close for a
// stored session under review.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "tutor/whiteboard/board_images.h"
#include "tutor/whiteboard/board_session.h"
#include "tutor/whiteboard/draw_cmd.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::canvas {

inline constexpr double kBoardWidth = 1024;
inline constexpr uint32_t kBoardPaperColor = 0xFFF1EBDD;

enum class BoardPaper { dots, squares };
enum class WbDockSide { right };
enum class WhiteboardMode { hidden, peek, full, side };

struct BoardGeometry {
  double topInset = 0;     // board units above the board
  double boardHeight = 0;  // board units
  double maxScroll = 0;    // pixels
};
// reserve: pixels kept free below the content; contentBottom: board units; hostHeight: pixels;
// scale: pixels per board unit; top: pixels above the board.
BoardGeometry boardGeometry(double reserve, double contentBottom, double hostHeight, double scale, double top);

// The lowest point the commands draw, at least 0; non-finite values are skipped.
double contentBottom(const std::vector<tutor::DrawCmd>& commands);

// Pixels kept free under the content: 96, or the tutor panel's height + 34 when larger, plus the inset.
double boardReserve(double ruvoPanelHeight, double bottomInset);

// "Taught at 1:40 pm · Title", in local time.
std::string reviewLabel(tutor::BoardTime startedAt, const std::string& title);

struct WhiteboardInputs {
  ui::Size host{};
  double topInset = 0, bottomInset = 0;
  bool collapsed = false;
  double widthFraction = 0.5;
  bool lecture = false;
  bool hasContent = false;
  // The hub's list, read while painting (as the page painter reads its strokes).
  const std::vector<tutor::DrawCmd>* commands = nullptr;
  const tutor::BoardImages* images = nullptr;
  // Asks for a picture a command needs; the pages' copy of the board uses it (the panel does not).
  std::function<void(const std::string& path)> needImage{};
  double ruvoPanelHeight = 0;
  // The stored session under review: its start and title.
  struct Review {
    tutor::BoardTime startedAt{};
    std::string title{};
  };
  std::optional<Review> review{};
  // The caption: shown while visible, with text, in subtitle reply mode.
  std::string subtitleText{};
  bool subtitleShown = false;
  async::Millis subtitleDuration{4000};
  // The tutor's caption element; empty until it exists.
  std::function<ui::El(const std::string& text, async::Millis duration, double maxWidth)> subtitleBar{};
  std::function<void()> onReveal{}, onCollapse{}, onRestartSession{}, onCloseSession{};
  std::function<void(double fraction)> onWidthFraction{};
};

WhiteboardMode whiteboardMode(const WhiteboardInputs& in);

// The board's scroll: pinned to the newest drawing, or an offset (pixels, at most 0).
struct BoardScroll {
  bool followLatest = true;
  double scrollOffset = 0;
  double effective(double maxScroll) const;
  // A new offset v: within 2 pixels of the bottom the view follows again.
  void apply(double v, double maxScroll);
  // The chip shows more than 4 pixels above the bottom.
  bool showsJump(double maxScroll) const { return !followLatest && maxScroll + effective(maxScroll) > 4; }
};

ui::El whiteboardOverlay(WhiteboardInputs in);

}  // namespace plumo::canvas

/*
 * Shows the tutor's whiteboard inside the chat: a card that replays a finished explanation, a
 * full-screen sheet of its whole board, and the live board that grows during writing. Each of them
 * takes its geometry from boardViewport and its picture from boardSurface, so they agree on scale.
 * For the card, boardCardView supplies the window, commands, sound clips and the map from play
 * time to board time. A tap on play starts a frame timer and a coroutine that queues the clips;
 * each tick moves the board time, and the rebuild shows the commands drawn by then.
 */
#include "tutor/chat/board_card.h"

#include <algorithm>
#include <cmath>

#include "tutor/chat/chat_threads.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "tutor/chat/conversation_rules.h"
#include "tutor/panel/panel_look.h"
#include "canvas/painting/oscal_painter.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/text.h"

namespace plumo::app {

namespace {

using tutor::PanelIcon;
using ui::El;

// About 60 ticks a second.
constexpr async::Millis kFrame{16};

// The paper stays light in both palettes, as the ink is drawn for it; only the shadow gets darker
// in the dark one.
ui::Decoration paperCard(const MockPalette& pal) {
  return {.color = 0xFFFCFBF7,
          .borderColor = 0xFFE4DECE,
          .borderWidth = 1,
          .radius = 16,
          .shadow = ui::Shadow{pal.isDark ? ui::Color(0x66000000) : ui::Color(0x1A21314B), {0, 8}, 18}};
}

// The label takes all the free width, which pushes the controls to the right edge.
El eyebrow(const MockPalette& pal, const std::string& label, std::vector<El> controls = {}) {
  std::vector<El> items = {ui::expanded(ui::text(label, tutor::panelStyle(12, 600, pal.inkMuted, 0, 1.4)))};
  for (auto& c : controls) items.push_back(std::move(c));
  return ui::padding({14, 8, 10, 4}, ui::row(std::move(items), 8));
}

// The board painted at the surface's width: the first `dimBefore` commands at 26 %, the rest on
// top; the viewport the surface's height shows is the one boardViewport places.
El boardSurface(std::shared_ptr<const std::vector<tutor::DrawCmd>> cmds, size_t dimBefore, bool follow,
                std::optional<tutor::BoardWindow> window) {
  // The painter runs after the build that made it, so it shares ownership of the commands instead
  // of referring to them.
  return ui::customPaint({.painter = [cmds, dimBefore, follow, window](cairo_t* cr, ui::Size s) {
    const BoardViewport v = boardViewport(*cmds, s.width, s.height, follow, window);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, s.width, s.height);
    cairo_clip(cr);
    // Moves the board up so that the viewport's start meets the top edge; the clip set just before
    // hides what falls outside.
    cairo_translate(cr, 0, -v.offset);
    auto paintRange = [&](std::vector<tutor::DrawCmd> part, double alpha) {
      if (part.empty()) return;
      canvas::OscalPainter painter{.commands = &part, .boardWidth = 1024, .boardHeight = v.boardHeight, .paperSurface = true};
      // The part is painted as one group and faded as a whole. Fading each stroke on its own would
      // make crossings darker than the lines.
      cairo_push_group(cr);
      painter.paint(cr, {s.width, v.painted});
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, alpha);
    };
    // Dimming needs something on both sides of the split: with 10 commands and a split at 4, the
    // first 4 are faint and 6 are full. At 0, or at the full count, everything is painted at full
    // strength.
    if (dimBefore > 0 && dimBefore < cmds->size()) {
      paintRange({cmds->begin(), cmds->begin() + static_cast<long>(dimBefore)}, kDimmedOpacity);
      paintRange({cmds->begin() + static_cast<long>(dimBefore), cmds->end()}, 1.0);
    } else {
      paintRange(*cmds, 1.0);
    }
    cairo_restore(cr);
  }});
}

// The surface at its viewport's height, which moves to a new height over 180 ms, easing out, with
// its top edge staying put: the live board grows as the tutor writes instead of jumping.
constexpr async::Millis kViewportChange{180};

class SurfaceBoxState;
class SurfaceBox : public ui::StatefulOf<SurfaceBoxState> {
 public:
  SurfaceBox(double w, double h, El s) : width(w), height(h), surface(std::move(s)) {}
  double width, height;
  El surface;
};

class SurfaceBoxState : public ui::State {
 public:
  void initState() override {
    height_ = std::make_unique<ui::AnimationController>(kViewportChange, root().scheduler());
    // Set directly, without animation, so a new surface appears at its height instead of growing
    // from nothing.
    height_->setValue(element<SurfaceBox>().height);
    height_->addListener([this] {
      if (mounted()) setState();
    });
  }
  void didUpdate(const ui::Element& old) override {
    const double now = element<SurfaceBox>().height;
    // Compares with the previous element and not with the height shown now. A replay rebuilds on
    // each tick, and an unchanged height must not start the animation again.
    if (static_cast<const SurfaceBox&>(old).height != now) height_->animateTo(now, kViewportChange, ui::curves::easeOut);
  }
  void dispose() override { height_->stop(); }
  El build(ui::BuildContext&) override {
    const auto& e = element<SurfaceBox>();
    // The surface is laid out at the height in between, and its painter works out the viewport
    // from that size on each paint.
    return ui::sized(e.width, height_->value(), e.surface);
  }

 private:
  std::unique_ptr<ui::AnimationController> height_;
};

El surfaceBox(double width, double height, El surface) {
  return std::make_shared<SurfaceBox>(width, height, std::move(surface));
}

// The whole board of a card, full screen, scrolled to where the card's window begins.
struct SheetProps {
  const MockPalette* palette = nullptr;
  std::shared_ptr<const std::vector<tutor::DrawCmd>> cmds;
  double top = 0;  // board units
};

class SheetState;
class SheetElement : public ui::StatefulOf<SheetState> {
 public:
  explicit SheetElement(SheetProps p) : props(std::move(p)) {}
  SheetProps props;
};

class SheetState : public ui::State {
 public:
  El build(ui::BuildContext&) override {
    const SheetProps& p = element<SheetElement>().props;
    const MockPalette& pal = *p.palette;
    const double width = root().viewSize().width;
    // Unbounded height and window, so that painted is the height of the entire board at this
    // width.
    const BoardViewport whole = boardViewport(*p.cmds, width, ui::kInfinity, false, tutor::BoardWindow{ui::kInfinity, 0});
    // The board is 1024 units wide, so on a view 512 wide a window that begins at 300 lies at 150.
    const double top = p.top * width / 1024;
    std::weak_ptr<void> alive = liveness();
    // The scroll range is known only after layout, so the jump waits for the frame's end, and the
    // liveness check covers a sheet closed before then. Each build asks for the jump, so a rebuild
    // also returns to the window's start.
    root().afterFrame([this, alive, top] {
      if (alive.expired()) return;
      scroll_->jumpTo(std::clamp(top, 0.0, scroll_->maxOffset()));
    });
    El close = tutor::tapTarget("button", "Close", [this] { root().navigator().pop(); },
                                tutor::panelIcon(PanelIcon::close, 18, pal.ink), "Close");
    El board = ui::scrollView({.controller = scroll_,
                               .child = ui::sized(width, whole.painted, boardSurface(p.cmds, 0, false, tutor::BoardWindow{whole.boardHeight, 0}))});
    auto scroll = scroll_;
    // Reads the controller when painting, not when building, so the thumb follows the current
    // offset.
    El thumb = ui::customPaint({.painter = [scroll](cairo_t* cr, ui::Size s) {
      const double content = scroll->viewport() + scroll->maxOffset();
      if (scroll->maxOffset() <= 0 || content <= 0) return;
      // The thumb's share of the track is the visible share of the content, but at least 24 so
      // that it stays visible. With a viewport and track of 600 and a maximum offset of 1800 it is
      // 150 high, and at offset 900 it sits at 225.
      const double h = std::max(24.0, s.height * scroll->viewport() / content);
      const double y = (s.height - h) * scroll->offset() / scroll->maxOffset();
      ui::Decoration d{.color = 0x5521314B, .radius = 2};
      cairo_save(cr);
      cairo_translate(cr, s.width - 6, y);
      ui::paintDecoration(cr, {4, h}, d);
      cairo_restore(cr);
    }});
    // The thumb lies over the board but ignores the pointer, so drags there still reach the scroll
    // view.
    return ui::box({.decoration = {.color = 0xFFFCFBF7},
                    .semanticRole = "whole board",
                    .child = ui::column({eyebrow(pal, "THE WHOLE BOARD", {std::move(close)}),
                                         ui::expanded(ui::stack({.fit = ui::StackFit::expand,
                                                                 .children = {ui::fill(board), ui::fill(ui::ignorePointer(thumb))}}))},
                                        0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

 private:
  std::shared_ptr<ui::ScrollController> scroll_ = std::make_shared<ui::ScrollController>();
};

class CardState;
class CardElement : public ui::StatefulOf<CardState> {
 public:
  explicit CardElement(BoardCardProps p) : props(std::move(p)) {}
  BoardCardProps props;
};

// The card at rest shows the finished explanation: board time at the window's end and the bar
// full. Replaying changes boardMs_ and position_ together, and build derives the picture and the
// bar from them.
class CardState : public ui::State {
 public:
  void initState() override {
    view_ = boardCardView(props().board, props().card);
    boardMs_ = view_.to;
    position_ = view_.replay.playMs;
  }

  void dispose() override {
    ticker_.cancel();
    // The clips play through the shared app state, so they are stopped only if this card started
    // them. A silent replay has none, and stopping there would cut into the tutor's speech.
    if (playing_ && !silent_) props().state->stopBoardClips();
  }

  El build(ui::BuildContext&) override {
    const MockPalette& pal = *props().palette;
    const double screenHeight = root().viewSize().height;
    const double width = boardCardWidth(screenHeight);
    // Built anew for each build, since during a replay every tick may let further commands in.
    auto cmds = std::make_shared<const std::vector<tutor::DrawCmd>>(shownCommands());
    // Uses the same window as the surface below, so that the box's height fits the part that gets
    // painted.
    const double height = boardViewport(*cmds, width, boardViewportCap(screenHeight), false, view_.window).height;
    const bool playingNow = playing_;
    El play = tutor::tapTarget("button", playingNow ? "Pause" : "Play again", [this] { toggle(); },
                               tutor::panelIcon(playingNow ? PanelIcon::hide : PanelIcon::arrowForward, 18, pal.ink),
                               playingNow ? "Pause" : "Play again");
    const double progress = boardProgress(position_, view_.replay.playMs);
    // The palette and progress are captured by value because painting happens after build has
    // returned.
    El bar = ui::customPaint({.painter = [progress, pal](cairo_t* cr, ui::Size s) {
                                ui::paintDecoration(cr, s, {.color = pal.accent.withOpacity(0.08), .radius = 1.5});
                                ui::paintDecoration(cr, {s.width * progress, s.height},
                                                    {.color = pal.accent.withOpacity(0.32), .radius = 1.5});
                              },
                              .size = {0, 3}});
    El controls = ui::padding({10, 6, 10, 8}, ui::row({play, ui::text("RUVO EXPLAINED THIS", tutor::panelStyle(12, 600, pal.inkMuted, 0, 1.4)),
                                                       ui::expanded(ui::sized(NAN, 3, bar)),
                                                       ui::text(boardClock(view_.replay.playMs), tutor::panelStyle(12, 500, pal.inkMuted)),
                                                       tutor::tapTarget("button", "Show the whole board", [this] { openWholeBoard(); },
                                                                        tutor::panelIcon(PanelIcon::expand, 18, pal.ink),
                                                                        "Show the whole board")},
                                                      10));
    return ui::box({.width = width,
                    .decoration = paperCard(pal),
                    .semanticRole = "board card",
                    .child = ui::clipRounded(16, ui::column({ui::gestures({.behavior = ui::HitBehavior::opaque,
                                                                           .onTap = [this](ui::Point) { openWholeBoard(); },
                                                                           .child = surfaceBox(width, height, boardSurface(cmds, view_.dimBefore, false, view_.window))}),
                                                             controls},
                                                            0, ui::MainAlign::start, ui::CrossAlign::stretch))});
  }

 private:
  const BoardCardProps& props() const { return element<CardElement>().props; }

  // Both ends count: with a start of 1000 and a board time of 1500, commands at 1000 and 1500 are
  // shown and one at 1501 is not.
  std::vector<tutor::DrawCmd> shownCommands() const {
    std::vector<tutor::DrawCmd> out;
    for (const auto& c : *props().board.cmds)
      if (c.t >= props().card.boardStartMs && c.t <= boardMs_) out.push_back(c.c);
    return out;
  }

  void openWholeBoard() {
    // Takes the view's full list and not the commands shown now, so a tap in the middle of a
    // replay still opens the finished board.
    auto atEnd = std::make_shared<const std::vector<tutor::DrawCmd>>(view_.commands);
    detach(root().navigator().push(std::make_shared<SheetElement>(
        SheetProps{.palette = props().palette, .cmds = std::move(atEnd), .top = view_.window.top})));
  }

  // Stops a running replay or starts one from the beginning. Stopping keeps the picture where it
  // was, but the next start goes back to view_.from and does not resume.
  void toggle() {
    if (playing_) {
      ticker_.cancel();
      if (!silent_) props().state->stopBoardClips();
      setState([this] { playing_ = false; });
      return;
    }
    boardMs_ = view_.from;
    position_ = 0;
    // Both flags must be set before speakTurn is called, because the coroutine reads them to
    // decide whether to go on.
    playing_ = true;
    // If the tutor is talking when the replay starts, it runs without sound to its end, even if
    // the speech stops earlier.
    silent_ = props().state->ruvoSpeaking;
    std::weak_ptr<void> alive = liveness();
    speaking_ = speakTurn(alive);
    startedAt_ = async::appScheduler().monotonicNow();
    ticker_.start(kFrame, [this] { tick(); });
    setState();
  }

  void tick() {
    // Time comes from the clock and not from counting ticks, so late ticks make the replay less
    // smooth but not slower.
    const double t = static_cast<double>((async::appScheduler().monotonicNow() - startedAt_).count());
    if (t >= view_.replay.playMs) {
      ticker_.cancel();
      setState([this] {
        // Sets the exact end values, since the last tick rarely falls on them.
        boardMs_ = view_.to;
        playing_ = false;
        position_ = view_.replay.playMs;
      });
      return;
    }
    setState([this, t] {
      position_ = t;
      // The bar runs on play time, while the board's commands carry board time; the replay's map
      // joins the two.
      boardMs_ = view_.replay.boardMsAt(t);
    });
  }

  // Queues the clips one after another, which keeps their order even when some must be read from a
  // file first. A clip with no audio to be had is skipped and the rest go on. The token is taken
  // by value so the coroutine has its own copy.
  async::Task<void> speakTurn(std::weak_ptr<void> alive) {
    if (silent_) co_return;
    printLine("[chatclip] play " + std::to_string(view_.clips.size()) + " clips");
    for (const auto& clip : view_.clips) {
      // A copy, as the queue takes the bytes away and the clip needs its own for the next replay.
      std::vector<uint8_t> bytes = clip.audio;
      if (bytes.empty() && !clip.name.empty()) {
        auto read = co_await props().threads->clipBytes(clip.name);
        if (read) bytes = std::move(*read);
      } else if (bytes.empty()) {
        char at[32];
        std::snprintf(at, sizeof at, "%.1f", clip.atMs);
        printLine(std::string("[chatclip] clip at ") + at + "ms has no audio and no file");
      }
      // The read may have taken a while, and the card may be gone or paused by now. The liveness
      // test comes first because the other two read members, which a card that is gone no longer
      // has.
      if (alive.expired() || silent_ || !playing_) co_return;
      if (!bytes.empty()) props().state->audio->enqueueWbAudio(std::move(bytes));
    }
  }

  BoardCardView view_;
  double boardMs_ = 0;
  // In play time, from 0 to playMs, whereas boardMs_ above is in the recording's board time.
  double position_ = 0;
  bool playing_ = false;
  bool silent_ = false;
  async::PeriodicTimer ticker_;
  async::Millis startedAt_{0};
  // Holds the running coroutine's task; it starts out as a finished one, so there is always a
  // valid task to replace.
  async::Task<void> speaking_ = async::ready();
};

}  // namespace

ui::El boardCard(BoardCardProps p) { return std::make_shared<CardElement>(std::move(p)); }

ui::El liveBoard(LiveBoardProps p) {
  const MockPalette& pal = *p.palette;
  // A copy of the hub's commands at this build, so the painter does not see the list change while
  // the tutor keeps drawing.
  auto cmds = std::make_shared<const std::vector<tutor::DrawCmd>>(p.state->drawCmds);
  // Placed like a card: the card's width, no wider than the column.
  const ui::Size screen = p.window;
  // The 60 is the padding below, 44 on the left and 16 on the right: a window 300 wide leaves at
  // most 240. The lower bound keeps a very narrow window from giving a negative width.
  const double width = std::min(boardCardWidth(screen.height), std::max(0.0, screen.width - 60));
  // Asked with follow on, as in the surface below, so that height and painting place the same
  // viewport.
  const double height = boardViewport(*cmds, width, boardViewportCap(screen.height), true).height;
  return ui::padding({44, 6, 16, 6},
                     ui::box({.width = width,
                              .decoration = paperCard(pal),
                              .semanticRole = "live board",
                              .child = ui::clipRounded(16, ui::column({eyebrow(pal, "RUVO IS WRITING\xE2\x80\xA6"),
                                                                       surfaceBox(width, height, boardSurface(cmds, 0, true, std::nullopt))},
                                                                      0, ui::MainAlign::start, ui::CrossAlign::stretch))}));
}

}  // namespace plumo::app

/*
 * Holds a fixed list of two warm-ups, picks one by the local day and builds a card that shows them
 * one at a time. The card's state orders the list from today's entry on; both a periodic timer and
 * a swipe go through step, which moves the index and notes the direction. Build then draws the
 * entry at that index and slides it in from the side that direction calls for. An entry carries
 * its own functions for game and preview, so the card needs no knowledge of either game.
 */
#include "desk/games/warm_ups.h"

#include <cmath>
#include <ctime>
#include <memory>

#include "base/async/scheduler.h"
#include "desk/games/game_frame.h"
#include "desk/games/number_slide.h"
#include "desk/games/steady_hand.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/animated_switcher.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

constexpr async::Millis kAdvancePeriod{6000};
// Below this speed, or resting this long before the lift, a drag is no fling.
constexpr double kMinFlingVelocity = 50;
// The limit itself still counts as moving: a lift 40 ms after the last move can be a fling, one at
// 41 ms cannot.
constexpr async::Millis kRestingBeforeLift{40};
constexpr ui::Curve kEaseInCubic{0.55, 0.055, 0.675, 0.19};

// These two adapt the games' props to the plain function pointer in WarmUp::game. They pass on the
// palette's address, so the palette has to outlive the element they return.
ui::El numberSlideBuilder(const app::MockPalette& palette) { return numberSlideGame({.palette = &palette}); }
ui::El steadyHandBuilder(const app::MockPalette& palette) { return steadyHandGame({.palette = &palette}); }

// With a padding of 6 on both sides, 108 leaves 96 for the picture, the number numberSlidePreview
// divides up.
ui::El previewBox(const app::MockPalette& palette, const std::string& label, ui::El child) {
  return ui::box({.width = 108,
                  .height = 108,
                  .padding = ui::Insets::all(6),
                  .decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .radius = 14},
                  .semanticRole = "preview",
                  .semanticLabel = label,
                  .child = std::move(child)});
}

}  // namespace

const std::vector<WarmUp>& kWarmUps() {
  // Built on the first call and never changed afterwards, so references and pointers to its
  // entries stay good for the whole run. The card's order_ relies on that. The order matters too:
  // warmUpOfTheDay uses the position as the remainder of the day number.
  static const std::vector<WarmUp> list{
      {"number_slide", "Number slide", "2-minute focus", "A quick puzzle to settle your mind.", numberSlideBuilder,
       numberSlidePreview},
      {"steady_hand", "Steady hand", "90-second warm-up", "Trace the figure \u2014 warm up your writing hand.",
       steadyHandBuilder, steadyHandPreview},
  };
  return list;
}

long long localDayNumber(double epochMillis) {
  // Floor, not a bare cast, so times before the epoch round down as well: -500 ms becomes second
  // -1, not 0.
  auto seconds = static_cast<std::time_t>(std::floor(epochMillis / 1000));
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // A negative value makes mktime work out for itself whether daylight saving applies at that
  // midnight; the flag left by localtime_r belongs to the time of day that was just cleared.
  local.tm_isdst = -1;
  long long midnightMillis = static_cast<long long>(std::mktime(&local)) * 1000;
  // In UTC, 180,000,000 ms is 02:00 on the third day; its midnight is 172,800,000 ms, which gives
  // day 2.
  return midnightMillis / 86'400'000;
}

const WarmUp& warmUpOfTheDay(async::Scheduler& clock) {
  const auto& list = kWarmUps();
  long long n = static_cast<long long>(list.size());
  // The remainder of a negative number is negative in C++, so n is added before the second
  // remainder. With two entries, day -1 gives -1, then 1, and stays 1, a valid index.
  long long i = ((localDayNumber(clock.epochMillis()) % n) + n) % n;
  return list[static_cast<size_t>(i)];
}

double swipeVelocity(double velocityX, async::Millis sinceLastMove) {
  // The speed test uses the absolute value, so -50 and 50 both pass and the sign is kept for the
  // caller to read the direction from. Callers can compare the result with 0 exactly, because a
  // passing speed is at least 50 either way.
  if (sinceLastMove > kRestingBeforeLift || std::abs(velocityX) < kMinFlingVelocity) return 0;
  return velocityX;
}

ui::El numberSlidePreview(const app::MockPalette& palette) {
  // The tiles row by row, with 0 standing for the empty square. It is a fixed picture and is not
  // tied to the state of a game.
  static constexpr int kArrangement[9] = {8, 2, 6, 3, 0, 7, 5, 1, 4};
  // Three tiles and two gaps fill the 96 inside previewBox: (96 - 10) / 3 is about 28.67 a tile.
  constexpr double gap = 5, side = (96 - 2 * gap) / 3;
  std::vector<ui::El> rows;
  for (int r = 0; r < 3; ++r) {
    std::vector<ui::El> cells;
    for (int c = 0; c < 3; ++c) {
      if (c > 0) cells.push_back(ui::sized(gap, 0));
      int v = kArrangement[r * 3 + c];
      if (v == 0) {
        // The empty square still takes up a full tile, or the rest of its row would move left.
        cells.push_back(ui::sized(side, side));
        continue;
      }
      // Tile 1 alone gets the accent colour, with the matching text colour on the next line.
      ui::Color fill = v == 1 ? palette.accent : (palette.isDark ? ui::Color(0x22FFFFFF) : ui::Color(0xFFFFFFFF));
      ui::Color number = v == 1 ? onAccent : palette.ink;
      cells.push_back(ui::box({.width = side,
                               .height = side,
                               .decoration = {.color = fill, .radius = 7},
                               .child = ui::center(ui::text(std::to_string(v), styled(labelStyle(), number, 15)))}));
    }
    if (r > 0) rows.push_back(ui::sized(0, gap));
    rows.push_back(ui::row(std::move(cells)));
  }
  return previewBox(palette, "Number slide", ui::column(std::move(rows)));
}

ui::El steadyHandPreview(const app::MockPalette& palette) {
  ui::CustomPaintProps paint;
  // The palette is captured by reference and read when the picture is painted, after this function
  // has returned, so it must live at least that long.
  paint.painter = [&palette](cairo_t* cr, ui::Size s) {
    const auto& spiral = kTraceFigures()[3].points;
    // Copies the first 260 points of the figure as one stroke, so the picture shows a trace partly
    // done. The figure must have at least 260 points, since the range is not checked.
    std::vector<TraceStroke> ink{TraceStroke(spiral.begin(), spiral.begin() + 260)};
    paintTrace(cr, s.width, s.height, palette, spiral, ink, false);
  };
  return previewBox(palette, "Steady hand", ui::customPaint(std::move(paint)));
}

namespace {

// Declared ahead because the element names the state as a template argument before the state class
// is defined.
class WarmUpCardState;
class WarmUpCardElement : public ui::StatefulOf<WarmUpCardState> {
 public:
  explicit WarmUpCardElement(WarmUpCardProps p) : props(std::move(p)) {}
  WarmUpCardProps props;
};

ui::El face(const app::MockPalette& palette, const WarmUp& w, std::function<void(const WarmUp&)> onOpen) {
  // Takes copies of the callback and the warm-up, since it runs on a later tap. The Play button
  // and the tap target around the whole face share it, and without a callback a tap does nothing.
  auto open = [onOpen, w] {
    if (onOpen) onOpen(w);
  };
  ui::El words = ui::column(
      {ui::text(w.title, styled(headingStyle(), palette.ink, 16)), ui::sized(0, 4),
       ui::richText({.text = w.blurb, .style = styled(metaStyle(), palette.inkMuted), .maxLines = 2}), ui::sized(0, 14),
       ui::box({.maxWidth = 150,
                .child = highlighterButton(
                    {.label = "Play", .icon = DeskIcon::play, .onPressed = open, .palette = &palette, .expand = true})})},
      0, ui::MainAlign::center, ui::CrossAlign::start);
  ui::El content = ui::box({.alignment = ui::Alignment::centerLeft(),
                            .semanticRole = "face",
                            .semanticLabel = w.title,
                            .child = ui::row({w.preview(palette), ui::sized(20, 0), ui::flexible(1, std::move(words), false)})});
  return tapTarget(std::move(content), open);
}

class WarmUpCardState : public ui::State {
 public:
  // Fixes the order for the life of the card: the day is read here once, so midnight passing does
  // not reorder an open card.
  void initState() override {
    const auto& list = kWarmUps();
    const WarmUp& today = warmUpOfTheDay(root().scheduler());
    size_t todayIndex = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == today.id) todayIndex = i;
    }
    // Rotates the catalogue so that today's entry comes first: with two entries and today at 1,
    // the order is 1, 0.
    for (size_t i = 0; i < list.size(); ++i) order_.push_back(&list[(todayIndex + i) % list.size()]);
    // A single warm-up has nothing to rotate to, so it gets no timer; build leaves out the dots
    // and the swipe area on the same test.
    if (order_.size() > 1) {
      timer_ = std::make_unique<async::PeriodicTimer>(root().scheduler());
      timer_->start(kAdvancePeriod, [this] {
        if (mounted()) step(+1);
      });
    }
  }
  // The timer's callback holds a bare this, so the timer has to go before the state does.
  void dispose() override { timer_.reset(); }

  ui::El build(ui::BuildContext&) override {
    const auto& p = element<WarmUpCardElement>().props;
    const app::MockPalette& palette = *p.palette;
    const WarmUp& shown = *order_[index_];
    std::vector<ui::El> top{ui::expanded(ui::column({eyebrow(shown.tagline, palette), ui::sized(0, 4),
                                                      ui::text("Warm up before you start", styled(metaStyle(), palette.inkMuted))},
                                                     0, ui::MainAlign::start, ui::CrossAlign::start))};
    if (order_.size() > 1) top.push_back(dots(palette));
    // Copied into the lambda below, so a slide keeps the direction of the build that started it
    // even if forward_ changes later.
    bool forward = forward_;
    // The key tells the switcher that the child is a different one; two faces of the same shape
    // would otherwise look like an update. Going forward, the new face comes from +1 and the old
    // one leaves to -1; going back, both signs flip.
    ui::El switcher = ui::animatedSwitcher({.child = ui::keyed(shown.id, face(palette, shown, p.onOpen)),
                                            .duration = async::Millis(450),
                                            .switchInCurve = ui::curves::easeOutCubic,
                                            .switchOutCurve = kEaseInCubic,
                                            .alignment = ui::Alignment::centerLeft(),
                                            .slideFrom = [forward](bool current) { return current == forward ? 1.0 : -1.0; }});
    if (order_.size() > 1) switcher = swipeArea(std::move(switcher));
    ui::El body = ui::flex({.axis = ui::Axis::vertical,
                            .crossAlign = ui::CrossAlign::stretch,
                            .children = {ui::row(std::move(top), 0, ui::MainAlign::start, ui::CrossAlign::start),
                                         ui::sized(0, 16), ui::expanded(std::move(switcher))}});
    return ui::box({.semanticRole = "warm-up card",
                    .semanticLabel = shown.title,
                    .child = glassPane({.palette = &palette,
                                        .child = std::move(body),
                                        .radius = 16,
                                        .insets = ui::Insets::all(22),
                                        .blur = p.blur,
                                        .fill = true})});
  }

 private:
  // The one place that changes index_. It sets the direction in the same setState, so build never
  // sees a new index with an old direction.
  void step(int delta) {
    setState([this, delta] {
      // Kept as a signed int so that stepping back from 0 works: with two entries, -1 % 2 is -1,
      // plus 2 is 1.
      int n = static_cast<int>(order_.size());
      forward_ = delta > 0;
      index_ = ((index_ + delta) % n + n) % n;
    });
  }

  // One dot is 16 wide and the others 6, so the row keeps its total width while they animate: with
  // two entries, 5 + 16 + 5 + 6 = 32 whichever is current.
  ui::El dots(const app::MockPalette& palette) {
    std::vector<ui::El> pills;
    for (size_t i = 0; i < order_.size(); ++i) {
      const bool current = static_cast<int>(i) == index_;
      pills.push_back(ui::sized(5, 0));
      pills.push_back(animatedFill({.width = current ? 16.0 : 6.0,
                                    .height = 6,
                                    .color = current ? palette.accent : palette.inkMuted.withOpacity(0.3),
                                    .radius = 3,
                                    .duration = async::Millis(220),
                                    .semanticRole = current ? "dot current" : "dot",
                                    .semanticLabel = order_[i]->title}));
    }
    return ui::flex({.mainSize = ui::MainSize::min, .children = std::move(pills)});
  }

  ui::El swipeArea(ui::El child) {
    ui::GestureProps drag;
    drag.behavior = ui::HitBehavior::translucent;
    // Also set at the start, so a drag that ends without an update is timed from its own beginning
    // and not from an earlier drag.
    drag.onPanStart = [this](ui::Point) { lastMove_ = root().scheduler().monotonicNow(); };
    drag.onPanUpdate = [this](const ui::PanUpdate&) { lastMove_ = root().scheduler().monotonicNow(); };
    drag.onPanEnd = [this](ui::Point velocity) {
      double v = swipeVelocity(velocity.x, root().scheduler().monotonicNow() - lastMove_);
      // A slow or rested drag leaves both the card and the timer as they were.
      if (v == 0) return;
      // The first swipe ends the rotation for good.
      timer_.reset();
      // A fling to the right goes back and one to the left goes forward, which matches the sides
      // the faces slide from.
      step(v > 0 ? -1 : +1);
    };
    drag.child = std::move(child);
    return ui::gestures(std::move(drag));
  }

  // Points into the static catalogue, today's entry first; index_ counts in this order, not in the
  // catalogue's.
  std::vector<const WarmUp*> order_;
  int index_ = 0;
  bool forward_ = true;
  std::unique_ptr<async::PeriodicTimer> timer_;
  // Monotonic time of the latest drag event, so a change of the wall clock cannot distort the
  // resting time.
  async::Millis lastMove_{0};
};

}  // namespace

ui::El warmUpCard(WarmUpCardProps p) { return std::make_shared<WarmUpCardElement>(std::move(p)); }

}  // namespace plumo::desk

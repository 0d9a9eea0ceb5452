// The warm-up catalogue, the warm-up of the day (alternating every local day), the two previews
// that stand for the games on cards, and the desk's warm-up card, which rotates through the
// catalogue by itself every 6 seconds until the first swipe and opens the warm-up it shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "base/async/scheduler.h"
#include "ui/element.h"

namespace plumo::desk {

struct WarmUp {
  std::string id{};
  std::string title{};
  std::string tagline{};
  std::string blurb{};
  ui::El (*game)(const app::MockPalette&) = nullptr;
  ui::El (*preview)(const app::MockPalette&) = nullptr;
};

// Number slide, then steady hand.
const std::vector<WarmUp>& kWarmUps();

// The local day of the wall-clock reading (whole days from the epoch to local midnight).
long long localDayNumber(double epochMillis);
// Alternates at local midnight; the scheduler's wall clock, the process's time zone.
const WarmUp& warmUpOfTheDay(async::Scheduler& clock = async::appScheduler());

// Fixed 108 x 108 pictures of the games.
ui::El numberSlidePreview(const app::MockPalette& palette);
ui::El steadyHandPreview(const app::MockPalette& palette);

struct WarmUpCardProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::function<void(const WarmUp&)> onOpen{};
  bool blur = true;  // false: the glass pane without its backdrop blur
};
ui::El warmUpCard(WarmUpCardProps p);

// A drag's end velocity as a swipe: 0 unless it ended as a fling (fast enough, still moving).
double swipeVelocity(double velocityX, async::Millis sinceLastMove);

}  // namespace plumo::desk

// A readable lesson block that offers "Ask about this" while the pointer rests on it: a 20-high row
// over the block's bottom edge (a line, then a small round button), fading in and out over 140 ms.
// While it is not shown it takes no pointer, so the text below keeps its taps and links.
#pragma once

#include <functional>

#include "app/screens/palette.h"
#include "base/async/scheduler.h"
#include "ui/element.h"

namespace plumo::desk {

inline constexpr async::Millis kPassageFade{140};
inline constexpr double kPassageRowHeight = 20;

struct AskablePassageProps {
  const app::MockPalette* palette = &app::lightPalette;
  ui::El child{};
  std::function<void()> onAsk{};
};
ui::El askablePassage(AskablePassageProps p);

}  // namespace plumo::desk

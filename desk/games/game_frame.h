// What the warm-up games and their cards share: the games' common frame (a centred glass pane
// with eyebrow, title, status, board and footer), the square board that takes the space left,
// and a filled box that animates its colour and size when they change.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "base/async/scheduler.h"
#include "ui/animation.h"
#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/paint.h"

namespace plumo::desk {

// Centred, at most 460 wide, margins 40 and 28: eyebrow, title, status, then board and footer.
ui::El gameFrame(const app::MockPalette& palette, const std::string& eyebrowText, const std::string& title,
                 ui::El status, ui::El board, ui::El footer);

// A square child as large as the width and the height left allow, at most `maxSide`; `side`,
// when given, receives the side of every layout.
ui::El squareBoard(ui::El child, std::shared_ptr<double> side = nullptr, double maxSide = 360);

struct AnimatedFillProps {
  double width = NAN, height = NAN;
  ui::Insets padding{};
  ui::Color color{};
  ui::Color borderColor{};
  double borderWidth = 0;
  double radius = 0;
  std::optional<ui::Shadow> shadow{};
  async::Millis duration{120};
  ui::Curve curve = ui::curves::linear;
  std::string semanticRole{};
  std::string semanticLabel{};
  ui::El child{};
};
// Fill, border colour and size move to their new values over `duration`.
ui::El animatedFill(AnimatedFillProps p);

}  // namespace plumo::desk

// A small ink surface for rough work: pen, eraser and "Clear working". Its ink lives in a page 768
// units wide scaled to the pad, so it keeps its place when the pad is resized. It saves nothing
// itself: the owner gets a copy of the strokes after every change. While a tutor session is
// connected, a picture of the pad goes to the tutor 700 ms after the last stroke.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "app/model/stroke_model.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct ScratchPadProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::string contextText{};  // sent with each picture
  bool paper = true;          // ruled notebook paper; false: a plain surface
  std::optional<app::StrokeList> initialStrokes{};
  std::function<void(const app::StrokeList&)> onChanged{};
  // The key of the pad's picture boundary, for owners that capture the pad themselves.
  std::optional<std::string> boundaryKey{};
};
ui::El scratchPad(ScratchPadProps p);

// The pad's brush for a tool: medium size, colour 0xFF0D0D0D.
app::BrushConfig scratchBrush(app::BrushTool tool);

}  // namespace plumo::desk
